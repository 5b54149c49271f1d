#pragma once

#include "Channels.h"
#include "DuePages.h"
#include "PageCheck.h"
#include "PageLedger.h"
#include "RobotsRules.h"
#include "SitemapReading.h"
#include "SubmissionQuery.h"
#include "SubmissionSettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class PageLedger;
class SharedLimits;
class SiteFetcher;
class SiteRobots;

// What a submission did with the site's pages, for the page, its markers, the
// report and the service's log line.
struct SitePageCounts
{
    bool known = false;        // the submission had IndexNow engines: the counts below mean something
    qint64 found = 0;          // pages read in the site's sitemaps
    qint64 due = 0;            // addresses due this time, the submitted address among them
    qint64 sent = 0;           // of them taken by IndexNow (200 or 202)
    qint64 unchanged = 0;      // pages not due that IndexNow took before: not changed since
    qint64 neverSent = 0;      // pages not due that IndexNow never took (older, undated, refused before)
    qint64 dropped = 0;        // pages left out: off the site, repeated, over the bound, or not on the host (422)
    qint64 refused = 0;        // addresses IndexNow said are not on the host (422), among the dropped
    qint64 blocked = 0;        // pages robots.txt disallows (or the submitted address), among the dropped
    QString droppedReason;     // the main reason, in a few words
    bool noSitemap = false;    // the site has no sitemap: only its address went
    QStringList problemFiles;  // sitemap files that could not be read, "address: reason"
    int batches = 0;           // POSTs the due addresses make
    QString keyProblem;        // why nothing went to IndexNow: the key file did not hold the key
    QDateTime retryAfter;      // IndexNow asked to wait until then (UTC); invalid when it did not
    bool recordUnread = false; // the record of the site's pages could not be read: sent as a first submission
    qint64 overCap = 0;        // due addresses held back by the service's traffic caps: due next time
    QString overCapReason;     // which cap, and when they go, in a few words
    QByteArray pageListToken;  // the token of the page list kept for the submitter; empty: none kept
    // The checks of the pages before they were announced.
    qint64 checksDone = 0;    // pages asked (each once)
    qint64 checksWaiting = 0; // pages that wait for a check: no time or no checks left; due next time
    qint64 checksFailed = 0;  // checks with no usable answer (5xx, 429, a failed read): due next time
    qint64 noindex = 0;       // pages skipped: noindex
    qint64 canonical = 0;     // pages skipped: their canonical address is another one
    qint64 moved = 0;         // pages announced as moved (a redirect)
    qint64 removed = 0;       // pages announced as removed (404, 410)
    // Pages the record holds that two complete readings of the sitemaps no
    // longer listed, whose check found them still answering 200.
    qint64 liveUnlisted = 0;
    // What the checks after the site's last submission found (from 0: none
    // before, or nothing to tell).
    ChecksSince since;
};

// The IndexNow part of one submission. It reads the site's sitemaps and its
// key file at once (within readTimeoutMs), asks the record which pages are
// due, and, when the key file holds the key, sends the submitted address and
// the due pages to the first IndexNow endpoint in POSTs of at most
// indexnow-batch-size addresses, one after the other. A batch answered 429 or
// 503 goes once more to the same endpoint after its Retry-After when that
// wait ends within the time limit, else to the next endpoint; with none left
// the rest stay due and the engines read "rate". A 422 leaves that batch's
// pages unsent for good (until they change). A dry run does all the reading
// and sends nothing. The rows of the pages read and not sent are in the
// record before the first POST, and each batch's rows are written as its
// answer comes (the next POST goes meanwhile); finished() is emitted once the
// outcome is known and the rows are written, or the time is up.
class IndexNowSending : public QObject
{
    Q_OBJECT

public:
    // How requests go out: the first at its reserved turn (delay as the
    // limits gave it: ms, SharedLimits::HeldBack or NoRoom), the others each
    // taking a turn of their own (unavailable when the limits cannot be asked).
    struct Sender
    {
        std::function<void(qint64 delayMs, const OutboundRequest &, std::function<void(const HttpAnswer &)>)> first;
        std::function<void(const OutboundRequest &, std::function<void(const HttpAnswer &)>, std::function<void()>)>
            later;
    };

    IndexNowSending(const SubmissionRequest &request, const SubmissionConfig &config, SiteFetcher &site,
                    SharedLimits *limits, PageLedger *ledger, Sender sender, QObject *parent = nullptr);
    ~IndexNowSending() override;

    QString key() const { return m_key; }
    QString keyFileUrl() const { return m_keyFileUrl; }
    // The endpoint the first POST goes to.
    QString firstOrigin() const;

