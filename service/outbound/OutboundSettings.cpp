/*
 * Ties the outbound settings to named, bounded rows and copies their current values into the
 * limits an OutboundClient is built with.
 */
#include "OutboundSettings.h"

OutboundClient::Limits OutboundSettings::clientLimits(int longestRequestMs, bool sharedPacing) const
{
    // Answer size, idle timeout and redirects keep the defaults of Limits.
    OutboundClient::Limits limits;
    limits.maxInFlight = maxOutboundRequests;
    limits.maxPerOrigin = maxConnectionsPerHost;
    // Zero turns off the client's own token bucket when pacing is shared.
    limits.perOriginRate = sharedPacing ? 0.0 : engineRequestsPerSecond;
    limits.perOriginBurst = engineBurst;
    limits.backoffSeconds = backoffSeconds;
    limits.maxBackoffSeconds = maxBackoffSeconds;
    // At least a second: 200 becomes 1000, 45000 stays.
    limits.requestTimeoutMs = qMax(1000, longestRequestMs);
    return limits;
}

SettingRows OutboundSettingKeys(OutboundSettings *s)
{
    return {
        IntegerRow("max-outbound-requests", &s->maxOutboundRequests, 1, 100000),
        IntegerRow("max-connections-per-host", &s->maxConnectionsPerHost, 1, 1000),
        RateRow("engine-requests-per-second", &s->engineRequestsPerSecond),
        IntegerRow("engine-burst", &s->engineBurst, 1, 100000),
        IntegerRow("backoff-seconds", &s->backoffSeconds, 0, 86400),
        IntegerRow("max-backoff-seconds", &s->maxBackoffSeconds, 0, 86400),
    };
}
