/*
 * Asks the pages of a list in order, a few at a time, and keeps an outcome for each that answered.
 * start() calls next(), which fills the free slots with streamed fetches; each answer goes to
 * checked(), which stores the outcome and calls next() again, until nothing runs and end() emits
 * finished(). m_running holds the fetches on their way, and m_done silences whatever comes after
 * the end. An object serves one start(), as m_next, m_done and the counters are not reset.
 */
#include "PageChecks.h"

#include "SiteFetcher.h"

#include <QPointer>

#include <memory>

PageChecks::PageChecks(SiteFetcher &site, const QByteArray &robotsAgent, QObject *parent)
    : QObject(parent)
    , m_site(site)
    , m_robotsAgent(robotsAgent.isEmpty() ? QByteArray("*") : robotsAgent)
{
}

PageChecks::~PageChecks()
{
    for (quint64 ticket : std::as_const(m_running))
        m_site.cancel(ticket);
}

void PageChecks::start(const QList<Page> &pages, qint64 timeMs)
{
    m_pages = pages;
    m_outcomes = QList<std::optional<PageCheckOutcome>>(pages.size());
    m_timeMs = timeMs;
    m_clock.start();
    // With no pages, or less than 50 ms to spend, finished() is emitted from within this call, so
    // connect to it before start().
    next();
}

void PageChecks::stop()
{
    for (quint64 ticket : std::as_const(m_running))
        m_site.cancel(ticket);
    m_running.clear();
    // Keeps finished() from being emitted later: next(), end() and the answer callback all test
    // it.
    m_done = true;
}

void PageChecks::next()
{
    while (!m_done && !m_rateLimited && m_running.size() < m_parallel && m_next < m_pages.size()) {
        const qint64 left = m_timeMs - m_clock.elapsed();
        // A check that cannot have its answer in the time left is not begun.
        if (left < 50)
            break;
        const qsizetype page = m_next++;
        const Page &asked = m_pages.at(page);
        SiteFetchOptions options;
        options.pageCheck = true;
        options.maxBytes = PageCheckMaxBytes;
        options.timeoutMs = int(qMin<qint64>(CheckTimeoutMs, left));
        for (const auto &field : PageCheckConditionalFields(asked.last)) {
            if (field.first.compare("If-None-Match", Qt::CaseInsensitive) == 0)
                options.ifNoneMatch = field.second;
            else if (field.first.compare("If-Modified-Since", Qt::CaseInsensitive) == 0)
                options.ifModifiedSince = field.second;
        }
        // The head is read as it comes, and the read stops at its end.
        auto read = std::make_shared<QByteArray>();
        const QPointer<PageChecks> self(this);
        auto chunks = [read](const SiteAnswer &, const char *data, qsizetype size) {
            // "</head>" has 7 bytes, so going back 6 finds one split between two chunks without
            // scanning the whole head again.
            const qsizetype from = qMax<qsizetype>(0, read->size() - 6);
            read->append(data, qMin(size, PageCheckMaxBytes - read->size()));
            const qsizetype end = PageHeadEnd(*read, from);
            if (end >= 0) {
                read->truncate(end);
                return false;
            }
            return read->size() < PageCheckMaxBytes;
        };
        auto done = [self, page, read](const SiteAnswer &site) {
            if (!self || self->m_done)
                return;
            PageCheckAnswer answer;
            // The status counts only when the body came whole or was cut for its size; with
            // another problem it is 0, which marks the answer failed below.
            answer.status = site.problem == SiteProblem::None || site.problem == SiteProblem::TooLarge ? site.httpStatus
                                                                                                       : 0;
            // A head read to its end or to the bound is whole enough; an
            // answer cut short otherwise is not.
            answer.failed = answer.status == 0
                || (site.problem == SiteProblem::TooLarge && read->size() < PageCheckMaxBytes);
            answer.fields = site.fields;
            answer.body = *read;
            self->checked(page, answer);
        };
        m_running.insert(page, m_site.fetchStream(QUrl(asked.url), options, chunks, done));
    }
    if (m_running.isEmpty())
        end();
}

void PageChecks::checked(qsizetype page, const PageCheckAnswer &answer)
{
    // Taken out first, so that next() finds the slot free.
    m_running.remove(page);
    const PageCheckOutcome outcome = CheckPage(QUrl(m_pages.at(page).url), answer, m_pages.at(page).last,
                                               m_robotsAgent);
    m_outcomes[page] = outcome;
    ++m_checked;
    if (outcome.verdict == PageVerdict::Retry)
        ++m_failed;
    if (outcome.endsSiteChecks && !m_rateLimited) {
        // The site asks for a pause: the checks on their way are left, and
        // their pages with the rest.
        m_rateLimited = true;
        for (quint64 ticket : std::as_const(m_running))
            m_site.cancel(ticket);
        // Emptied so that next() below starts nothing and ends the checks; the cancelled pages
        // keep an empty outcome.
        m_running.clear();
    }
    next();
}

void PageChecks::end()
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT finished();
}
