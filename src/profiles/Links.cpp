#include "profiles/Links.h"

#include "shared/TextRules.h"

#include <QByteArray>

QString PartnerSearchAddress(const QString &searchHost, const QString &term)
{
    // Each blank becomes "+"; letters, digits and - . _ ~ stay; every other
    // byte, which could end or change the query ("&", "#", "+", "%" and the
    // like, non-ASCII and control characters), goes out as %XX.
    QByteArray encoded = TrimBlanks(term).toUtf8().toPercentEncoding(" ");
    encoded.replace(' ', '+');
    return QStringLiteral("http://") + searchHost + QStringLiteral("/cgi-bin/search.cgi?term=")
        + QString::fromLatin1(encoded);
}
