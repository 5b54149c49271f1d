#include "ClientAddress.h"

namespace {

// One X-Forwarded-For entry: an address, maybe in brackets or with a port
// ("192.0.2.7:4711", "[2001:db8::1]:4711"), as some proxies write it.
QHostAddress ForwardedEntry(QByteArray entry)
{
    entry = entry.trimmed();
    if (entry.startsWith('[')) {
        const qsizetype close = entry.indexOf(']');
        if (close < 0)
            return {};
        const QByteArray rest = entry.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return {};
        entry = entry.mid(1, close - 1);
    } else if (entry.count(':') == 1) {
        entry = entry.left(entry.indexOf(':'));
    }
    QHostAddress address;
    if (entry.isEmpty() || entry.contains('%') || !address.setAddress(QString::fromLatin1(entry)))
        return {};
    return PlainAddress(address);
}

// From a hop that is a trusted proxy (null: one without an address), through
// the entries from the right as long as each hop is trusted.
QHostAddress WalkForwarded(QHostAddress hop, const QByteArray &forwardedFor, const QList<AddressRange> &trustedProxies)
{
    if (forwardedFor.trimmed().isEmpty())
        return hop;
    const QList<QByteArray> entries = forwardedFor.split(',');
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (!hop.isNull() && !InRanges(hop, trustedProxies))
            return hop;
        const QHostAddress next = ForwardedEntry(entries.at(i));
        if (next.isNull())
            return hop;
        hop = next;
    }
    return hop;
}

} // namespace

QHostAddress ClientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                           const QList<AddressRange> &trustedProxies)
{
    if (peer.isNull())
        return {};
    return WalkForwarded(PlainAddress(peer), forwardedFor, trustedProxies);
}

QHostAddress ForwardedClientAddress(const QByteArray &forwardedFor, const QList<AddressRange> &trustedProxies)
{
    return WalkForwarded(QHostAddress(), forwardedFor, trustedProxies);
}
