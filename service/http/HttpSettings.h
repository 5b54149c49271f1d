#pragma once

#include "AddressRange.h"
#include "SettingRows.h"

#include <QList>

// Client connections: how many, from whom, how long a request head may take,
// and whose X-Forwarded-For is believed.
struct HttpSettings
{
    int maxConnections = 512;           // open at once; more wait in the listen queue
    int maxConnectionsPerClient = 16;   // open at once from one client (an IPv6 client: its /64)
    int maxConnectionsPer48 = -1;       // open at once from one IPv6 /48; -1 = four times maxConnectionsPerClient
    int requestTimeLimitMs = 10000;     // the request head must arrive within this (408)
    int idleTimeLimitMs = 5000;         // longest pause while the head arrives (408)
    QList<AddressRange> trustedProxies; // peers whose X-Forwarded-For is believed
    // "trusted-proxy = unix": a peer on the service's Unix socket is a trusted
    // proxy. Without it every connection there counts as one client, "unix".
    bool trustUnixPeers = false;

    // The limit of an IPv6 /48, its default filled in.
    int networkConnections() const
    {
        return maxConnectionsPer48 >= 0 ? maxConnectionsPer48 : 4 * maxConnectionsPerClient;
    }
};

SettingRows HttpSettingKeys(HttpSettings *settings);
