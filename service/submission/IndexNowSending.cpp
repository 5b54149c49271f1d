#include "IndexNowSending.h"

#include "EngineStatus.h"
#include "KeyFileCheck.h"
#include "PageChecks.h"
#include "PageLedger.h"
#include "Pages.h"
#include "SharedLimits.h"
#include "SiteFetcher.h"
#include "SiteKey.h"
#include "SiteRobots.h"
#include "SitemapReading.h"
#include "wire/PageList.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

QString Count(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(n), QLatin1String(n == 1 ? one : many));
}

// The few words for the main reason pages were left out.
QString MainDropReason(const SitemapCounts &counts, qint64 refused, qint64 blocked)
{
    const std::pair<qint64, QString> reasons[] = {
        {blocked, QStringLiteral("blocked by robots.txt")},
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

// What one page to send takes here beyond its address's characters: the
// strings' heads and places in the lists of pages, addresses and batches,
// its lastmod, its place in the plan and its fate.
constexpr qint64 SentPageBytes = 160;

// Every sitemap file was read whole, within every bound: only such a
// reading says which pages the site no longer lists.
bool ReadingComplete(const SitemapCounts &counts)
{
    return !counts.noSitemap && !counts.timedOut && !counts.memoryShort && counts.filesFailed == 0
        && counts.filesSkipped == 0 && counts.overBound == 0 && counts.resumedFrom == 0 && counts.found > 0;
}

QString BusyReason() { return QStringLiteral("the service is reading other large sites; your pages go next time"); }

} // namespace

IndexNowSending::IndexNowSending(const SubmissionRequest &request, const SubmissionConfig &config, SiteFetcher &site,
                                 SharedLimits *limits, PageLedger *ledger, Sender sender, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_config(config)
    , m_site(site)
    , m_limits(limits)
    , m_ledger(ledger)
    , m_sender(std::move(sender))
    , m_key(SiteKey(config.secret, request.site.host, config.submission.indexNowKeyLength))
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
    m_reading = new SitemapReading(m_site, SitemapLimitsFrom(m_config.site), this);
    connect(m_reading, &SitemapReading::finished, this, &IndexNowSending::sitemapsRead);
    // robots.txt is asked once: its rules come from the sitemap reading's
    // answer, or from a read of its own when the reading asked none.
    m_robots = new SiteRobots(m_site, m_config.site.robotsAgent, this);
    connect(m_robots, &SiteRobots::finished, this, &IndexNowSending::readingDone);
    connect(m_reading, &SitemapReading::robotsAnswered, m_robots, &SiteRobots::take);
    m_reading->start(QUrl(m_request.site.url), ReadTimeoutMs(m_request.timeoutMs));
}

void IndexNowSending::checkKey()
{
    auto read = [this] {
        SiteFetchOptions options;
        options.maxBytes = KeyFileMaxBytes;
        options.timeoutMs = qMin(ReadTimeoutMs(m_request.timeoutMs), qMax(1, m_config.submission.keyFileTimeLimitMs));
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
            if (m_limits && m_config.submission.keyMatchSeconds > 0)
                m_limits->rememberKeyMatch(m_keyFileUrl, m_key, qint64(m_config.submission.keyMatchSeconds) * 1000);
            keyChecked(true, QString());
        });
    };
    if (!m_limits || m_config.submission.keyMatchSeconds <= 0) {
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
    if (holds) {
        // The owner placed our key: the rest of the site is read at the owner's pace.
        m_site.raisePace(OriginOf(QUrl(m_request.site.url)),
                         qMax<qint64>(m_request.timeoutMs, qint64(m_config.submission.keyMatchSeconds) * 1000));
    }
    m_counts.keyProblem = problem;
    readingDone();
}

void IndexNowSending::sitemapsRead()
{
    if (!m_reading || m_done)
        return;
    const SitemapOutcome &outcome = m_reading->outcome();
    const SitePages &pages = outcome.pages;
    m_sitemapCounts = outcome.counts;
    // The pages as they are kept here (each address as a string in the lists
    // of pages, of addresses and of batches, its lastmod, its plan) take room
    // in the service's reading memory too, until the submission ends; the
    // pages past the room left are not taken this time.
    const qint64 pagesHeld = pages.heldBytes();
    qint64 need = 0;
    qsizetype take = 0;
    for (; take < pages.size(); ++take) {
        const qint64 more = SentPageBytes + 2 * (pages.origin().size() + pages.path(take).size());
        if (!m_reading->hold(pagesHeld + need + more))
            break;
        need += more;
    }
    if (take < pages.size()) {
        m_sitemapCounts.memoryShort = true;
        m_sitemapCounts.overBound += pages.size() - take;
        m_sitemapCounts.problemFiles.prepend(BusyReason());
    }
    m_urls.reserve(take);
    m_lastmods.reserve(take);
    for (qsizetype i = 0; i < take; ++i) {
        m_urls.append(pages.url(i));
        m_lastmods.append(pages.lastmod(i));
    }
    m_reading->releasePages();
    m_reading->hold(need);
    m_counts.found = m_sitemapCounts.found;
    m_counts.noSitemap = m_sitemapCounts.noSitemap;
    m_counts.problemFiles = m_sitemapCounts.problemFiles;
    m_sitemapsDone = true;
    if (m_robots && m_robots->idle()) {
        const int left = ReadTimeoutMs(m_request.timeoutMs) - int(m_clock.elapsed());
        m_robots->start(QUrl(m_request.site.url), qMax(1, left));
        return;
    }
    readingDone();
}

