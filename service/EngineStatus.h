#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The four-character status the submission page carries for each engine. Only
// a real acceptance reads "succ"; no other code contains those letters in any
// case, so the client never counts a failure as a success.
namespace EngineStatus {

inline const QByteArray Received = "succ";        // the engine took the site (HTTP 200 or its channel's "ok")
inline const QByteArray KeyPending = "pend";      // IndexNow 202: received, the key file is still to be checked
inline const QByteArray KeyInvalid = "nkey";      // IndexNow 403: the key file did not confirm the key
inline const QByteArray Refused = "refu";         // 400, 422, other 4xx, or a ping answered with flerror
inline const QByteArray RateLimited = "rate";     // 429, or the service is holding back after an engine's 429
inline const QByteArray TimedOut = "tout";        // no answer within the submission's time limit
inline const QByteArray Unreachable = "down";     // connection refused, name not found, TLS failure, ...
inline const QByteArray Failed = "fail";          // 5xx, an unfollowed redirect or an answer that cannot be read
inline const QByteArray NoChannel = "none";       // the engine has no public submission channel
inline const QByteArray NoFeed = "nfed";          // WebSub: the site's home page names no feed; nothing sent
inline const QByteArray SiteUnread = "site";      // WebSub: the site's home page could not be read; nothing sent

QList<QByteArray> all();

// One sentence for people, without commas (the client's read-back drops them).
QString explanation(const QByteArray &status);
// A short word for the status column of the page.
QString label(const QByteArray &status);

} // namespace EngineStatus
