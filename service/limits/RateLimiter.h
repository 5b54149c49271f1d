#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

// Submissions per client and minute: a sliding window of the last sixty
// seconds. An IPv6 client (a /64) is also counted in its /48, whose window
// holds the submissions of all its /64s, so that the holder of a /48 does not
// get a client's share for each of its 65,536 networks. Time is passed in
// (milliseconds of a steady clock), so tests decide it.
class RateLimiter
{
public:
    // perMinute: per client; perNetworkMinute: per IPv6 /48. 0 = no limit.
    explicit RateLimiter(int perMinute, int perNetworkMinute = 0);

    // Counts a submission of the client and says whether it may run: only
    // when both the client's and its /48's windows have room, and then it is
    // counted in both. When it may not, retryAfterMs (when given) is how long
    // until a place frees up in every full window.
    bool allow(const QString &clientKey, qint64 nowMs, qint64 *retryAfterMs = nullptr);

    // Forgets clients with nothing in the window.
    void prune(qint64 nowMs);
    qsizetype trackedClients() const { return m_times.size(); }

    static constexpr qint64 WindowMs = 60000;

private:
    // Times of the window still in it; retryAfterMs when it is full.
    QList<qint64> *window(const QString &key, int limit, qint64 nowMs, qint64 *retryAfterMs);

    int m_perMinute;
    int m_perNetworkMinute;
    QHash<QString, QList<qint64>> m_times;
    qint64 m_lastPrune = 0;
};

// The key a client is counted under: its IPv4 address, or the /64 network
// of an IPv6 address (one subscriber's share).
QString ClientKey(const QHostAddress &address);

// The key of the IPv6 /48 a client key of a /64 lies in ("2001:db8:1::/48"
// for "2001:db8:1:2::/64"); empty for any other key (an IPv4 client, "unix").
QString NetworkKey(const QString &clientKey);