    // The network of the client the submission came from (TrafficNetworkKey),
    // counted against indexnow-urls-per-network-per-day; empty: not counted.
    void setClientNetwork(const QString &network) { m_clientNetwork = network; }
    // Moves the clock the pages are judged and recorded by (tests).
    void setClockOffsetMs(qint64 offset) { m_clockOffsetMs = offset; }
    // Starts the reading; firstDelayMs is the first POST's turn from now.
    void start(qint64 firstDelayMs);
    // The checks after a submission's reply, instead of a reading: the pages
    // it left waiting for a check (urls, lastmods as read), with robots.txt's
    // rules as it read them and its key file known to hold the key. The plan
    // is a background one; the time is the request's; every POST takes a
    // turn of its own (Sender::later).
    void startBackground(const QStringList &urls, const QList<qint64> &lastmods, const RobotsRules &rules);

    // After finished(): the pages that wait for a check because the time ran
    // out (not because the day's checks are spent), with their lastmods, for
    // the checks after the reply; empty when none wait so.
    const QStringList &waitingUrls() const { return m_waitingUrls; }
    const QList<qint64> &waitingLastmods() const { return m_waitingLastmods; }
    const RobotsRules &robotsRules() const { return m_robotsRules; }
    // The submission's time is up: what is unsent stays due, a POST without
    // an answer reads "timed out"; a page list being written gets its token
    // at once (the list answers once its rows are in).
    void stop();

    bool isDone() const { return m_done; }
    const Verdict &verdict() const { return m_verdict; }
    int httpStatus() const { return m_httpStatus; }
    QString endpoint() const { return m_endpointOrigin; }
    const SitePageCounts &counts() const { return m_counts; }

    // The reading gets this share of the time limit; the POSTs the rest.
    static int ReadTimeoutMs(int timeoutMs) { return qMax(1, timeoutMs / 2); }
    // The most of a key file read.
    static constexpr qint64 KeyFileMaxBytes = 16 * 1024;

Q_SIGNALS:
    void finished();

private:
    void checkKey();
    void keyChecked(bool holds, const QString &problem);
    void sitemapsRead();
    void readingDone();
    // Asks the record for the plan of the pages read (or given).
    void planPages();
    void planned(const PageLedger::Plan &answer);
    // What the record holds of a page, when the plan handed it over.
    const PageHistory *historyOf(qsizetype page) const;
    // Takes the checks' outcomes into the plan: the due pages become those
    // to announce, the noted ones gain those the checks skipped.
    void settleChecks();
    // A check's verdict as this submission takes it (a move or removal
    // found again is no change).
    PageVerdict findingOf(qsizetype page, const PageCheckOutcome &outcome) const;
    // Writes the rows of the checks after a reply made since the last time.
    void flushChecks();
    // Checks the due pages, the undated ones in rotation and the ones two
    // complete readings no longer listed before any is announced, within the
    // submission's time; false when there is nothing to check (the sending
    // goes on at once).
    bool startChecks();
    void checksDone();
    // What a check found, kept for the page's row (m_checkOf).
    void keepCheck(qsizetype page, const PageCheckOutcome &outcome, bool announce, qint64 now);
    // The check states of rows: each row of a checked page gets its index
    // into the list returned (in the record's store).
    QList<PageCheckState> attachChecks(QList<PageWrite> *rows) const;
    // The row of a checked page (m_checkOf), if it is to have one.
    std::optional<PageWrite> checkRow(qsizetype page) const;
    // The rows of the checked pages that no other row writes.
    QList<PageWrite> checkRows() const;
    // The addresses that go from the plan's due pages, the submitted one first.
    void takeAddresses();
    void sendPlanned();
    void takeRoom();
    void roomTaken(qint64 granted, const QString &capWords, const QDateTime &moreFrom);
    void sendBatch();
    void batchAnswered(const HttpAnswer &answer);
    void batchSettled(PageFate fate, const Verdict &verdict, int httpStatus);
    void finish(const Verdict &verdict, int httpStatus);
    // Writes the noted rows and those of the checked pages; then the first
    // POST goes (thenSend), once they are written.
    void storeNoted(bool thenSend = true);
    void storeRows(QList<PageWrite> rows, qint64 now);
    void storeBatch(PageFate fate, qsizetype first, qsizetype count);
    void releaseTurn();
    // Hands what became of each page to the record as the submission's page
    // list; false when none is kept. finished() follows once it is written.
    bool keepOutcomes();
    PageOutcomes outcomes() const;
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Seconds since 1970 by the pages' clock.
    qint64 nowSeconds() const;

