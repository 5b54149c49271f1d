#pragma once

#include "SiteFetcher.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// The most feeds one submission publishes: a page naming more gets its
// first ones published.
constexpr int MaxFeedsPerSite = 5;

// The feeds an HTML page names: the href of each
//   <link rel="alternate" type="application/rss+xml" href="...">
// (or application/atom+xml), resolved against the page's address (or its
// <base href>), http or https only, in page order without repeats, at most
// maxFeeds. Comments and the text of scripts and styles are skipped.
QStringList FindFeeds(const QByteArray &html, const QUrl &pageUrl, int maxFeeds = MaxFeedsPerSite);

// Whether a feed may be published for the site: http or https, on the
// site's host or its twin with or without a leading "www.", on a port among
// allowedPorts. A feed anywhere else is not relayed to any hub.
bool FeedOnSite(const QUrl &site, const QUrl &feed, const QList<int> &allowedPorts);

// Reads a site's home page once and finds its feeds, through the site
// reader (public addresses only, redirects only to the same scheme, host
// and an allowed port), within timeoutMs. Of the feeds the page names only
// those on the site (FeedOnSite) whose host leads to public addresses are
// kept. finished() is emitted once, from the event loop.
class FeedDiscovery : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool pageRead = false; // the home page answered 2xx and was read (up to the size limit)
        QStringList feeds;     // absolute feed addresses on the site, to publish
        int feedsOffSite = 0;  // feeds the page names elsewhere (or on a non-public address): not published
        QString problem;       // why the page was not read, for the owner (no addresses)
        QUrl pageUrl;          // the address finally read
    };

    FeedDiscovery(SiteFetcher &site, QObject *parent = nullptr);
    ~FeedDiscovery() override;

    void start(const QUrl &homePage, int timeoutMs);
    const Outcome &outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    void answered(const SiteAnswer &answer);
    void checkHosts(const QStringList &feeds);
    void finish(const QString &problem = {});

    SiteFetcher &m_site;
    QUrl m_home;
    quint64 m_ticket = 0;
    bool m_done = false;
    Outcome m_outcome;
};
