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

// The address a request is counted and recorded under. X-Forwarded-For is
// believed only as far as trusted proxies vouch for it: starting from the
// peer, each hop that is a trusted proxy passes on to the address it says it
// forwarded for (the header's entries read from the right); the first hop
// that is not a trusted proxy is the client. A peer that is not a trusted
// proxy is the client whatever the header says, and an entry that is not an
// address stops the walk at the proxy that gave it. forwardedFor holds every
// X-Forwarded-For field of the request joined with commas, in order.
QHostAddress ClientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                           const QList<AddressRange> &trustedProxies);
