#include "ClientAddress.h"

namespace {

// The IPv4 form of a mapped address; the address itself otherwise.
QHostAddress Plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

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
    return Plain(address);
}

} // namespace

bool ParseAddressRange(const QString &text, AddressRange *range, QString *problem)
{
    const QString trimmed = text.trimmed();
    AddressRange parsed;
    if (trimmed.contains(QLatin1Char('/'))) {
        parsed = QHostAddress::parseSubnet(trimmed);
    } else {
        QHostAddress address;
        if (address.setAddress(trimmed) && !trimmed.contains(QLatin1Char('%')))
            parsed = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    if (parsed.first.isNull() || parsed.second < 0) {
        if (problem)
            *problem = QStringLiteral("\"%1\" is not an address or a network (192.0.2.7, 10.0.0.0/8, ::1)")
                           .arg(trimmed);
        return false;
    }
    parsed.first = Plain(parsed.first);
    if (range)
        *range = parsed;
    return true;
}

bool InRanges(const QHostAddress &address, const QList<AddressRange> &ranges)
{
    const QHostAddress plain = Plain(address);
    for (const AddressRange &range : ranges) {
        if (plain.isInSubnet(range))
            return true;
    }
    return false;
}

QHostAddress ClientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                           const QList<AddressRange> &trustedProxies)
{
    QHostAddress hop = Plain(peer);
    if (forwardedFor.trimmed().isEmpty())
        return hop;
    const QList<QByteArray> entries = forwardedFor.split(',');
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (!InRanges(hop, trustedProxies))
            return hop;
        const QHostAddress next = ForwardedEntry(entries.at(i));
        if (next.isNull())
            return hop;
        hop = next;
    }
    return hop;
}
