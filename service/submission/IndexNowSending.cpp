#include "IndexNowSending.h"

#include "EngineStatus.h"
#include "KeyFileCheck.h"
#include "PageLedger.h"
#include "Pages.h"
#include "SharedLimits.h"
#include "SiteFetcher.h"
#include "SiteKey.h"
#include "SitemapReading.h"

#include <QLocale>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

QString Count(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(n), QLatin1String(n == 1 ? one : many));
}

// The few words for the main reason pages were left out.
QString MainDropReason(const SitemapCounts &counts, qint64 refused)
{
    const std::pair<qint64, QString> reasons[] = {
        {counts.offSite, QStringLiteral("not on the site")},
        {counts.duplicate, QStringLiteral("listed more than once")},
        {counts.overBound, QStringLiteral("beyond the most pages read")},
        {refused, QStringLiteral("not on the host (IndexNow 422)")},
    };
    qint64 most = 0;
    QString reason;
    for (const auto &[count, words] : reasons) {
        if (count > most) {
            most = count;
            reason = words;
        }
    }
    return reason;
}

} // namespace

IndexNowSending::IndexNowSending(const SubmissionRequest &request, const ServiceConfig &config, SiteFetcher &site,
                                 SharedLimits *limits, PageLedger *ledger, Sender sender, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_config(config)
    , m_site(site)
    , m_limits(limits)
    , m_ledger(ledger)
    , m_sender(std::move(sender))
    , m_key(SiteKey(config.secret, request.site.host, config.indexNowKeyLength))
    , m_keyFileUrl(KeyFileUrl(request.site.origin, m_key))
    , m_endpoints(config.indexNowFallbackOrder())
{
    m_counts.known = true;
}

IndexNowSending::~IndexNowSending()
{
    if (m_keyTicket)
        m_site.cancel(m_keyTicket);
    releaseTurn();
}

void IndexNowSending::releaseTurn()
{
    if (m_ledger && m_turn != 0)
        m_ledger->release(std::exchange(m_turn, 0));
}

QString IndexNowSending::firstOrigin() const
{
    return m_endpoints.isEmpty() ? QString() : OriginOf(QUrl(m_endpoints.constFirst()));
}

qint64 IndexNowSending::nowSeconds() const { return (QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs) / 1000; }

void IndexNowSending::start(qint64 firstDelayMs)
{
    m_clock.start();
    m_firstDelayMs = firstDelayMs;
    checkKey();
    m_reading = new SitemapReading(m_site, SitemapLimitsFrom(m_config), this);
    connect(m_reading, &SitemapReading::finished, this, &IndexNowSending::sitemapsRead);
    m_reading->start(QUrl(m_request.site.url), ReadTimeoutMs(m_request.timeoutMs));
}

void IndexNowSending::checkKey()
{
    auto read = [this] {
        SiteFetchOptions options;
        options.maxBytes = KeyFileMaxBytes;
        options.timeoutMs = ReadTimeoutMs(m_request.timeoutMs);
        m_keyTicket = m_site.fetch(QUrl(m_keyFileUrl), options, [this](const SiteAnswer &answer) {
            m_keyTicket = 0;
            if (answer.problem != SiteProblem::None) {
                // The owner's words without their lead: the address says what was read.
                QString why = OwnerReason(answer.problem);
                const QString lead = QStringLiteral("the site could not be read: ");
                if (why.startsWith(lead))
                    why = why.mid(lead.size());
                keyChecked(false, KeyFileUnread(m_keyFileUrl, why));
                return;
            }
            // The address that answered: the key file's, or where it led on the site.
            const QString address = answer.finalUrl.isValid() && !answer.finalUrl.isEmpty()
                ? answer.finalUrl.toString(QUrl::FullyEncoded)
                : m_keyFileUrl;
            if (!KeyFileHolds(answer.httpStatus, answer.body, m_key)) {
                keyChecked(false, KeyFileMismatch(address, answer.httpStatus, answer.body));
                return;
            }
            if (m_limits && m_config.keyMatchSeconds > 0)
                m_limits->rememberKeyMatch(m_keyFileUrl, m_key, qint64(m_config.keyMatchSeconds) * 1000);
            keyChecked(true, QString());
        });
    };
    if (!m_limits || m_config.keyMatchSeconds <= 0) {
        read();
        return;
    }
    const QPointer<IndexNowSending> self(this);
    m_limits->recallKeyMatch(m_keyFileUrl, m_key, [self, read](bool remembered) {
        if (!self || self->m_done)
            return;
        if (remembered) {
            // Answered later, so that the reading has started in any case.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self && !self->m_done)
                        self->keyChecked(true, QString());
                },
                Qt::QueuedConnection);
            return;
        }
        read();
    });
}

