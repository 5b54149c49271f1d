/*
 * Carries on, after a submission was answered, with the pages it left waiting, as one run per site
 * origin kept in m_runs. start() takes room from the shared memory budget, opens a reading on the
 * site fetcher and builds an IndexNowSending whose POSTs wait for their turn in SharedLimits when
 * pacing is on. The sending's finished(), the deadline and stop() lead to end(), which gives back
 * what start() took, so the two must be changed together.
 */
#include "BackgroundChecks.h"

#include "OutboundClient.h"
#include "SharedLimits.h"
#include "SiteFetcher.h"
#include "SitemapReading.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace {

// What one waiting page takes while a run holds it: its address twice (in
// the sending's lists of pages and addresses), its lastmod, its place in
// the plan, its check and its row.
qint64 RunBytes(const QStringList &urls)
{
    // A QString holds two bytes per UTF-16 unit, so two copies of an address cost 4 bytes a unit;
    // 400 is a flat allowance for the rest. An address of 60 characters counts as 4 * 60 + 400 =
    // 640 bytes.
    qint64 bytes = 0;
    for (const QString &url : urls)
        bytes += 4 * url.size() + 400;
    return bytes;
}

} // namespace

struct BackgroundChecks::Run
{
    IndexNowSending *sending = nullptr;
    QTimer *deadline = nullptr;
    quint64 reading = 0;
    // The amount start() took, kept so that end() gives back the same figure and the shared
    // counter does not drift.
    qint64 heldBytes = 0;
};

BackgroundChecks::BackgroundChecks(const SubmissionConfig &config, OutboundClient &outbound, SiteFetcher &site,
                                   SharedLimits *limits, PageLedger *ledger, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_outbound(outbound)
    , m_site(site)
    , m_limits(limits)
    , m_ledger(ledger)
{
}

BackgroundChecks::~BackgroundChecks()
{
    // A copy of the keys, because stop() removes entries from m_runs during the loop.
    const QStringList origins = m_runs.keys();
    for (const QString &origin : origins)
        stop(origin);
}

bool BackgroundChecks::start(const IndexNowSending &submitted, const SubmissionRequest &request, const QString &network)
{
    const QString origin = request.site.origin;
    if (!m_ledger || m_config.submission.backgroundCheckMinutes <= 0 || submitted.waitingUrls().isEmpty()
        || m_runs.contains(origin) || m_runs.size() >= m_config.submission.backgroundCheckSites)
        return false;
    // The pages are held in the service's reading memory while they are
    // checked; without the room they wait for the next submission.
    const qint64 bytes = RunBytes(submitted.waitingUrls());
    // The last test that can refuse: past it the room is taken, and only end() gives it back.
    if (!SiteReadingBudget::shared().take(bytes))
        return false;
    SubmissionRequest later = request;
    later.timeoutMs = m_config.submission.backgroundCheckMinutes * 60000;
    later.dryRun = false;

    // Every POST takes a turn of its own at the engines' pace.
    const QPointer<BackgroundChecks> self(this);
    auto send = [self](const OutboundRequest &outbound, std::function<void(const HttpAnswer &)> done,
                       std::function<void()> unavailable, qint64 maxWaitMs) {
        if (!self)
            return;
        if (!self->m_limits || !self->m_limits->pacesEngines()) {
            self->m_outbound.send(outbound, std::move(done));
            return;
        }
        self->m_limits->admit(QString(), {OriginOf(outbound.url)}, maxWaitMs,
                              [self, outbound, done = std::move(done),
                               unavailable = std::move(unavailable)](const SharedLimits::Admission &admission) mutable {
                                  if (!self)
                                      return;
                                  const qint64 delay = admission.delaysMs.value(0, 0);
                                  // NoRoom and HeldBack are markers, not times, so both are dealt
                                  // with before the delay reaches the timer.
                                  if (!admission.available || delay == SharedLimits::NoRoom) {
                                      unavailable();
                                      return;
                                  }
                                  if (delay == SharedLimits::HeldBack) {
                                      HttpAnswer answer;
                                      answer.heldBack = true;
                                      done(answer);
                                      return;
                                  }
                                  QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(0, delay)),
                                                     Qt::PreciseTimer, self,
                                                     [self, outbound, done = std::move(done)]() mutable {
                                                         if (self)
                                                             self->m_outbound.send(outbound, std::move(done));
                                                     });
                              });
    };
    // One POST may wait for its turn at most half the run: with 10 minutes, 300,000 of 600,000 ms.
    const qint64 maxWaitMs = later.timeoutMs / 2;
    IndexNowSending::Sender sender;
    sender.first = [send, maxWaitMs](qint64, const OutboundRequest &outbound,
                                     std::function<void(const HttpAnswer &)> done) {
        // The first sender has no callback for a missing turn, so that case is reported as a
        // held-back answer. The lambda copies done before the call below moves it away.
        auto failed = [done] {
            HttpAnswer answer;
            answer.heldBack = true;
            done(answer);
        };
        send(outbound, std::move(done), failed, maxWaitMs);
    };
    sender.later = [send, maxWaitMs](const OutboundRequest &outbound, std::function<void(const HttpAnswer &)> done,
                                     std::function<void()> unavailable) {
        send(outbound, std::move(done), std::move(unavailable), maxWaitMs);
    };

    Run *run = new Run;
    run->heldBytes = bytes;
    run->reading = m_site.beginReading(origin, network);
    // The owner placed our key: the checks go at the owner's pace.
    m_site.raisePace(origin, later.timeoutMs);
    run->sending = new IndexNowSending(later, m_config, m_site, m_limits, m_ledger, std::move(sender), this);
    run->sending->setClockOffsetMs(m_clockOffsetMs);
    run->sending->setClientNetwork(network);
    run->deadline = new QTimer(this);
    run->deadline->setSingleShot(true);
    // Entered before the sending starts, so that end() finds the run even if finished() comes from
    // within startBackground(); run may then be deleted, and is not touched after that call.
    m_runs.insert(origin, run);
    connect(run->deadline, &QTimer::timeout, this, [this, origin] { stop(origin); });
    connect(run->sending, &IndexNowSending::finished, this, [this, origin] { end(origin); });
    run->deadline->start(std::chrono::milliseconds(later.timeoutMs));
    run->sending->startBackground(submitted.waitingUrls(), submitted.waitingLastmods(), submitted.robotsRules());
    return true;
}

