/*
 * Decides how many page addresses may be sent now, with the counts kept in memory. A grant starts
 * at the number wanted, shrinks to the room under each cap in turn and is booked only after the
 * last one, so no count includes addresses a later cap refused. Windows follow from the caller's
 * time alone; no clock is read here.
 */
#include "TrafficCaps.h"

#include "RateLimiter.h"

#include <QHostAddress>

namespace {
constexpr qint64 DayMs = 86400 * 1000LL;
constexpr qint64 HourMs = 3600 * 1000LL;
} // namespace

TrafficWindows TrafficWindowsAt(qint64 msSinceEpoch)
{
    TrafficWindows windows;
    // Never negative, so the first take() always differs from the -1 that m_day and m_hour start
    // with.
    const qint64 ms = qMax<qint64>(0, msSinceEpoch);
    windows.day = ms / DayMs;
    windows.hour = ms / HourMs;
    windows.dayEndsMs = (windows.day + 1) * DayMs;
    windows.hourEndsMs = (windows.hour + 1) * HourMs;
    return windows;
}

qint64 TrafficCapEndsMs(TrafficCap cap, const TrafficWindows &windows)
{
    switch (cap) {
    case TrafficCap::None: return 0;
    case TrafficCap::Site:
    case TrafficCap::Network: return windows.dayEndsMs;
    case TrafficCap::Service: return windows.hourEndsMs;
    }
    return 0;
}

QString TrafficNetworkKey(const QString &clientKey)
{
    const QString v6 = NetworkKey(clientKey);
    if (!v6.isEmpty())
        return v6;
    const QHostAddress address(clientKey);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address() & 0xFFFFFF00u;
        return QHostAddress(v4).toString() + QStringLiteral("/24");
    }
    return clientKey;
}

TrafficGrant LocalTrafficCounts::take(const QString &site, const QString &network, qint64 wanted,
                                      const TrafficCaps &caps, qint64 nowMs)
{
    const TrafficWindows windows = TrafficWindowsAt(nowMs);
    if (windows.day != m_day) {
        m_sites.clear();
        m_networks.clear();
        m_day = windows.day;
    }
    if (windows.hour != m_hour) {
        m_service = 0;
        m_hour = windows.hour;
    }
    TrafficGrant grant;
    grant.granted = qMax<qint64>(0, wanted);
    auto bound = [&grant](qint64 cap, qint64 used, TrafficCap which) {
        if (cap <= 0)
            return;
        // Caps come with each call, so one lowered during its window may already be exceeded.
        const qint64 room = qMax<qint64>(0, cap - used);
        // Strictly less, so on a tie the earlier cap is named: 50 wanted, 20 left for site and
        // service, gives 20 and Site.
        if (room < grant.granted) {
            grant.granted = room;
            grant.cap = which;
        }
    };
    bound(caps.perSiteDay, m_sites.value(site), TrafficCap::Site);
    if (!network.isEmpty())
        bound(caps.perNetworkDay, m_networks.value(network), TrafficCap::Network);
    bound(caps.serviceHour, m_service, TrafficCap::Service);
    grant.moreFromMs = TrafficCapEndsMs(grant.cap, windows);
    if (grant.granted > 0) {
        // Without a cap no entry is made, which keeps the maps small.
        if (caps.perSiteDay > 0)
            m_sites[site] += grant.granted;
        if (caps.perNetworkDay > 0 && !network.isEmpty())
            m_networks[network] += grant.granted;
        m_service += grant.granted;
    }
    return grant;
}
