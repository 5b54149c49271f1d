#pragma once

#include "wire/WireContract.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The four-character status the submission page carries for each engine, as
// the wire contract names them. Only a real acceptance reads "succ"; no other
// code contains those letters in any case, so the client never counts a
// failure as a success.
namespace EngineStatus {

inline const QByteArray &Received = Wire::Status::Received;     // HTTP 200 or its channel's "ok"
inline const QByteArray &KeyPending = Wire::Status::KeyPending; // IndexNow 202
inline const QByteArray &KeyInvalid = Wire::Status::KeyInvalid; // IndexNow 403
inline const QByteArray &Refused = Wire::Status::Refused;       // 400, 422, other 4xx, or a ping answered with flerror
inline const QByteArray &RateLimited = Wire::Status::RateLimited; // 429, or holding back after an engine's 429
inline const QByteArray &TimedOut = Wire::Status::TimedOut;       // no answer within the submission's time limit
inline const QByteArray
    &Unreachable = Wire::Status::Unreachable;                 // connection refused, name not found, TLS failure, ...
inline const QByteArray &Failed = Wire::Status::Failed;       // 5xx, an unfollowed redirect or an unreadable answer
inline const QByteArray &NoChannel = Wire::Status::NoChannel; // the engine has no public submission channel
inline const QByteArray &NoFeed = Wire::Status::NoFeed; // WebSub: the site's home page names no feed; nothing sent
inline const QByteArray
    &SiteUnread = Wire::Status::SiteUnread;             // WebSub: the site's home page could not be read; nothing sent
inline const QByteArray &DryRun = Wire::Status::DryRun; // a dry run: worked out, nothing sent

QList<QByteArray> All();

// One sentence for people, without commas (the client's read-back drops them).
QString Explanation(const QByteArray &status);
// The same for one engine's line: a "tout" whose answer says nothing was
// sent ("nothing sent: ...") says so rather than that it may have arrived.
QString Explanation(const QByteArray &status, const QString &answer);
// The status in plain words, as the client's report says it too.
QString Label(const QByteArray &status);

} // namespace EngineStatus
