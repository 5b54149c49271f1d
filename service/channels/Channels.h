#pragma once

#include "OutboundTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What goes to an engine and how its answer reads, per channel. Plain
// functions: the addresses come from the configuration only; submitted
// values travel percent-encoded or as escaped text inside the body.

struct Verdict
{
    QByteArray status; // one of EngineStatus
    QString answer;    // what the engine said, for the page and the record
};

// IndexNow: POST of JSON {"host", "key", "keyLocation", "urlList"} to one
// endpoint, as the IndexNow documentation gives it.
OutboundRequest IndexNowRequest(const QString &endpoint, const QString &host, const QString &key,
                                const QString &keyLocation, const QStringList &urls);
// The most addresses one IndexNow POST may carry.
constexpr int IndexNowMaxBatch = 10000;
// The addresses in order, in POSTs of at most batchSize (1 to IndexNowMaxBatch).
QList<QStringList> IndexNowBatches(const QStringList &urls, int batchSize);
// Whether the answer asks to wait before sending again: 429 or 503.
bool IndexNowAsksToWait(const HttpAnswer &answer);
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