void IndexNowSending::readingDone()
{
    if (!m_keyDone || !m_sitemapsDone || m_done || !m_robots || !m_robots->isFinished())
        return;
    // Nothing goes while robots.txt cannot be read; what it disallows is
    // neither sent nor recorded.
    const RobotsReading &robots = m_robots->reading();
    if (robots.access == RobotsAccess::Unreachable) {
        finish(
            {m_request.dryRun ? EngineStatus::DryRun : EngineStatus::Failed,
             (m_request.dryRun ? QStringLiteral("dry run: nothing would be sent: ") : QStringLiteral("nothing sent: "))
                 + robots.why},
            0);
        return;
    }
    m_robotsRules = robots.rules;
    // The submitted address, which goes whether the sitemaps list it or not,
    // is counted once.
    if (!PageAllowed(m_robotsRules, m_request.site.origin, m_request.site.url) && !m_urls.contains(m_request.site.url))
        ++m_counts.blocked;
    {
        // The pages robots.txt disallows are kept aside for the page list.
        const QStringList read = m_urls;
        const QList<qint64> readLastmods = m_lastmods;
        const qint64 blocked = KeepAllowedPages(m_robotsRules, m_request.site.origin, &m_urls, &m_lastmods);
        m_counts.blocked += blocked;
        if (blocked > 0 && m_config.submission.pageReportDays > 0) {
            qsizetype kept = 0;
            for (qsizetype i = 0; i < read.size(); ++i) {
                if (kept < m_urls.size() && m_urls.at(kept).constData() == read.at(i).constData()) {
                    ++kept;
                    continue;
                }
                m_blockedUrls.append(read.at(i));
                m_blockedLastmods.append(readLastmods.value(i));
            }
        }
    }
    planPages();
}

void IndexNowSending::startBackground(const QStringList &urls, const QList<qint64> &lastmods, const RobotsRules &rules)
{
    m_clock.start();
    m_background = true;
    m_keyDone = true;
    m_keyHolds = true;
    m_sitemapsDone = true;
    m_urls = urls;
    m_lastmods = lastmods;
    m_robotsRules = rules;
    KeepAllowedPages(m_robotsRules, m_request.site.origin, &m_urls, &m_lastmods);
    planPages();
}

void IndexNowSending::planPages()
{
    m_listed = m_urls.size();
    DueRule rule;
    rule.now = nowSeconds();
    rule.firstSubmissionDays = m_config.submission.firstSubmissionDays;
    rule.resendMinutes = m_config.submission.resendMinutes;
    rule.checksLeft = qMax<qint64>(0, m_config.submission.siteChecksPerDay);
    rule.completeReading = !m_background && ReadingComplete(m_sitemapCounts) && m_listed > 0;
    rule.background = m_background;
    if (!m_ledger) {
        // No record: every submission is a first one.
        PageLedger::Plan plan;
        plan.ok = true;
        plan.plan = PlanDuePages(m_lastmods, {}, rule);
        planned(plan);
        return;
    }
    // A plan that the record cannot give within the submission's time is not
    // waited for.
    const QDeadlineTimer deadline(qMax<qint64>(1, m_request.timeoutMs - elapsedMs()));
    m_turn = m_ledger->plan(m_request.site.origin, m_urls, m_lastmods, rule, deadline, this,
                            [this](const PageLedger::Plan &plan) { planned(plan); });
}

