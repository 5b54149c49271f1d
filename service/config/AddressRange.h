#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// An address or a network ("192.0.2.7", "10.0.0.0/8", "::1", "2001:db8::/32").
using AddressRange = QPair<QHostAddress, int>;

// Reads one trusted-proxy entry; false (and the reason) when it is not an
// address or a network.
bool ParseAddressRange(const QString &text, AddressRange *range, QString *problem = nullptr);

// True when the address lies in one of the ranges. An IPv4 address mapped
// into IPv6 (::ffff:192.0.2.7, as a dual-stack socket reports it) counts as
// the IPv4 address.
bool InRanges(const QHostAddress &address, const QList<AddressRange> &ranges);

// The IPv4 form of an IPv4 address mapped into IPv6; the address itself
// otherwise.
QHostAddress PlainAddress(const QHostAddress &address);
