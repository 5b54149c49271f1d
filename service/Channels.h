#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

// What goes to an engine and how its answer reads, per channel. Plain
// functions: the addresses come from the configuration only; submitted
// values travel percent-encoded or as escaped text inside the body.

// How the address a request connects to is found. Engines are reached by
// name as the configuration gives them. A site's own pages are fetched on an
// address the service looks up itself and connects to directly, so that the
// address checked is the address used (a second lookup could answer
// otherwise); with PublicOnly every address the name has must be public.
enum class AddressRule { ByName, LookedUp, PublicOnly };

struct OutboundRequest
{
    QByteArray method = "GET";
    QUrl url;
    QByteArray contentType; // for a body
    QByteArray body;
    int timeoutMs = 0; // 0: the client's own limit; else the smaller of the two
    AddressRule addressRule = AddressRule::ByName;
};

// The origin requests are paced and held back by: scheme://host:port.
QString OriginOf(const QUrl &url);

struct HttpAnswer
{
    int httpStatus = 0;        // 0 when no HTTP answer came
    bool timedOut = false;     // the submission's time ran out
    bool networkError = false; // no HTTP answer: refused, unknown host, TLS, reset ...
    bool heldBack = false;     // not sent: the origin asked for a pause (429 earlier)
    bool tooLarge = false;     // the answer was longer than the service reads
    bool broken = false;       // an answer began but was cut short or could not be read
    QByteArray body;
    QByteArray retryAfter; // the Retry-After field, as sent
    QByteArray location;   // the Location field of a redirect not followed
    QString errorText;     // of a network error
};

struct Verdict
{
    QByteArray status; // one of EngineStatus
    QString answer;    // what the engine said, for the page and the record
};

// IndexNow: POST of JSON {host, key, keyLocation, urlList} to one endpoint.
OutboundRequest IndexNowRequest(const QString &endpoint, const QString &siteUrl, const QString &host,
                                const QString &key, const QString &keyLocation);
Verdict IndexNowVerdict(const HttpAnswer &answer);
// Whether an IndexNow call goes on to the next endpoint: 429, 5xx, network
// error or an answer cut short.
bool IndexNowFallsBack(const HttpAnswer &answer);

// weblogUpdates.ping(site name, site address) as an XML-RPC POST.
OutboundRequest XmlRpcPingRequest(const QString &endpoint, const QString &siteName, const QString &siteUrl);
Verdict XmlRpcVerdict(const HttpAnswer &answer);

// WebSub publish: POST hub.mode=publish&hub.url=<site>.
OutboundRequest WebSubPublishRequest(const QString &endpoint, const QString &siteUrl);
Verdict WebSubVerdict(const HttpAnswer &answer);

// A GET of the template with {url} and {email} replaced by the values,
// percent-encoded in full.
OutboundRequest GetTemplateRequest(const QString &urlTemplate, const QString &siteUrl, const QString &email);
Verdict GetTemplateVerdict(const HttpAnswer &answer);

// Seconds to hold back after a 429: Retry-After as seconds or an HTTP date,
// else fallbackSeconds; never more than maxSeconds.
int RetryAfterSeconds(const QByteArray &retryAfter, int fallbackSeconds, int maxSeconds, const QDateTime &now);
