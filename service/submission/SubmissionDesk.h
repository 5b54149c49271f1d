#pragma once

#include "BackgroundChecks.h"
#include "SharedLimits.h"
#include "SubmissionJob.h"
#include "SubmissionQuery.h"
#include "SubmissionSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class OutboundClient;
class PageLedger;
class SiteFetcher;

// How one submission ended: the reply for the client, what goes into the
// record and, when it was sent, the figures of its line in the log.
struct SubmissionOutcome
{
    // The reply.
    int status = 200;
    QByteArray page;
    QByteArray retryAfter; // seconds, for a 429 or 503

    // The record's entry.
    QDateTime started; // UTC
    QString client;
    QString site;
    QString email;
    QString outcomeText; // "submitted", "dry run", "refused: <why>", "rate-limited", "unavailable: ..."
    int timeoutMs = 0;
    QList<EngineResult> results;

    // A refusal counts against the client's share of the record; a
    // submission that was sent has its line in the service's log.
    bool refused = true;
    QString host;
    qint64 elapsedMs = 0;
    SitePageCounts pageCounts;
};

// The desk a submission query is handed to: the query is read, the client's
// rate and the engines' pace are asked (admission), the job sends to the
// engines, and the page tells what happened. Every query ends in one
// SubmissionOutcome, refused ones too (they count against the client's rate
// as well); the reading of the query is linear and bounded by the request
// line. Everything runs on the thread's event loop.
class SubmissionDesk : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const SubmissionOutcome &outcome)>;

    // The limits, the engines' and the site's clients and the ledger (may be
    // null) must outlive the desk.
    SubmissionDesk(const SubmissionConfig &config, OutboundClient &outbound, SiteFetcher &site, SharedLimits *limits,
                   PageLedger *ledger, QObject *parent = nullptr);
    ~SubmissionDesk() override;

    // Takes the query of the client (the key it is counted under); done
    // follows once, unless the desk goes first.
    void submit(const QString &client, const QByteArray &query, Done done);

    // Submissions sending or waiting for their admission.
    int running() const { return int(m_jobs.size()) + m_admitting; }

    // Milliseconds of the clock the site's pages are judged by (tests move it on).
    void setClockOffsetMs(qint64 offset)
    {
        m_clockOffset = offset;
        m_background.setClockOffsetMs(offset);
    }
    // The checks after the submissions' replies.
    BackgroundChecks &background() { return m_background; }

Q_SIGNALS:
    void idle(); // the last running submission has finished (after its done)

private:
    void admitted(const SharedLimits::Admission &admission, const SubmissionDecode &decoded, SubmissionJob *job,
                  const QString &client, const QDateTime &started, const Done &done);
    void finishedOne();

    const SubmissionConfig m_config;
    OutboundClient &m_outbound;
    SiteFetcher &m_site;
    SharedLimits *m_limits;
    PageLedger *m_ledger;
    qint64 m_clockOffset = 0;
    QSet<SubmissionJob *> m_jobs;
    int m_admitting = 0;
    // Last: its runs stop (and record what they checked) before the rest goes.
    BackgroundChecks m_background;
};
