#pragma once

#include "OutboundClient.h"
#include "SettingRows.h"

// The engines' transport: how many requests are in flight, how fast one
// engine origin is asked, how long a 429 holds it back.
struct OutboundSettings
{
    int maxOutboundRequests = 200;         // requests to engines in flight at once
    int maxConnectionsPerHost = 6;         // in flight to one engine origin at once
    double engineRequestsPerSecond = 10.0; // pacing per engine origin; 0 = no pacing
    int engineBurst = 10;                  // requests an idle origin may take at once
    int backoffSeconds = 60;               // hold-back after a 429 without Retry-After
    int maxBackoffSeconds = 3600;          // longest Retry-After honoured

    // The client's limits: no request outlives longestRequestMs; with
    // sharedPacing the pace is kept elsewhere (every instance together).
    OutboundClient::Limits clientLimits(int longestRequestMs, bool sharedPacing = false) const;
};

SettingRows OutboundSettingKeys(OutboundSettings *settings);
