#pragma once

#include "PageCheck.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class SiteFetcher;

// The checks of a submission's pages on one site: each page is asked once
// with a GET through the site reader (its validators from the last check,
// no redirect followed, the body read at most to </head> or
// PageCheckMaxBytes), a few at a time and at the site reader's pace, until
// every page is checked, the time given is up, or the site answers 429.
// Only small bookkeeping runs on the event loop: a page's verdict is the
// scan of at most PageCheckMaxBytes.
class PageChecks : public QObject
{
    Q_OBJECT

public:
    struct Page
    {
        QString url;
        PageValidators last;
    };

    PageChecks(SiteFetcher &site, const QByteArray &robotsAgent, QObject *parent = nullptr);
    ~PageChecks() override;

    // Checks at once at most this many pages (default 2).
    void setParallel(int parallel) { m_parallel = qMax(1, parallel); }
    // Starts the checks of pages, in order, within timeMs; finished() comes
    // once each page is checked or left (or at once when there are none).
    void start(const QList<Page> &pages, qint64 timeMs);
    // The time is up: the checks on their way are dropped, their pages left
    // unchecked; finished() is not emitted.
    void stop();

    bool isDone() const { return m_done; }
    // Per page: its check's outcome, or nothing when it was not checked
    // (no time, or the checks of the site ended with a 429).
    const QList<std::optional<PageCheckOutcome>> &outcomes() const { return m_outcomes; }
    qint64 done() const { return m_checked; }
    qint64 failed() const { return m_failed; }
    bool rateLimited() const { return m_rateLimited; }

    // The most time one check may take.
    static constexpr int CheckTimeoutMs = 10000;

Q_SIGNALS:
    void finished();

private:
    void next();
    void checked(qsizetype page, const PageCheckAnswer &answer);
    void end();

    SiteFetcher &m_site;
    QByteArray m_robotsAgent;
    int m_parallel = 2;
    QList<Page> m_pages;
    QList<std::optional<PageCheckOutcome>> m_outcomes;
    QHash<qsizetype, quint64> m_running; // page -> the ticket of its check on its way
    qsizetype m_next = 0;
    qint64 m_timeMs = 0;
    QElapsedTimer m_clock;
    qint64 m_checked = 0;
    qint64 m_failed = 0;
    bool m_rateLimited = false;
    bool m_done = false;
};
