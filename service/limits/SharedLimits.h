#pragma once

#include "RateLimiter.h"
#include "TrafficCaps.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Where the service keeps the limits that several instances behind one load
// balancer must share: the submissions of each client in the last minute,
// each engine origin's pace and its hold-back after a 429. LocalLimits keeps
// them in the process (one machine); RedisLimits in Redis, for every
// instance at once.
class SharedLimits
{
public:
    // A request's place in its origin's pace.
    static constexpr qint64 HeldBack = -1; // the origin asked for a pause (a 429)
    static constexpr qint64 NoRoom = -2;   // its turn comes later than the time allowed

    struct Admission
    {
        bool available = true;   // false: the limits could not be asked; nothing may be sent
        bool allowed = true;     // false: the client is over its submissions per minute
        qint64 retryAfterMs = 0; // when not allowed: until a place frees up
        // One entry per origin asked for, in order: milliseconds to wait
        // before sending, HeldBack or NoRoom.
        QList<qint64> delaysMs;
    };
    using AdmitCallback = std::function<void(const Admission &)>;
    using CheckCallback = std::function<void(bool ok, const QString &problem)>;
    using RecallCallback = std::function<void(bool remembered)>;
    using TrafficCallback = std::function<void(const TrafficGrant &)>;

    virtual ~SharedLimits() = default;

    // Counts a submission of the client (none for an empty client) and, when
    // the limits pace the engines, reserves a turn for each origin (an origin
    // may appear more than once) no later than maxWaitMs from now. A client
    // over its limit reserves nothing. The callback is called exactly once,
    // maybe before admit() returns.
    virtual void admit(const QString &client, const QStringList &origins, qint64 maxWaitMs, AdmitCallback done) = 0;
    // The origin answered 429: no instance sends to it for the next ms.
    virtual void holdBack(const QString &origin, qint64 ms) = 0;
    // Whether the limits can be asked now (the health check).
    virtual void check(CheckCallback done) = 0;
    // A site's key file was found holding its key: no instance reads it again
    // for the next ms.
    virtual void rememberKeyMatch(const QString &keyFileUrl, const QString &key, qint64 ms) = 0;
    // Whether such a match of this key at this address is remembered; false
    // when the limits cannot be asked. The callback is called exactly once,
    // maybe before recallKeyMatch() returns.
    virtual void recallKeyMatch(const QString &keyFileUrl, const QString &key, RecallCallback done) = 0;
    // Takes up to `wanted` page addresses to send to IndexNow for the site
    // (its origin) and the client's network (TrafficNetworkKey; empty: not
    // counted), within the caps of the windows nowMs falls in (ms since
    // 1970, UTC, the caller's clock with its test offset): every instance
    // counts against the same caps. The callback is called exactly once,
    // maybe before takeAddresses() returns.
    virtual void takeAddresses(const QString &site, const QString &network, qint64 wanted, const TrafficCaps &caps,
                               qint64 nowMs, TrafficCallback done) = 0;
    // True when admit() paces the engines and holds them back; otherwise each
    // instance's outbound client does it on its own.
    virtual bool pacesEngines() const = 0;
    // Moves the clock of the client count on (tests).
    virtual void setClockOffsetMs(qint64 offset) = 0;
};

// The limits of one machine: the client count in memory; pacing and
// hold-back are left to the outbound client.
class LocalLimits : public SharedLimits
{
public:
    // Per client and per IPv6 /48 (RateLimiter); 0 = no limit.
    explicit LocalLimits(int submissionsPerMinute, int networkSubmissionsPerMinute = 0);

    void admit(const QString &client, const QStringList &origins, qint64 maxWaitMs, AdmitCallback done) override;
    void holdBack(const QString &, qint64) override { }
    void check(CheckCallback done) override { done(true, QString()); }
    void rememberKeyMatch(const QString &keyFileUrl, const QString &key, qint64 ms) override;
    void recallKeyMatch(const QString &keyFileUrl, const QString &key, RecallCallback done) override;
    void takeAddresses(const QString &site, const QString &network, qint64 wanted, const TrafficCaps &caps,
                       qint64 nowMs, TrafficCallback done) override
    {
        done(m_traffic.take(site, network, wanted, caps, nowMs));
    }
    bool pacesEngines() const override { return false; }
    void setClockOffsetMs(qint64 offset) override { m_clockOffset = offset; }

private:
    RateLimiter m_limiter;
    LocalTrafficCounts m_traffic;
    QHash<QString, qint64> m_keyMatches; // address + key -> until (ms of m_clock)
    qsizetype m_keyMatchesKept = 0;
    QElapsedTimer m_clock;
    qint64 m_clockOffset = 0;
};