void IndexNowSending::keyChecked(bool holds, const QString &problem)
{
    if (m_done || m_keyDone)
        return;
    m_keyDone = true;
    m_keyHolds = holds;
    m_counts.keyProblem = problem;
    readingDone();
}

void IndexNowSending::sitemapsRead()
{
    if (!m_reading || m_done)
        return;
    const SitemapOutcome &outcome = m_reading->outcome();
    m_urls.reserve(outcome.pages.size());
    m_lastmods.reserve(outcome.pages.size());
    for (const SitePage &page : outcome.pages) {
        m_urls.append(page.url);
        m_lastmods.append(page.lastmod.isValid() ? qMax<qint64>(0, page.lastmod.toSecsSinceEpoch()) : 0);
    }
    m_sitemapCounts = outcome.counts;
    m_counts.found = m_sitemapCounts.found;
    m_counts.noSitemap = m_sitemapCounts.noSitemap;
    m_counts.problemFiles = m_sitemapCounts.problemFiles;
    m_reading->deleteLater();
    m_reading = nullptr;
    m_sitemapsDone = true;
    readingDone();
}

void IndexNowSending::readingDone()
{
    if (!m_keyDone || !m_sitemapsDone || m_done)
        return;
    DueRule rule;
    rule.now = nowSeconds();
    rule.firstSubmissionDays = m_config.firstSubmissionDays;
    if (!m_ledger) {
        // No record: every submission is a first one.
        planned(true, QString(), PlanDuePages(m_lastmods, {}, rule));
        return;
    }
    // A plan that the record cannot give within the submission's time is not
    // waited for.
    const QDeadlineTimer deadline(qMax<qint64>(1, m_request.timeoutMs - elapsedMs()));
    m_turn = m_ledger->plan(m_request.site.origin, m_urls, m_lastmods, rule, deadline, this,
                            [this](const PageLedger::Plan &plan) { planned(plan.ok, plan.problem, plan.plan); });
}

void IndexNowSending::planned(bool ok, const QString &problem, const DuePlan &plan)
{
    if (m_done)
        return;
    if (!ok) {
        m_counts.recordUnread = true;
        qWarning("quillomat-service: the record of the pages of %s could not be read (sent as a first submission): %s",
                 qPrintable(m_request.site.origin), qPrintable(problem));
    }
    m_plan = plan;
    m_counts.unchanged = plan.unchanged;
    // The submitted address goes first, once, whether the sitemaps list it or not.
    m_addresses = QStringList {m_request.site.url};
    m_planOf = QList<qsizetype> {-1};
    m_addresses.reserve(plan.due.size() + 1);
    m_planOf.reserve(plan.due.size() + 1);
    for (qsizetype k = 0; k < plan.due.size(); ++k) {
        const QString &url = m_urls.at(plan.due.at(k));
        if (url == m_request.site.url) {
            m_planOf[0] = k;
            continue;
        }
        m_addresses.append(url);
        m_planOf.append(k);
    }
    m_fates = QList<PageFate>(plan.due.size(), PageFate::Unsent);
    m_batches = IndexNowBatches(m_addresses, m_config.indexNowBatchSize);
    m_counts.due = m_addresses.size();
    m_counts.batches = int(m_batches.size());

    const QString endpoint = m_endpoints.value(0);
    const QString what = QStringLiteral("%1 in %2")
                             .arg(Count(m_counts.due, "address", "addresses"),
                                  Count(m_counts.batches, "POST", "POSTs"));
    if (m_request.dryRun) {
        finish(
            {EngineStatus::DryRun,
             m_keyHolds
                 ? QStringLiteral("dry run: would send %1 to %2; the key file holds the key").arg(what, endpoint)
                 : QStringLiteral("dry run: %1 are due but nothing would be sent: %2").arg(what, m_counts.keyProblem)},
            0);
        return;
    }
    if (!m_keyHolds) {
        finish({EngineStatus::KeyInvalid, QStringLiteral("nothing sent: ") + m_counts.keyProblem}, 0);
        return;
    }
    storeNoted();
}

void IndexNowSending::storeNoted()
{
    // The rows of the pages read and not sent (first seen, or with another
    // lastmod than the record kept) are written before the first POST: a
    // stop at any later moment then leaves them in the record, and the next
    // submission does not take them for new.
    const qint64 now = nowSeconds();
    const QList<PageWrite> noted = m_ledger && m_turn != 0 ? PageWrites(m_plan, m_fates, m_lastmods, now)
                                                           : QList<PageWrite>();
    if (noted.isEmpty()) {
        sendBatch();
        return;
    }
    m_waitingForStores = true;
    storeRows(noted, now);
}