void IndexNowSending::planned(const PageLedger::Plan &answer)
{
    if (m_done)
        return;
    if (!answer.ok) {
        m_counts.recordUnread = true;
        qWarning("quillomat-service: the record of the pages of %s could not be read (sent as a first submission): %s",
                 qPrintable(m_request.site.origin), qPrintable(answer.problem));
    }
    m_plan = answer.plan;
    m_planned = true;
    m_counts.unchanged = m_plan.unchangedSinceTaken;
    m_counts.neverSent = m_plan.neverSent;
    if (!m_background)
        m_counts.since = answer.since;
    m_checksLeft = qMax<qint64>(0, qint64(m_config.submission.siteChecksPerDay) - answer.checksToday);
    // The pages the record holds that this complete reading did not list go
    // on after the listed ones: each has its row counted one more reading
    // missed; once two readings missed it, it is checked (unless it was
    // announced as moved or removed already), and a page whose check found
    // it moved or removed and that IndexNow has not taken yet goes again.
    const qsizetype unlisted = qMin(answer.unlisted.size(), answer.unlistedHistories.size());
    for (qsizetype k = 0; k < unlisted; ++k) {
        const qsizetype page = m_urls.size();
        const PageHistory &history = answer.unlistedHistories.at(k);
        m_urls.append(answer.unlisted.at(k));
        m_lastmods.append(0);
        m_unlistedHistories.append(history);
        m_plan.noted.append(page);
        const auto verdict = CheckVerdict(history.verdict);
        const bool gone = verdict == CheckVerdict::Removed || verdict == CheckVerdict::Moved;
        if (history.checkFoundChange && gone) {
            m_plan.due.append(page);
            m_takenReason.insert(page,
                                 verdict == CheckVerdict::Moved ? Wire::PageReason::Moved : Wire::PageReason::Removed);
            ++(verdict == CheckVerdict::Moved ? m_counts.moved : m_counts.removed);
        } else if (history.missed + 1 >= ReadingsMissedBeforeCheck && !gone
                   && PageAllowed(m_robotsRules, m_request.site.origin, m_urls.constLast())) {
            m_unlistedChecks.append(page);
        }
    }
    takeAddresses();

    const QString endpoint = m_endpoints.value(0);
    QString what = QStringLiteral("%1 in %2")
                       .arg(Count(m_counts.due, "address", "addresses"), Count(m_counts.batches, "POST", "POSTs"));
    if (m_config.submission.indexNowUrlsPerSubmission > 0
        && m_counts.due > m_config.submission.indexNowUrlsPerSubmission)
        what += QStringLiteral(" over submissions (one sends at most %1)")
                    .arg(QLocale::c().toString(m_config.submission.indexNowUrlsPerSubmission));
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
    if (startChecks())
        return;
    sendPlanned();
}

void IndexNowSending::takeAddresses()
{
    // The submitted address goes first, once, whether the sitemaps list it or
    // not, unless robots.txt disallows it (or the checks are the ones after
    // a reply, which announce checked pages only).
    const bool siteAllowed = !m_background && PageAllowed(m_robotsRules, m_request.site.origin, m_request.site.url);
    m_addresses = siteAllowed ? QStringList {m_request.site.url} : QStringList();
    m_planOf = siteAllowed ? QList<qsizetype> {-1} : QList<qsizetype>();
    m_addresses.reserve(m_plan.due.size() + 1);
    m_planOf.reserve(m_plan.due.size() + 1);
    for (qsizetype k = 0; k < m_plan.due.size(); ++k) {
        const QString &url = m_urls.at(m_plan.due.at(k));
        if (siteAllowed && url == m_request.site.url) {
            m_planOf[0] = k;
            continue;
        }
        m_addresses.append(url);
        m_planOf.append(k);
    }
    m_fates = QList<PageFate>(m_plan.due.size(), PageFate::Unsent);
    m_batches = IndexNowBatches(m_addresses, m_config.submission.indexNowBatchSize);
    m_counts.due = m_addresses.size();
    m_counts.batches = int(m_batches.size());
}

const PageHistory *IndexNowSending::historyOf(qsizetype page) const
{
    if (page >= m_listed)
        return page - m_listed < m_unlistedHistories.size() ? &m_unlistedHistories.at(page - m_listed) : nullptr;
    const auto kept = m_plan.kept.constFind(page);
    return kept != m_plan.kept.cend() ? &kept.value() : nullptr;
}

bool IndexNowSending::startChecks()
{
    // The due pages first (but those a check found changed already, which
    // go as they are), then the undated ones in rotation, then the ones the
    // sitemaps no longer list; the submitted address goes as it is asked
    // for, unchecked.
    QList<qsizetype> pages;
    pages.reserve(m_plan.due.size() + m_plan.checks.size() + m_unlistedChecks.size());
    for (qsizetype page : std::as_const(m_plan.due)) {
        const PageHistory *history = historyOf(page);
        if (history && history->checkFoundChange)
            m_uncheckedDue.append(page);
        else if (page < m_listed && (m_background || m_urls.at(page) != m_request.site.url))
            pages.append(page);
    }
    pages += m_plan.checks;
    pages += m_unlistedChecks;
    // No checks at all (site-checks-per-day 0): the sitemaps are taken at their word.
    if (pages.isEmpty() || m_config.submission.siteChecksPerDay <= 0) {
        m_uncheckedDue.clear();
        return false;
    }
    if (pages.size() > m_checksLeft) {
        // The day's checks are spent: the rest wait for another day.
        for (qsizetype i = m_checksLeft; i < pages.size(); ++i) {
            if (pages.at(i) < m_listed)
                m_checkReason.insert(pages.at(i), Wire::PageReason::WaitingForCheck);
        }
        m_counts.checksWaiting += pages.size() - m_checksLeft;
        pages.resize(m_checksLeft);
    }
    if (pages.isEmpty())
        return false;
    // The checks take at most half of what the POSTs have, the rest is
    // theirs; the checks after a reply leave their POSTs a minute.
    const qint64 time = m_background ? m_request.timeoutMs - qMin<qint64>(60000, m_request.timeoutMs / 4) - elapsedMs()
                                     : m_request.timeoutMs - ReadTimeoutMs(m_request.timeoutMs) / 2 - elapsedMs();
    m_checked = pages;
    QList<PageChecks::Page> asked;
    asked.reserve(pages.size());
    for (qsizetype page : std::as_const(pages)) {
        PageValidators last;
        if (const PageHistory *history = historyOf(page)) {
            last.etag = history->etag;
            last.lastModified = history->lastModified;
            last.contentHash = history->contentHash;
            last.checked = history->contentHash != 0 || !history->etag.isEmpty() || !history->lastModified.isEmpty();
        }
        asked.append({m_urls.at(page), last});
    }
    m_checks = new PageChecks(m_site, m_config.site.robotsAgent.toUtf8(), this);
    connect(m_checks, &PageChecks::finished, this, &IndexNowSending::checksDone);
    if (m_background) {
        auto *flush = new QTimer(this);
        connect(flush, &QTimer::timeout, this, &IndexNowSending::flushChecks);
        connect(m_checks, &PageChecks::finished, flush, &QTimer::stop);
        flush->start(std::chrono::milliseconds(FlushMs));
    }
    m_checks->start(asked, qMax<qint64>(0, time));
    return true;
}

