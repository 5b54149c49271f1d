/*
 * Turns the text of an address or network into a range, and tests an address against a list of
 * ranges. InRanges reduces the tested address with PlainAddress once, then stops at the first
 * match; an empty list matches nothing.
 */
#include "AddressRange.h"

QHostAddress PlainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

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
    // A failed read of either form leaves a null address here, so one check covers both. The
    // caller's range is written only after it passes.
    if (parsed.first.isNull() || parsed.second < 0) {
        if (problem)
            *problem = QStringLiteral("\"%1\" is not an address or a network (192.0.2.7, 10.0.0.0/8, ::1)")
                           .arg(trimmed);
        return false;
    }
    parsed.first = PlainAddress(parsed.first);
    if (range)
        *range = parsed;
    return true;
}

bool InRanges(const QHostAddress &address, const QList<AddressRange> &ranges)
{
    const QHostAddress plain = PlainAddress(address);
    for (const AddressRange &range : ranges) {
        if (plain.isInSubnet(range))
            return true;
    }
    return false;
}