void IndexNowSending::storeRows(const QList<PageWrite> &rows, qint64 now)
{
    ++m_storesPending;
    m_ledger->store(m_turn, rows, now, this, [this](bool ok, const QString &problem) {
        --m_storesPending;
        if (!ok)
            qWarning("quillomat-service: the pages of %s could not be recorded: %s", qPrintable(m_request.site.origin),
                     qPrintable(problem));
        if (m_done)
            return;
        if (m_finishWaiting && m_storesPending == 0) {
            m_finishWaiting = false;
            finish(m_waitingVerdict, m_waitingStatus);
        } else if (m_waitingForStores && m_storesPending <= MostStoresBehind) {
            m_waitingForStores = false;
            sendBatch();
        }
    });
}

void IndexNowSending::storeBatch(PageFate fate, qsizetype first, qsizetype count)
{
    if (!m_ledger || m_turn == 0 || fate == PageFate::Unsent)
        return;
    // The batch's pages as IndexNow answered, written now rather than after
    // the reply.
    const qint64 now = nowSeconds();
    QList<PageWrite> rows;
    rows.reserve(count);
    for (qsizetype a = first; a < first + count; ++a) {
        const qsizetype k = m_planOf.at(a);
        if (k < 0)
            continue;
        const qsizetype page = m_plan.due.at(k);
        rows.append({page, ClampedLastmod(m_lastmods.value(page), now), fate == PageFate::Accepted ? now : 0,
                     fate == PageFate::Refused ? now : 0});
    }
    if (!rows.isEmpty())
        storeRows(rows, now);
}

void IndexNowSending::sendBatch()
{
    const OutboundRequest request = IndexNowRequest(m_endpoints.at(m_endpoint), m_request.site.host, m_key,
                                                    m_keyFileUrl, m_batches.at(m_batch));
    m_endpointOrigin = OriginOf(request.url);
    const QPointer<IndexNowSending> self(this);
    auto done = [self](const HttpAnswer &answer) {
        if (self && !self->m_done)
            self->batchAnswered(answer);
    };
    if (!m_sentAny && m_endpoint == 0) {
        // The turn reserved at the admission, counted from the start.
        m_sentAny = true;
        const qint64 delay = m_firstDelayMs > 0 ? qMax<qint64>(0, m_firstDelayMs - elapsedMs()) : m_firstDelayMs;
        m_sender.first(delay, request, std::move(done));
        return;
    }
    m_sentAny = true;
    m_sender.later(request, std::move(done), [self] {
        if (self && !self->m_done)
            self->batchSettled(PageFate::Unsent,
                               {EngineStatus::Failed, QStringLiteral("not sent: the shared limits cannot be reached")},
                               0);
    });
}

void IndexNowSending::batchAnswered(const HttpAnswer &answer)
{
    const bool plain = !answer.timedOut && !answer.networkError && !answer.heldBack && !answer.tooLarge
        && !answer.broken;
    if (plain && (answer.httpStatus == 200 || answer.httpStatus == 202)) {
        batchSettled(PageFate::Accepted, IndexNowVerdict(answer), answer.httpStatus);
        return;
    }
    if (plain && answer.httpStatus == 422) {
        // The engine says these addresses are not on the host: never sent again as they are.
        batchSettled(PageFate::Refused,
                     {EngineStatus::Refused, QStringLiteral("HTTP 422: the addresses are not on the host")}, 422);
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<qint64> waitMs;
    if (IndexNowAsksToWait(answer))
        waitMs = RetryAfterMs(answer.retryAfter, now);
    if (waitMs && !m_retried) {
        // Whole seconds, as the outbound client holds the endpoint back, and a
        // little more, so that the pause is over when the batch goes again.
        const qint64 wait = (*waitMs + 999) / 1000 * 1000 + 50;
        if (elapsedMs() + wait < m_request.timeoutMs) {
            m_retried = true;
            m_said.append(QStringLiteral("HTTP %1, sent again after %2 s").arg(answer.httpStatus).arg(wait / 1000));
            const QPointer<IndexNowSending> self(this);
            QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, this, [self] {
                if (self && !self->m_done)
                    self->sendBatch();
            });
            return;
        }
    }
    if (IndexNowFallsBack(answer) && m_endpoint + 1 < m_endpoints.size()) {
        ++m_endpoint;
        sendBatch();
        return;
    }
    Verdict verdict = IndexNowVerdict(answer);
    if (IndexNowAsksToWait(answer) || answer.heldBack) {
        const qint64 ms = waitMs ? *waitMs : qint64(m_config.backoffSeconds) * 1000;
        m_counts.retryAfter = now.addMSecs(ms);
        verdict.status = EngineStatus::RateLimited;
        verdict.answer += QStringLiteral(": try again after %1").arg(UtcText(m_counts.retryAfter));
    }
    batchSettled(PageFate::Unsent, verdict, answer.httpStatus);
}