void IndexNowSending::keepCheck(qsizetype page, const PageCheckOutcome &outcome, bool announce, qint64 now)
{
    KeptCheck kept;
    kept.state.checked = now;
    kept.state.verdict = CheckVerdict(quint8(outcome.verdict) + 1);
    kept.state.etag = outcome.kept.etag;
    kept.state.lastModified = outcome.kept.lastModified;
    kept.state.contentHash = outcome.kept.contentHash;
    kept.announce = announce;
    m_checkOf.insert(page, kept);
}

void IndexNowSending::settleChecks()
{
    const auto &outcomes = m_checks->outcomes();
    m_counts.checksDone = m_checks->done();
    m_counts.checksFailed = m_checks->failed();
    const qint64 now = nowSeconds();
    // The due pages that go after their check, and the undated ones whose
    // check found them changed, moved or removed; the others are not sent.
    QList<qsizetype> due = m_uncheckedDue;
    QList<qsizetype> noted = m_plan.noted;
    if (const qsizetype site = m_background ? -1 : m_urls.indexOf(m_request.site.url);
        site >= 0 && m_plan.due.contains(site))
        due.append(site);
    // A listed page the submission's time left unchecked is asked again
    // after the reply, unless the site asked for a pause.
    auto waitForCheck = [&](qsizetype page) {
        m_checkReason.insert(page, Wire::PageReason::WaitingForCheck);
        if (!m_background && !m_checks->rateLimited()) {
            m_waitingUrls.append(m_urls.at(page));
            m_waitingLastmods.append(m_lastmods.value(page));
        }
    };
    for (qsizetype page : std::as_const(m_plan.due)) {
        // Pending pages the sitemaps no longer list go as they are.
        if (page >= m_listed)
            due.append(page);
    }
    for (qsizetype c = 0; c < m_checked.size(); ++c) {
        const qsizetype page = m_checked.at(c);
        const bool listed = page < m_listed;
        const std::optional<PageCheckOutcome> &outcome = outcomes.value(c);
        if (!outcome) {
            ++m_counts.checksWaiting;
            if (listed)
                waitForCheck(page);
            continue;
        }
        const PageHistory *history = historyOf(page);
        const PageVerdict verdict = findingOf(page, *outcome);
        if (!listed && verdict != PageVerdict::Moved && verdict != PageVerdict::Removed
            && verdict != PageVerdict::Retry) {
            // Not in the sitemaps but still there: kept, not announced.
            ++m_counts.liveUnlisted;
            m_checkReason.insert(page, Wire::PageReason::NotListed);
            keepCheck(page, *outcome, false, now);
            continue;
        }
        switch (verdict) {
        case PageVerdict::Announced:
            due.append(page);
            keepCheck(page, *outcome, true, now);
            break;
        case PageVerdict::Moved:
            due.append(page);
            ++m_counts.moved;
            m_takenReason.insert(page, Wire::PageReason::Moved);
            keepCheck(page, *outcome, true, now);
            break;
        case PageVerdict::Removed:
            due.append(page);
            ++m_counts.removed;
            m_takenReason.insert(page, Wire::PageReason::Removed);
            keepCheck(page, *outcome, true, now);
            break;
        case PageVerdict::Unchanged:
            m_checkReason.insert(page, Wire::PageReason::Unchanged);
            noted.append(page);
            keepCheck(page, *outcome, false, now);
            break;
        case PageVerdict::Noindex:
            ++m_counts.noindex;
            m_checkReason.insert(page, Wire::PageReason::Noindex);
            noted.append(page);
            keepCheck(page, *outcome, false, now);
            break;
        case PageVerdict::CanonicalElsewhere:
            ++m_counts.canonical;
            m_checkReason.insert(page, Wire::PageReason::CanonicalElsewhere);
            noted.append(page);
            keepCheck(page, *outcome, false, now);
            break;
        case PageVerdict::Retry:
            // Due again next time, its row as it was but for when it was
            // checked (a page the record does not hold stays new).
            if (listed)
                waitForCheck(page);
            if (history)
                keepCheck(page, *outcome, false, now);
            break;
        }
    }
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    // A page skipped by its check keeps its lastmod in the record, so that
    // it is not due again until the lastmod moves.
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    m_plan.due = due;
    m_plan.noted = noted;
}

