/*
 * Keeps, per key, the ascending times of the submissions counted in the last minute and decides
 * from them whether one more fits. A submission is looked up under its client key and, for IPv6,
 * under the key of the wider network; it is recorded only after both lookups found room. Keys are
 * made by the two functions at the end, the second working on the text of the first.
 */
#include "RateLimiter.h"

RateLimiter::RateLimiter(int perMinute, int perNetworkMinute)
    : m_perMinute(perMinute)
    , m_perNetworkMinute(perNetworkMinute)
{
}

QList<qint64> *RateLimiter::window(const QString &key, int limit, qint64 nowMs, qint64 *retryAfterMs)
{
    // Creates an empty entry for a new key; prune removes it later.
    QList<qint64> &times = m_times[key];
    while (!times.isEmpty() && times.first() <= nowMs - WindowMs)
        times.removeFirst();
    // With limit 3, times 10000, 20000, 30000 and now 40000, the wait is 10000 + 60000 - 40000 =
    // 30000. The larger wait of both windows is kept.
    if (times.size() >= limit) {
        // The place that frees up first is the one limit places back.
        *retryAfterMs = qMax(*retryAfterMs, times.at(times.size() - limit) + WindowMs - nowMs);
        return nullptr;
    }
    return &times;
}

bool RateLimiter::allow(const QString &clientKey, qint64 nowMs, qint64 *retryAfterMs)
{
    const QString networkKey = m_perNetworkMinute > 0 ? NetworkKey(clientKey) : QString();
    if (m_perMinute <= 0 && networkKey.isEmpty())
        return true;
    // Done before any pointer into the hash is taken, as erasing would invalidate it.
    if (nowMs - m_lastPrune > WindowMs) {
        prune(nowMs);
        m_lastPrune = nowMs;
    }
    qint64 wait = 0;
    bool full = false;
    QList<qint64> *client = nullptr;
    if (m_perMinute > 0) {
        client = window(clientKey, m_perMinute, nowMs, &wait);
        full = client == nullptr;
    }
    QList<qint64> *network = nullptr;
    if (!networkKey.isEmpty()) {
        network = window(networkKey, m_perNetworkMinute, nowMs, &wait);
        full = full || network == nullptr;
        // The lookup above may have moved the client's entry.
        if (m_perMinute > 0 && !full)
            client = &m_times[clientKey];
    }
    if (full) {
        if (retryAfterMs)
            *retryAfterMs = wait;
        return false;
    }
    // A refused submission never gets here, so retrying costs no place.
    if (client)
        client->append(nowMs);
    if (network)
        network->append(nowMs);
    return true;
}

void RateLimiter::prune(qint64 nowMs)
{
    for (auto it = m_times.begin(); it != m_times.end();) {
        // The last time is the newest; once it is out, all are.
        if (it->isEmpty() || it->last() <= nowMs - WindowMs)
            it = m_times.erase(it);
        else
            ++it;
    }
}

QString ClientKey(const QHostAddress &address)
{
    // An IPv4-mapped IPv6 address converts too and shares the key of its IPv4 form.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR v6 = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        v6[i] = 0;
    return QHostAddress(v6).toString() + QStringLiteral("/64");
}

QString NetworkKey(const QString &clientKey)
{
    if (!clientKey.endsWith(QLatin1String("/64")))
        return {};
    const QHostAddress network(clientKey.chopped(3));
    if (network.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    Q_IPV6ADDR v6 = network.toIPv6Address();
    // Six bytes are the 48 bits kept.
    for (int i = 6; i < 16; ++i)
        v6[i] = 0;
    return QHostAddress(v6).toString() + QStringLiteral("/48");
}
