#pragma once

#include "OutboundTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// What goes to an engine and how its answer reads, per channel. Plain
// functions: the addresses come from the configuration only; submitted
// values travel percent-encoded or as escaped text inside the body.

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