PageVerdict IndexNowSending::findingOf(qsizetype page, const PageCheckOutcome &outcome) const
{
    // A page found moved or removed again is announced once only, until a
    // check finds it back.
    const PageHistory *history = historyOf(page);
    const auto last = history ? CheckVerdict(history->verdict) : CheckVerdict::None;
    if ((outcome.verdict == PageVerdict::Moved && last == CheckVerdict::Moved)
        || (outcome.verdict == PageVerdict::Removed && last == CheckVerdict::Removed))
        return PageVerdict::Unchanged;
    return outcome.verdict;
}

void IndexNowSending::flushChecks()
{
    // The checks after a reply write what they found as they go, so that a
    // stop of any kind loses at most the last FlushMs of them: a page to
    // announce is written as waiting for it, the others with their verdict.
    if (!m_checks || m_done || !m_ledger || m_turn == 0)
        return;
    const auto &outcomes = m_checks->outcomes();
    const qint64 now = nowSeconds();
    QList<PageWrite> rows;
    for (qsizetype c = m_flushed.size(); c < outcomes.size(); ++c)
        m_flushed.append(false);
    for (qsizetype c = 0; c < outcomes.size(); ++c) {
        if (m_flushed.at(c) || !outcomes.at(c))
            continue;
        m_flushed[c] = true;
        const qsizetype page = m_checked.at(c);
        const PageVerdict verdict = findingOf(page, *outcomes.at(c));
        keepCheck(page, *outcomes.at(c),
                  verdict == PageVerdict::Announced || verdict == PageVerdict::Moved || verdict == PageVerdict::Removed,
                  now);
        if (const std::optional<PageWrite> row = checkRow(page))
            rows.append(*row);
    }
    if (!rows.isEmpty())
        storeRows(rows, now);
}

void IndexNowSending::checksDone()
{
    if (m_done)
        return;
    settleChecks();
    takeAddresses();
    sendPlanned();
}

std::optional<PageWrite> IndexNowSending::checkRow(qsizetype page) const
{
    // The lastmod as read (none when the site's are stamped), but for a
    // check with no usable answer: the lastmod kept, so that the page stays
    // due, and no row at all for a page the record does not hold.
    PageWrite row;
    row.page = page;
    if (m_checkOf.value(page).state.verdict != CheckVerdict::Retry) {
        row.lastmod = m_plan.stamped ? 0 : m_lastmods.value(page);
    } else if (const PageHistory *history = historyOf(page)) {
        row.lastmod = history->lastmod;
    } else {
        return std::nullopt;
    }
    return row;
}

QList<PageWrite> IndexNowSending::checkRows() const
{
    // The checked pages that are neither noted nor taken yet: those to be
    // announced (pending until IndexNow takes them), and those whose check
    // had no usable answer.
    QList<PageWrite> rows;
    for (auto it = m_checkOf.cbegin(); it != m_checkOf.cend(); ++it) {
        if (std::binary_search(m_plan.noted.cbegin(), m_plan.noted.cend(), it.key()))
            continue;
        if (const std::optional<PageWrite> row = checkRow(it.key()))
            rows.append(*row);
    }
    std::sort(rows.begin(), rows.end(), [](const PageWrite &a, const PageWrite &b) { return a.page < b.page; });
    return rows;
}

QList<PageCheckState> IndexNowSending::attachChecks(QList<PageWrite> *rows) const
{
    QList<PageCheckState> states;
    for (PageWrite &row : *rows) {
        row.unlisted = row.page >= m_listed;
        const auto kept = m_checkOf.constFind(row.page);
        if (kept == m_checkOf.cend())
            continue;
        PageCheckState state = kept->state;
        state.pending = kept->announce && row.accepted == 0 && row.refused == 0;
        row.check = qint32(states.size());
        states.append(state);
    }
    return states;
}

void IndexNowSending::sendPlanned()
{
    if (m_addresses.isEmpty()) {
        // Nothing to announce: what was read and checked is recorded.
        storeNoted(false);
        if (m_background) {
            finish({EngineStatus::Received, QStringLiteral("nothing to announce")}, 0);
            return;
        }
        finish({EngineStatus::Failed,
                QStringLiteral("nothing sent: robots.txt disallows the submitted address and every page due")},
               0);
        return;
    }
    takeRoom();
}