    SubmissionRequest m_request;
    const SubmissionConfig &m_config;
    SiteFetcher &m_site;
    SharedLimits *m_limits;
    PageLedger *m_ledger;
    Sender m_sender;
    QString m_key;
    QString m_keyFileUrl;
    QStringList m_endpoints;
    QElapsedTimer m_clock;
    qint64 m_firstDelayMs = 0;
    qint64 m_clockOffsetMs = 0;

    // Reading.
    QString m_clientNetwork;
    SitemapReading *m_reading = nullptr;
    SiteRobots *m_robots = nullptr; // robots.txt's rules, read beside the sitemaps
    quint64 m_keyTicket = 0;
    bool m_keyDone = false;
    bool m_keyHolds = false;
    bool m_sitemapsDone = false;
    SitemapCounts m_sitemapCounts {};
    QStringList m_urls;                     // the pages read, in order, then the unlisted ones (from m_listed on)
    QList<qint64> m_lastmods;               // their lastmods (s since 1970; 0 = none)
    qsizetype m_listed = 0;                 // pages the sitemaps listed: the first m_listed of m_urls
    QList<PageHistory> m_unlistedHistories; // the record's rows of the unlisted pages
    RobotsRules m_robotsRules;              // as read for this submission
    bool m_background = false;              // checks after a reply (startBackground)

    // The record: the site's turn, and the stores not yet done. The next
    // POST goes once at most MostStoresBehind of them are, and the outcome
    // once all are (or the time is up).
    static constexpr int MostStoresBehind = 1;
    quint64 m_turn = 0;
    int m_storesPending = 0;
    bool m_waitingForStores = false;
    bool m_finishWaiting = false;
    bool m_stopping = false; // the time is up
    Verdict m_waitingVerdict;
    int m_waitingStatus = 0;

    // Sending.
    DuePlan m_plan;
    QStringList m_addresses;   // what goes: the submitted address, then the due pages
    QList<qsizetype> m_planOf; // for each address, its index into m_plan.due, or -1 (the address alone)
    QList<PageFate> m_fates;   // per m_plan.due
    QList<QStringList> m_batches;
    int m_batch = 0;    // the batch being sent
    int m_endpoint = 0; // the endpoint it goes to
    bool m_retried = false;
    bool m_sentAny = false;
    bool m_noTurn = false;     // the first POST had no turn within the time limit: it never went
    bool m_anyPending = false; // a batch was answered 202
    QStringList m_said;        // what each batch's answer was, for people
    qint64 m_refused = 0;      // addresses IndexNow said are not on the host
    Verdict m_firstFailure;
    int m_firstFailureStatus = 0;

    Verdict m_verdict;
    int m_httpStatus = 0;
    QString m_endpointOrigin;
    SitePageCounts m_counts;
    bool m_done = false;

    // The page list.
    bool m_planned = false;    // the pages were planned: the list says what became of each
    bool m_keeping = false;    // finished() waits for the list to be written
    QByteArray m_pendingToken; // its token, given once it is written (or the time is up)
    QStringList m_blockedUrls; // pages robots.txt disallows
    QList<qint64> m_blockedLastmods;
    PageFate m_siteFate = PageFate::Unsent; // the submitted address, when it went alone
    // What each batch's answer was: its status word and the answer.
    QList<std::pair<QByteArray, QString>> m_batchWords;

    // The checks: what they are of (page indexes), and what they made of a
    // page: the reason a page is not sent (Wire::PageReason), or the reason
    // an announced one is taken (moved, removed).
    class PageChecks *m_checks = nullptr;
    QList<qsizetype> m_checked;
    QHash<qsizetype, QByteArray> m_checkReason;
    QHash<qsizetype, QByteArray> m_takenReason;
    // Per checked page: what its check leaves in its row (announce: the
    // page is to be announced for it, pending until IndexNow takes it).
    struct KeptCheck
    {
        PageCheckState state;
        bool announce = false;
    };
    QHash<qsizetype, KeptCheck> m_checkOf;
    qint64 m_checksLeft = 0;           // checks the site may still make today
    QList<qsizetype> m_uncheckedDue;   // due pages a check found changed before: they go unchecked
    QList<qsizetype> m_unlistedChecks; // unlisted pages to check
    // A page the record holds is checked once this many complete readings
    // in a row did not list it.
    static constexpr int ReadingsMissedBeforeCheck = 2;
    // The checks after a reply write their rows this often.
    static constexpr int FlushMs = 5000;
    QList<bool> m_flushed; // per m_checked: its row is written
    // The pages the time left without a check (for the checks after the reply).
    QStringList m_waitingUrls;
    QList<qint64> m_waitingLastmods;
};
