/*
 * Decides whether an address is public by ruling out listed ranges: what no list contains counts
 * as public. IPv6 addresses that carry an IPv4 address are unwrapped first and judged by the IPv4
 * list, the rest by the IPv6 list. The lists are parsed once, on first use.
 */
#include "PublicAddress.h"

#include <QList>
#include <QPair>

namespace {

using Subnet = QPair<QHostAddress, int>;

// Entries must be well formed: a text parseSubnet() cannot read gives a subnet that matches
// nothing, which would leave its range open.
QList<Subnet> Subnets(std::initializer_list<const char *> texts)
{
    QList<Subnet> subnets;
    for (const char *text : texts)
        subnets.append(QHostAddress::parseSubnet(QString::fromLatin1(text)));
    return subnets;
}

// An address never matches a subnet of the other protocol, so IPv4 and IPv6 ranges need lists of
// their own.
bool InAny(const QHostAddress &address, const QList<Subnet> &subnets)
{
    for (const Subnet &subnet : subnets) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

bool IsPublicIPv4(quint32 ip)
{
    static const QList<Subnet> closed = Subnets({
        "0.0.0.0/8",       // this network
        "10.0.0.0/8",      // private
        "100.64.0.0/10",   // shared address space (carrier-grade NAT)
        "127.0.0.0/8",     // loopback
        "169.254.0.0/16",  // link-local
        "172.16.0.0/12",   // private
        "192.0.0.0/24",    // protocol assignments
        "192.0.2.0/24",    // documentation
        "192.88.99.0/24",  // 6to4 relay anycast
        "192.168.0.0/16",  // private
        "198.18.0.0/15",   // benchmarking
        "198.51.100.0/24", // documentation
        "203.0.113.0/24",  // documentation
        "224.0.0.0/4",     // multicast
        "240.0.0.0/4",     // reserved, and the limited broadcast address
    });
    return !InAny(QHostAddress(ip), closed);
}

} // namespace

bool IsPublicAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return IsPublicIPv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;

    bool mapped = false;
    // The flag is needed because 0 is both the failure result and the valid address 0.0.0.0.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return IsPublicIPv4(v4); // ::ffff:a.b.c.d
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // Joins four bytes, most significant first, into the number IsPublicIPv4() expects.
    const auto embedded = [&bytes](int at) {
        return (quint32(bytes[at]) << 24) | (quint32(bytes[at + 1]) << 16) | (quint32(bytes[at + 2]) << 8)
            | quint32(bytes[at + 3]);
    };
    static const QList<Subnet> nat64 = Subnets({"64:ff9b::/96"});
    if (InAny(address, nat64))
        return IsPublicIPv4(embedded(12));
    static const QList<Subnet> sixToFour = Subnets({"2002::/16"});
    if (InAny(address, sixToFour))
        return IsPublicIPv4(embedded(2));

    static const QList<Subnet> closed = Subnets({
        "::/128",         // unspecified
        "::1/128",        // loopback
        "::/96",          // IPv4-compatible (deprecated)
        "64:ff9b:1::/48", // local-use IPv4/IPv6 translation
        "100::/64",       // discard
        "2001::/32",      // Teredo
        "2001:2::/48",    // benchmarking
        "2001:db8::/32",  // documentation
        "2001:10::/28",   // ORCHID
        "fc00::/7",       // unique local
        "fe80::/10",      // link-local
        "fec0::/10",      // site-local (deprecated)
        "ff00::/8",       // multicast
    });
    // Reached only by addresses that none of the IPv4 forms above has settled.
    return !InAny(address, closed);
}
