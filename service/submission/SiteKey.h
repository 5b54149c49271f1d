#pragma once

#include <QByteArray>
#include <QString>

// The IndexNow key of a site: HMAC-SHA256 of the site's host (lower case,
// ASCII form) under the service's secret, as lower-case hexadecimal, cut to
// `length` characters (8 to 64). The same host always gets the same key, so
// the owner can place the key file before the first submission.
QString SiteKey(const QByteArray &secret, const QString &host, int length);

// The name of the file that holds the key on the site: key + ".txt".
QString KeyFileName(const QString &key);

// Where the engines look for the key file: origin + "/" + KeyFileName(key).
QString KeyFileUrl(const QString &origin, const QString &key);
