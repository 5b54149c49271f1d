#pragma once

#include "Channels.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class OutboundClient;

// The most feeds one submission publishes: a page naming more gets its
// first ones published.
constexpr int MaxFeedsPerSite = 5;

// The feeds an HTML page names: the href of each
//   <link rel="alternate" type="application/rss+xml" href="...">
// (or application/atom+xml), resolved against the page's address (or its
// <base href>), http or https only, in page order without repeats, at most
// maxFeeds. Comments and the text of scripts and styles are skipped.
QStringList FindFeeds(const QByteArray &html, const QUrl &pageUrl, int maxFeeds = MaxFeedsPerSite);

// Whether a redirect from the site's home page to `to` stays on the site:
// http or https, the same host, or the host with or without a leading
// "www.".
bool StaysOnSite(const QUrl &home, const QUrl &to);

// Reads a site's home page once and finds its feeds. The page is fetched
// through the engine client with the given address rule (PublicOnly: every
// address the name resolves to must be public, checked at connect time, and
// the checked address is the one connected to), within timeoutMs per
// request. Redirects are followed only while they stay on the site, at most
// five. finished() is emitted once, from the event loop.
class FeedDiscovery : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool pageRead = false; // the home page answered 2xx and was read (up to the size limit)
        QStringList feeds;     // absolute feed addresses
        QString problem;       // why the page was not read, for people
        QUrl pageUrl;          // the address finally read
    };

    FeedDiscovery(OutboundClient &client, QObject *parent = nullptr);
    ~FeedDiscovery() override;

    void start(const QUrl &homePage, AddressRule rule, int timeoutMs);
    const Outcome &outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    void fetch(const QUrl &url);
    void answered(const HttpAnswer &answer);
    void finish(const QString &problem = {});

    OutboundClient &m_client;
    QUrl m_home;
    AddressRule m_rule = AddressRule::PublicOnly;
    int m_timeoutMs = 0;
    int m_hops = 0;
    quint64 m_ticket = 0;
    bool m_done = false;
    Outcome m_outcome;
};
