#include "profiles/Links.h"

#include "shared/TextRules.h"
#include "wire/TextCoding.h"

#include <QByteArray>

namespace {

bool IsPlainTermByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

QString PartnerSearchAddress(const QString &searchHost, const QString &term)
{
    const QByteArray utf8 = TrimBlanks(term).toUtf8();

    // Each blank becomes "+"; letters, digits and - . _ ~ stay; every other
    // byte, which could end or change the query ("&", "#", "+", "%" and the
    // like, non-ASCII and control characters), goes out as %XX.
    QByteArray encoded = PercentEncode(utf8, [](unsigned char c) { return c == ' ' || IsPlainTermByte(c); });
    encoded.replace(' ', '+');
    return QStringLiteral("http://") + searchHost + QStringLiteral("/cgi-bin/search.cgi?term=")
        + QString::fromLatin1(encoded);
}
