/*
 * Derives a site's key from its host name and builds the name and address of its key file.
 */
#include "SiteKey.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

QString SiteKey(const QByteArray &secret, const QString &host, int length)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(host.toLower().toUtf8(), secret,
                                                            QCryptographicHash::Sha256);
    // The digest has 64 hex digits, so a length of 4 yields 8 and 100 yields 64.
    return QString::fromLatin1(mac.toHex().left(qBound(8, length, 64)));
}

QString KeyFileName(const QString &key) { return key + QStringLiteral(".txt"); }

QString KeyFileUrl(const QString &origin, const QString &key) { return origin + QLatin1Char('/') + KeyFileName(key); }