void IndexNowSending::batchSettled(PageFate fate, const Verdict &verdict, int httpStatus)
{
    if (m_done)
        return;
    const QStringList &batch = m_batches.at(m_batch);
    const qsizetype first = qsizetype(m_batch) * qBound(1, m_config.indexNowBatchSize, IndexNowMaxBatch);
    for (qsizetype a = first; a < first + batch.size(); ++a) {
        const qsizetype k = m_planOf.at(a);
        if (k >= 0)
            m_fates[k] = fate;
    }
    storeBatch(fate, first, batch.size());
    QString said = verdict.answer;
    if (m_batches.size() > 1)
        said = QStringLiteral("POST %1 of %2 (%3): ")
                   .arg(m_batch + 1)
                   .arg(m_batches.size())
                   .arg(Count(batch.size(), "address", "addresses"))
            + said;
    m_said.append(said);
    m_httpStatus = httpStatus;
    if (fate == PageFate::Accepted) {
        m_counts.sent += batch.size();
        m_anyPending = m_anyPending || httpStatus == 202;
    } else if (m_firstFailure.status.isEmpty()) {
        m_firstFailure = verdict;
        m_firstFailureStatus = httpStatus;
    }
    if (fate == PageFate::Refused) {
        m_refused += batch.size();
        m_counts.refused = m_refused;
    }
    // A batch refused as not on the host does not stop the others; any other
    // failure leaves the rest due for the next submission.
    if (fate != PageFate::Unsent && m_batch + 1 < m_batches.size()) {
        ++m_batch;
        m_retried = false;
        m_endpoint = 0;
        // The next POST goes while the rows of this one are written, but not
        // ahead of the rows of the one before.
        if (m_storesPending > MostStoresBehind)
            m_waitingForStores = true;
        else
            sendBatch();
        return;
    }
    Verdict outcome;
    if (m_firstFailure.status.isEmpty()) {
        outcome.status = m_anyPending ? EngineStatus::KeyPending : EngineStatus::Received;
    } else {
        outcome.status = m_firstFailure.status;
        httpStatus = m_firstFailureStatus;
    }
    outcome.answer = m_said.join(QStringLiteral("; "));
    if (m_storesPending > 0 && !m_stopping) {
        // The reply waits for the rows of the last POSTs (within the time).
        m_finishWaiting = true;
        m_waitingVerdict = outcome;
        m_waitingStatus = httpStatus;
        return;
    }
    finish(outcome, httpStatus);
}

void IndexNowSending::finish(const Verdict &verdict, int httpStatus)
{
    if (m_done)
        return;
    m_done = true;
    m_verdict = verdict;
    m_httpStatus = httpStatus;
    m_counts.dropped = m_sitemapCounts.offSite + m_sitemapCounts.duplicate + m_sitemapCounts.overBound + m_refused;
    m_counts.droppedReason = MainDropReason(m_sitemapCounts, m_refused);
    // Everything stored is queued by now: the site's next submission may
    // plan once it is written.
    releaseTurn();
    Q_EMIT finished();
}

void IndexNowSending::stop()
{
    if (m_done)
        return;
    if (m_keyTicket) {
        m_site.cancel(m_keyTicket);
        m_keyTicket = 0;
    }
    delete m_reading;
    m_reading = nullptr;
    // From here on the outcome is given at once, whatever is still written.
    m_stopping = true;
    if (m_finishWaiting) {
        // Every POST has its answer; the rows are still being written.
        finish(m_waitingVerdict, m_waitingStatus);
        return;
    }
    m_waitingForStores = false;
    const QString noAnswer = QStringLiteral("no answer within %1 ms").arg(m_request.timeoutMs);
    if (!m_sentAny) {
        finish({EngineStatus::TimedOut,
                noAnswer
                    + (m_keyDone && m_sitemapsDone ? QString()
                                                   : QStringLiteral(" (still reading the site; nothing sent)"))},
               0);
        return;
    }
    // The batch on its way has no answer: it stays due with the rest.
    batchSettled(PageFate::Unsent, {EngineStatus::TimedOut, noAnswer}, 0);
}