void IndexNowSending::takeRoom()
{
    const qint64 due = m_addresses.size();
    qint64 wanted = due;
    QString capWords;
    const int perSubmission = m_config.submission.indexNowUrlsPerSubmission;
    if (perSubmission > 0 && wanted > perSubmission) {
        wanted = perSubmission;
        capWords = QStringLiteral("one submission sends at most %1; they go with the next submission")
                       .arg(Count(perSubmission, "address", "addresses"));
    }
    TrafficCaps caps;
    caps.perSiteDay = m_config.submission.indexNowUrlsPerSiteDay;
    caps.perNetworkDay = m_config.submission.indexNowUrlsPerNetworkDay;
    caps.serviceHour = m_config.submission.indexNowUrlsPerHour;
    if (!m_limits || (caps.perSiteDay <= 0 && caps.perNetworkDay <= 0 && caps.serviceHour <= 0)) {
        roomTaken(wanted, capWords, {});
        return;
    }
    const QPointer<IndexNowSending> self(this);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs;
    m_limits->takeAddresses(
        m_request.site.origin, m_clientNetwork, wanted, caps, nowMs,
        [self, caps, wanted, capWords](const TrafficGrant &grant) {
            if (!self || self->m_done)
                return;
            if (!grant.available) {
                self->finish(
                    {EngineStatus::Failed, QStringLiteral("nothing sent: the shared limits cannot be reached")}, 0);
                return;
            }
            if (grant.granted >= wanted || grant.cap == TrafficCap::None) {
                self->roomTaken(qMin(wanted, grant.granted), capWords, {});
                return;
            }
            const QDateTime from = QDateTime::fromMSecsSinceEpoch(grant.moreFromMs, Qt::UTC)
                                       .addMSecs(-self->m_clockOffsetMs);
            QString words;
            switch (grant.cap) {
            case TrafficCap::Site:
                words = QStringLiteral("the service sends at most %1 of one site a day")
                            .arg(Count(caps.perSiteDay, "address", "addresses"));
                break;
            case TrafficCap::Network:
                words = QStringLiteral("the service sends at most %1 a day for the clients of one network")
                            .arg(Count(caps.perNetworkDay, "address", "addresses"));
                break;
            case TrafficCap::Service:
                words = QStringLiteral("the service sends at most %1 an hour for all sites")
                            .arg(Count(caps.serviceHour, "address", "addresses"));
                break;
            case TrafficCap::None: break;
            }
            self->roomTaken(grant.granted, words + QStringLiteral("; they go from ") + UtcText(from), from);
        });
}

void IndexNowSending::roomTaken(qint64 granted, const QString &capWords, const QDateTime &moreFrom)
{
    const qint64 due = m_addresses.size();
    if (granted < due) {
        // What is over the cap stays due (its fate stays Unsent) and goes first next time.
        m_counts.overCap = due - granted;
        m_counts.overCapReason = capWords;
        if (moreFrom.isValid())
            m_counts.retryAfter = moreFrom;
        m_addresses.resize(granted);
        m_planOf.resize(granted);
    }
    if (m_addresses.isEmpty()) {
        finish({EngineStatus::RateLimited,
                QStringLiteral("nothing sent: %1 due, %2").arg(Count(due, "address is", "addresses are"), capWords)},
               0);
        return;
    }
    m_batches = IndexNowBatches(m_addresses, m_config.submission.indexNowBatchSize);
    m_counts.batches = int(m_batches.size());
    storeNoted();
}

void IndexNowSending::storeNoted(bool thenSend)
{
    // The rows of the pages read and not sent (first seen, or with another
    // lastmod than the record kept) and of the pages checked are written
    // before the first POST: a stop at any later moment then leaves them in
    // the record, and the next submission does not take them for new, nor
    // checks them again for nothing.
    const qint64 now = nowSeconds();
    QList<PageWrite> noted;
    if (m_ledger && m_turn != 0) {
        noted = PageWrites(m_plan, m_fates, m_lastmods, now);
        noted += checkRows();
    }
    if (noted.isEmpty()) {
        if (thenSend)
            sendBatch();
        return;
    }
    m_waitingForStores = thenSend;
    storeRows(noted, now);
}

