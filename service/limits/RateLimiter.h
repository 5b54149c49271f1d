#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

// Submissions per client and minute: a sliding window of the last sixty
// seconds. Time is passed in (milliseconds of a steady clock), so tests
// decide it.
class RateLimiter
{
public:
    explicit RateLimiter(int perMinute);

    // Counts a submission of the client and says whether it may run. When it
    // may not, retryAfterMs (when given) is how long until a place frees up.
    bool allow(const QString &clientKey, qint64 nowMs, qint64 *retryAfterMs = nullptr);

    // Forgets clients with nothing in the window.
    void prune(qint64 nowMs);
    qsizetype trackedClients() const { return m_times.size(); }

    static constexpr qint64 WindowMs = 60000;

private:
    int m_perMinute;
    QHash<QString, QList<qint64>> m_times;
    qint64 m_lastPrune = 0;
};

// The key a client is counted under: its IPv4 address, or the /64 network
// of an IPv6 address (one subscriber's share).
QString ClientKey(const QHostAddress &address);
