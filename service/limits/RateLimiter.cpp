#include "RateLimiter.h"

RateLimiter::RateLimiter(int perMinute)
    : m_perMinute(perMinute)
{
}

bool RateLimiter::allow(const QString &clientKey, qint64 nowMs, qint64 *retryAfterMs)
{
    if (m_perMinute <= 0)
        return true;
    if (nowMs - m_lastPrune > WindowMs) {
        prune(nowMs);
        m_lastPrune = nowMs;
    }
    QList<qint64> &times = m_times[clientKey];
    while (!times.isEmpty() && times.first() <= nowMs - WindowMs)
        times.removeFirst();
    if (times.size() >= m_perMinute) {
        if (retryAfterMs)
            *retryAfterMs = times.first() + WindowMs - nowMs;
        return false;
    }
    times.append(nowMs);
    return true;
}

void RateLimiter::prune(qint64 nowMs)
{
    for (auto it = m_times.begin(); it != m_times.end();) {
        if (it->isEmpty() || it->last() <= nowMs - WindowMs)
            it = m_times.erase(it);
        else
            ++it;
    }
}

QString ClientKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR v6 = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        v6[i] = 0;
    return QHostAddress(v6).toString() + QStringLiteral("/64");
}