void IndexNowSending::storeRows(QList<PageWrite> rows, qint64 now)
{
    ++m_storesPending;
    const QList<PageCheckState> checks = attachChecks(&rows);
    m_ledger->store(m_turn, rows, checks, now, this, [this](bool ok, const QString &problem) {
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
        // The lastmod as read, a date in the future too: kept as it is, it is
        // no change until it moves.
        rows.append({page, m_plan.stamped ? 0 : m_lastmods.value(page), fate == PageFate::Accepted ? now : 0,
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
        // A first POST whose turn comes after the time limit never goes.
        m_noTurn = delay == SharedLimits::NoRoom;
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
        // The time shown is the end of the hold actually kept: a Retry-After
        // beyond max-backoff-seconds is cut to it, as the outbound client's is.
        const qint64 ms = qBound<qint64>(0, waitMs ? *waitMs : qint64(m_config.outbound.backoffSeconds) * 1000,
                                         qint64(m_config.outbound.maxBackoffSeconds) * 1000);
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
    const qsizetype first = qsizetype(m_batch) * qBound(1, m_config.submission.indexNowBatchSize, IndexNowMaxBatch);
    for (qsizetype a = first; a < first + batch.size(); ++a) {
        const qsizetype k = m_planOf.at(a);
        if (k >= 0)
            m_fates[k] = fate;
        else
            m_siteFate = fate;
    }
    if (m_batchWords.size() <= m_batch)
        m_batchWords.resize(m_batch + 1);
    // A refusal is named by the endpoint's status: its HTTP status, or "rate".
    QByteArray word = verdict.status;
    if (fate == PageFate::Refused
        || (fate == PageFate::Unsent && verdict.status != EngineStatus::RateLimited && httpStatus > 0))
        word = QByteArray::number(httpStatus);
    m_batchWords[m_batch] = {word, verdict.answer};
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
        // Addresses held back by a traffic cap: the engines read "rate", with when they go.
        outcome.status = m_counts.overCap > 0 ? EngineStatus::RateLimited
            : m_anyPending                    ? EngineStatus::KeyPending
                                              : EngineStatus::Received;
    } else {
        outcome.status = m_firstFailure.status;
        httpStatus = m_firstFailureStatus;
    }
    if (m_counts.overCap > 0)
        m_said.append(QStringLiteral("%1 more due and not sent: %2")
                          .arg(Count(m_counts.overCap, "address", "addresses"), m_counts.overCapReason));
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
    if (m_sitemapCounts.memoryShort)
        m_verdict.answer += (m_verdict.answer.isEmpty() ? QString() : QStringLiteral("; ")) + BusyReason();
    m_httpStatus = httpStatus;
    m_counts.dropped = m_sitemapCounts.offSite + m_sitemapCounts.duplicate + m_sitemapCounts.overBound + m_refused
        + m_counts.blocked;
    m_counts.droppedReason = MainDropReason(m_sitemapCounts, m_refused, m_counts.blocked);
    // Everything stored is queued by now: the site's next submission may
    // plan once it is written.
    releaseTurn();
    // The room the pages took in the service's reading memory is given back.
    delete m_reading;
    m_reading = nullptr;
    if (keepOutcomes())
        return;
    Q_EMIT finished();
}

PageOutcomes IndexNowSending::outcomes() const
{
    PageOutcomes list;
    list.site = m_request.site.origin;
    list.decided = nowSeconds();
    list.expires = list.decided + qint64(m_config.submission.pageReportDays) * 86400;
    QHash<QByteArray, quint16> kindIndex;
    auto kindOf = [&](const QByteArray &outcome, const QByteArray &reason, const QString &detail) -> quint16 {
        const QByteArray key = outcome + '\n' + reason + '\n' + detail.toUtf8();
        const auto found = kindIndex.constFind(key);
        if (found != kindIndex.constEnd())
            return *found;
        // Kinds are few (an answer per batch at most); past the index's range
        // the last one stands for the rest.
        if (list.kinds.size() >= 65535)
            return quint16(list.kinds.size() - 1);
        list.kinds.append({outcome, reason, detail});
        return kindIndex[key] = quint16(list.kinds.size() - 1);
    };
    const qsizetype batchSize = qBound(1, m_config.submission.indexNowBatchSize, IndexNowMaxBatch);
    // A page announced: taken, or refused with the endpoint's word; a page
    // due whose POST did not go says why.
    auto announced = [&](PageFate fate, qsizetype address, bool isNew, const QByteArray &takenReason) -> quint16 {
        if (fate == PageFate::Accepted)
            return kindOf(Wire::PageOutcome::Taken,
                          !takenReason.isEmpty() ? takenReason
                              : isNew            ? Wire::PageReason::New
                                                 : Wire::PageReason::Changed,
                          {});
        if (address < 0)
            return kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::OverCap, m_counts.overCapReason);
        const qsizetype batch = address / batchSize;
        if (fate == PageFate::Refused || (batch < m_batchWords.size() && !m_batchWords.at(batch).first.isEmpty())) {
            const auto &words = m_batchWords.at(batch);
            return kindOf(Wire::PageOutcome::Refused, words.first, words.second);
        }
        // Not sent at all: a dry run, the key file, or an earlier POST that failed.
        return kindOf(Wire::PageOutcome::NotSent, m_verdict.status, m_verdict.answer);
    };
    const qsizetype pages = m_urls.size();
    QList<qint32> dueOf(pages, -1);
    for (qsizetype k = 0; k < m_plan.due.size(); ++k)
        dueOf[m_plan.due.at(k)] = qint32(k);
    QList<qint32> addressOf(m_plan.due.size(), -1);
    for (qsizetype a = 0; a < m_planOf.size(); ++a) {
        if (m_planOf.at(a) >= 0)
            addressOf[m_planOf.at(a)] = qint32(a);
    }
    QList<bool> checked(pages, false);
    for (qsizetype page : m_plan.checks)
        checked[page] = true;
    // The submitted address went alone (listed or not) when it heads the
    // addresses without a place in the plan.
    const bool siteAlone = !m_planOf.isEmpty() && m_planOf.constFirst() < 0;
    const qsizetype rows = pages + m_blockedUrls.size() + (siteAlone ? 1 : 0);
    list.urls.reserve(rows);
    list.lastmods.reserve(rows);
    list.kindOf.reserve(rows);
    if (siteAlone) {
        list.urls.append(m_request.site.url);
        list.lastmods.append(0);
        list.kindOf.append(announced(m_siteFate, 0, m_plan.firstSubmission, {}));
    }
    const QString older = QStringLiteral("a first submission sends the pages changed within %1 days")
                              .arg(m_config.submission.firstSubmissionDays);
    for (qsizetype i = 0; i < pages; ++i) {
        const QString &url = m_urls.at(i);
        if (siteAlone && url == m_request.site.url)
            continue;
        // Of the pages the sitemaps no longer list, those checked or announced.
        if (i >= m_listed && dueOf.at(i) < 0 && !m_checkReason.contains(i))
            continue;
        const qint64 lastmod = m_plan.stamped ? 0 : m_lastmods.value(i);
        quint16 kind;
        if (const qint32 k = dueOf.at(i); k >= 0) {
            kind = announced(m_fates.value(k), addressOf.at(k), m_plan.firstSubmission, m_takenReason.value(i));
        } else if (const auto reason = m_checkReason.constFind(i); reason != m_checkReason.cend()) {
            kind = kindOf(Wire::PageOutcome::NotSent, reason.value(), {});
        } else if (checked.at(i)) {
            kind = kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::WaitingForCheck, {});
        } else if (lastmod <= 0) {
            kind = kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::Undated,
                          m_plan.stamped ? QStringLiteral("the sitemaps' lastmods are all stamped by the build")
                                         : QString());
        } else if (m_plan.firstSubmission) {
            kind = kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::Older, older);
        } else {
            kind = kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::Unchanged, {});
        }
        list.urls.append(url);
        list.lastmods.append(m_lastmods.value(i));
        list.kindOf.append(kind);
    }
    for (qsizetype i = 0; i < m_blockedUrls.size(); ++i) {
        list.urls.append(m_blockedUrls.at(i));
        list.lastmods.append(m_blockedLastmods.value(i));
        list.kindOf.append(kindOf(Wire::PageOutcome::NotSent, Wire::PageReason::Robots, {}));
    }
    return list;
}

