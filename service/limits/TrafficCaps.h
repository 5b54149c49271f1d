#pragma once

#include <QHash>
#include <QString>

// How many page addresses the service may send to IndexNow: per site a day,
// per client network a day and for the whole service an hour. The windows
// are fixed ones of the UTC calendar (a day from midnight, an hour from the
// full hour), so that "when more may go" is a time the owner can be told.
struct TrafficCaps
{
    qint64 perSiteDay = 0;    // 0 = no cap
    qint64 perNetworkDay = 0; // 0 = no cap
    qint64 serviceHour = 0;   // 0 = no cap
};

// Which cap stopped a grant short of what was asked.
enum class TrafficCap { None, Site, Network, Service };

// What the counts allowed: at most the addresses asked for.
struct TrafficGrant
{
    bool available = true; // false: the counts could not be asked; nothing may be sent
    qint64 granted = 0;
    TrafficCap cap = TrafficCap::None;
    qint64 moreFromMs = 0; // when cap is set: when its window ends (ms since 1970, UTC)
};

// The windows a time falls in, and the names its counts are kept under.
struct TrafficWindows
{
    qint64 day = 0;  // days since 1970 (UTC)
    qint64 hour = 0; // hours since 1970
    qint64 dayEndsMs = 0;
    qint64 hourEndsMs = 0;
};
TrafficWindows TrafficWindowsAt(qint64 msSinceEpoch);
// The end of the window of the cap that bound a grant.
qint64 TrafficCapEndsMs(TrafficCap cap, const TrafficWindows &windows);

// The network a client's traffic counts under: an IPv4 client's /24
// ("192.0.2.0/24"), an IPv6 client's /48 ("2001:db8:1::/48" for the key
// "2001:db8:1:2::/64"), else the client key itself ("unix").
QString TrafficNetworkKey(const QString &clientKey);

// The counts of one machine, in memory: one entry per site and network
// with addresses in the current window, dropped as the windows move on.
class LocalTrafficCounts
{
public:
    TrafficGrant take(const QString &site, const QString &network, qint64 wanted, const TrafficCaps &caps,
                      qint64 nowMs);
    qsizetype entries() const { return m_sites.size() + m_networks.size(); }

private:
    QHash<QString, qint64> m_sites;    // addresses taken in m_day
    QHash<QString, qint64> m_networks; // addresses taken in m_day
    qint64 m_service = 0;              // addresses taken in m_hour
    qint64 m_day = -1;
    qint64 m_hour = -1;
};
