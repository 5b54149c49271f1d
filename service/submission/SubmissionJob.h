#pragma once

#include "Channels.h"
#include "EngineResult.h"
#include "IndexNowSending.h"
#include "SubmissionQuery.h"
#include "SubmissionSettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class FeedDiscovery;
class OutboundClient;
class PageLedger;
class SharedLimits;
class SiteFetcher;

// One submission: sends the site through each ticked engine's channel at
// once and collects the outcomes. IndexNow participants share one sending
// (IndexNowSending: the site's sitemaps and key file read, the pages due sent
// in batches, the next endpoint on 429, 5xx or a network error), and all of
// them get its outcome. WebSub hubs take feeds: when one is ticked the site's
// home page is read once (within half the time limit) and each feed it names
// is published to each ticked hub. A dry run reads what a submission reads
// and sends nothing: every engine reads "dryr" with what would have gone.
// What has not answered when the time is up is "timed out". finished() is
// emitted once, from the event loop.
class SubmissionJob : public QObject
{
    Q_OBJECT

public:
    // Engines are sent to through client; the site itself is read through
    // site, on its own budget.
    SubmissionJob(const SubmissionRequest &request, const SubmissionConfig &config, OutboundClient &client,
                  SiteFetcher &site, QObject *parent = nullptr);
    ~SubmissionJob() override;

    // The origins the submission sends to first, one per request, in order
    // (an origin may repeat): what the engines' pace is asked for.
    QStringList origins() const;
    // Sends the requests; delaysMs, when given, holds for each of origins()
    // the wait before sending or SharedLimits::HeldBack / NoRoom.
    void start(const QList<qint64> &delaysMs = {});
    // The limits asked again when IndexNow moves on to another endpoint or
    // batch, and which remember a matched key file.
    void setLimits(SharedLimits *limits) { m_limits = limits; }
    // Where the site's pages are recorded; without one every submission
    // counts as the site's first.
    void setPageLedger(PageLedger *ledger) { m_ledger = ledger; }
    // The network of the client (TrafficNetworkKey) the IndexNow traffic caps count.
    void setClientNetwork(const QString &network) { m_clientNetwork = network; }
    // Moves the clock the site's pages are judged by (tests).
    void setClockOffsetMs(qint64 offset) { m_clockOffsetMs = offset; }

    const SubmissionRequest &request() const { return m_request; }
    const QList<EngineResult> &results() const { return m_results; }
    // The site's IndexNow key and its key file address (empty without IndexNow).
    QString siteKey() const { return m_siteKey; }
    QString keyFileUrl() const { return m_keyFileUrl; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The feeds found on the site's home page (empty without WebSub engines).
    const QStringList &feeds() const { return m_feeds; }
    // What became of the site's pages (known only with IndexNow engines).
    const SitePageCounts &pageCounts() const;
    // The IndexNow part of the submission, when it has one (after finished():
    // what it left for the checks after the reply).
    const IndexNowSending *indexNow() const { return m_indexNow; }
    const QString &clientNetwork() const { return m_clientNetwork; }

Q_SIGNALS:
    void finished();

private:
    struct Outgoing
    {
        int index = 0; // into m_results
        OutboundRequest request;
        Verdict (*verdictOf)(const HttpAnswer &) = nullptr;
    };

    void prepare();
    void sendAt(qint64 delayMs, const OutboundRequest &request, std::function<void(const HttpAnswer &)> done);
    void settle(int index, const Verdict &verdict, int httpStatus, const QString &endpoint);
    void feedsFound();
    void publish(int index, const QString &endpoint);
    // A request decided after the start (the next IndexNow endpoint, a feed
    // to a hub): with shared limits it takes its own turn in its origin's
    // pace, within what is left of the time; otherwise it goes at once.
    // unavailable is called instead when the limits cannot be asked.
    void sendPaced(const OutboundRequest &request, std::function<void(const HttpAnswer &)> done,
                   std::function<void()> unavailable);
    void startIndexNow(qint64 firstDelayMs);
    void indexNowDone();
    void timeUp();
    void finishIfDone();

    SubmissionRequest m_request;
    const SubmissionConfig &m_config;
    OutboundClient &m_client;
    SiteFetcher &m_site;
    SharedLimits *m_limits = nullptr;
    PageLedger *m_ledger = nullptr;
    qint64 m_clockOffsetMs = 0;
    QString m_clientNetwork;
    QList<EngineResult> m_results;
    QList<Outgoing> m_outgoing;
    QList<int> m_indexNowEngines; // indexes into m_results
    QList<int> m_webSubEngines;   // indexes into m_results
    FeedDiscovery *m_discovery = nullptr;
    QStringList m_feeds;
    QStringList m_indexNowOrder;
    IndexNowSending *m_indexNow = nullptr;
    QString m_siteKey;
    QString m_keyFileUrl;
    QList<quint64> m_tickets;
    quint64 m_siteReading = 0; // the site's reads, counted together (SiteFetcher::beginReading)
    QTimer m_deadline;
    QElapsedTimer m_clock;
    int m_pending = 0;
    bool m_done = false;
};