bool IndexNowSending::keepOutcomes()
{
    if (!m_ledger || !m_planned || m_background || m_config.submission.pageReportDays <= 0)
        return false;
    PageOutcomes list = outcomes();
    const QByteArray token = NewPageListToken();
    list.tokenHash = PageListTokenHash(token);
    const QPointer<IndexNowSending> self(this);
    const bool kept = m_ledger->keepOutcomes(list, this, [self, token](bool ok, const QString &problem) {
        if (!ok)
            qWarning("quillomat-service: the page list of %s could not be kept: %s",
                     qPrintable(self ? self->m_request.site.origin : QString()), qPrintable(problem));
        if (!self || !self->m_keeping)
            return;
        self->m_keeping = false;
        // The token goes to the submitter once the list answers.
        if (ok)
            self->m_counts.pageListToken = token;
        Q_EMIT self->finished();
    });
    if (!kept)
        return false;
    m_pendingToken = token;
    if (m_stopping) {
        // The time is up: the reply goes now, with the token of the list
        // that answers once its rows are in, a moment later.
        m_counts.pageListToken = token;
        return false;
    }
    m_keeping = true;
    return true;
}

void IndexNowSending::stop()
{
    if (m_done) {
        // The time is up while the page list is written: the reply goes
        // without its token.
        if (m_keeping) {
            m_keeping = false;
            m_counts.pageListToken = m_pendingToken;
            Q_EMIT finished();
        }
        return;
    }
    if (m_keyTicket) {
        m_site.cancel(m_keyTicket);
        m_keyTicket = 0;
    }
    if (m_checks && !m_checks->isDone()) {
        // The checks made so far are kept: their pages' rows say what they
        // found, and those to announce wait in the record for the next
        // submission.
        m_checks->stop();
        settleChecks();
        takeAddresses();
        storeNoted(false);
    }
    delete m_reading;
    m_reading = nullptr;
    if (m_robots)
        m_robots->cancel();
    // From here on the outcome is given at once, whatever is still written.
    m_stopping = true;
    if (m_finishWaiting) {
        // Every POST has its answer; the rows are still being written.
        finish(m_waitingVerdict, m_waitingStatus);
        return;
    }
    m_waitingForStores = false;
    if (m_background && !m_sentAny) {
        finish({EngineStatus::TimedOut,
                QStringLiteral("stopped before the first POST; what was checked waits in the record")},
               0);
        return;
    }
    const QString noAnswer = QStringLiteral("no answer within %1 ms").arg(m_request.timeoutMs);
    if (!m_sentAny || (m_noTurn && m_batch == 0 && m_endpoint == 0)) {
        // Nothing went to IndexNow: the engines read so, not that it may have arrived.
        finish({EngineStatus::TimedOut,
                QStringLiteral("nothing sent: the time limit of %1 ms ran out %2")
                    .arg(m_request.timeoutMs)
                    .arg(m_keyDone && m_sitemapsDone ? QStringLiteral("before the first POST could go")
                                                     : QStringLiteral("while the site was still being read"))},
               0);
        return;
    }
    // The batch on its way has no answer: it stays due with the rest.
    batchSettled(PageFate::Unsent, {EngineStatus::TimedOut, noAnswer}, 0);
}
