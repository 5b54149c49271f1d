#pragma once

#include "IndexNowSending.h"
#include "RobotsRules.h"
#include "SubmissionQuery.h"
#include "SubmissionSettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class OutboundClient;
class PageLedger;
class SharedLimits;
class SiteFetcher;

// The checks a submission had no time for, made after its reply: one run
// per site at a time (an IndexNowSending of the pages left waiting, which
// takes the site's turn in the record, checks them at the owner's pace,
// announces those that changed, moved or went in POSTs of their own and
// records every outcome), for at most background-check-minutes, at most
// background-check-sites sites at once, and only while the pages fit in the
// service's reading memory. A run ends early, keeping what it checked (a
// page to announce waits in the record for the next submission), when the
// site is submitted again or the service stops. Everything runs on the
// thread's event loop.
class BackgroundChecks : public QObject
{
    Q_OBJECT

public:
    // The engines' and the site's clients, the limits and the ledger (may be
    // null: then nothing runs) must outlive this.
    BackgroundChecks(const SubmissionConfig &config, OutboundClient &outbound, SiteFetcher &site, SharedLimits *limits,
                     PageLedger *ledger, QObject *parent = nullptr);
    // Stops every run: what each checked is recorded.
    ~BackgroundChecks() override;

    // Goes on with the checks of a submission of request's site that waited
    // for lack of time; false when none runs (no pages, a run of the site
    // already going, no room, or the checks after the reply are off).
    bool start(const IndexNowSending &submitted, const SubmissionRequest &request, const QString &network);
    // The site is submitted again: its run stops, keeping what it checked.
    void stop(const QString &origin);
    bool running(const QString &origin) const { return m_runs.contains(origin); }
    int runs() const { return int(m_runs.size()); }

    // Milliseconds of the clock the pages are judged by (tests move it on).
    void setClockOffsetMs(qint64 offset) { m_clockOffsetMs = offset; }

Q_SIGNALS:
    // A run is over (after its rows were handed to the record).
    void finished(const QString &origin, const SitePageCounts &counts);

private:
    struct Run;
    void end(const QString &origin);

    const SubmissionConfig &m_config;
    OutboundClient &m_outbound;
    SiteFetcher &m_site;
    SharedLimits *m_limits;
    PageLedger *m_ledger;
    qint64 m_clockOffsetMs = 0;
    QHash<QString, Run *> m_runs;
};