void BackgroundChecks::stop(const QString &origin)
{
    Run *run = m_runs.value(origin);
    if (!run)
        return;
    // The checks made so far go to the record; finished() follows from the
    // sending (at once), and the run ends with it.
    run->sending->stop();
    // When finished() was emitted inside the call above, end() has already deleted the run and
    // this second call finds nothing. Do not use run here.
    end(origin);
}

void BackgroundChecks::end(const QString &origin)
{
    // Taking the run out first makes a repeated call harmless: the reading and the room are given
    // back once.
    Run *run = m_runs.take(origin);
    if (!run)
        return;
    const SitePageCounts counts = run->sending->counts();
    qInfo("quillomat-service: checks of %s after its reply: %lld checked, %lld announced (%lld moved, %lld removed), "
          "%lld failed, %lld left for the next submission: %s",
          qPrintable(origin), counts.checksDone, counts.sent, counts.moved, counts.removed, counts.checksFailed,
          counts.checksWaiting, qPrintable(run->sending->verdict().answer));
    // end() goes by origin alone, so a late finished() from this sending could otherwise end a
    // newer run of the same site.
    run->sending->disconnect(this);
    // Deleted later, since end() may be running inside a signal of this very object.
    run->sending->deleteLater();
    run->deadline->deleteLater();
    m_site.endReading(run->reading);
    SiteReadingBudget::shared().give(run->heldBytes);
    delete run;
    // Emitted last, when the origin is free again and a receiver may start another run.
    Q_EMIT finished(origin, counts);
}
