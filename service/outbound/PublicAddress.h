#pragma once

#include <QHostAddress>

// Whether an address lies on the public internet: not loopback, private
// (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local,
// multicast, unspecified, broadcast, documentation, benchmarking or other
// reserved space. IPv4 addresses carried inside IPv6 (::ffff:0:0/96,
// 64:ff9b::/96, 2002::/16) are judged by the IPv4 address they carry;
// Teredo (2001::/32) is refused, as its IPv4 end cannot be judged.
bool IsPublicAddress(const QHostAddress &address);
