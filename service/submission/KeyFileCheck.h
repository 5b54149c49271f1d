#pragma once

#include <QByteArray>
#include <QString>

// The service's own look at a site's IndexNow key file before anything goes
// to an IndexNow engine: plain functions of the answer.

// True when the answer holds the key: HTTP 200 and a body that, with a UTF-8
// byte-order mark and the white space around it removed, is exactly the key.
bool KeyFileHolds(int httpStatus, const QByteArray &body, const QString &key);

// The first `characters` characters of a body, escaped so that they read on
// one line: the body as UTF-8, with \\ \" \n \r \t, other control characters,
// a byte-order mark and every byte that is not UTF-8 as \xNN or \uNNNN, and
// "..." after them when the body goes on. "(empty)" for an empty body.
QString EscapedBodyStart(const QByteArray &body, int characters = 64);

// Why the key file did not confirm the key, for the page and the report:
//   <address> answered HTTP 404 instead of the key; it held "<start>"
//   <address> holds "<start>" instead of the key
QString KeyFileMismatch(const QString &address, int httpStatus, const QByteArray &body);
// The same when no HTTP answer came: "<address> could not be read: <why>".
QString KeyFileUnread(const QString &address, const QString &why);
