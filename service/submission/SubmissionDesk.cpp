#include "SubmissionDesk.h"

#include "Pages.h"
#include "TrafficCaps.h"

#include <QPointer>

SubmissionDesk::SubmissionDesk(const SubmissionConfig &config, OutboundClient &outbound, SiteFetcher &site,
                               SharedLimits *limits, PageLedger *ledger, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_outbound(outbound)
    , m_site(site)
    , m_limits(limits)
    , m_ledger(ledger)
    , m_background(m_config, outbound, site, limits, ledger)
{
}

SubmissionDesk::~SubmissionDesk()
{
    // The running jobs and those waiting for their admission (whose answer
    // then finds them gone) go while the desk's members are still there.
    m_jobs.clear();
    qDeleteAll(findChildren<SubmissionJob *>(Qt::FindDirectChildrenOnly));
}

void SubmissionDesk::submit(const QString &client, const QByteArray &query, Done done)
{
    // Every submission counts against the client's limit, refused ones too;
    // the reading of the query is linear and bounded by the request line.
    const SubmissionDecode decoded = DecodeSubmission(query, m_config);
    SubmissionJob *job = nullptr;
    if (decoded.ok) {
        job = new SubmissionJob(decoded.request, m_config, m_outbound, m_site, this);
        job->setLimits(m_limits);
        job->setPageLedger(m_ledger);
        job->setClockOffsetMs(m_clockOffset);
        job->setClientNetwork(TrafficNetworkKey(client));
    }
    // The reply waits for the admission and the engines; nothing more is read
    // from the connection meanwhile, and it is closed after the reply.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QStringList origins = job && m_limits->pacesEngines() ? job->origins() : QStringList();
    const QPointer<SubmissionDesk> self(this);
    const QPointer<SubmissionJob> jobGuard(job);
    ++m_admitting;
    m_limits->admit(client, origins, decoded.ok ? decoded.request.timeoutMs : 0,
                    [self, jobGuard, client, started, decoded, done](const SharedLimits::Admission &admission) {
                        if (!self)
                            return;
                        --self->m_admitting;
                        self->admitted(admission, decoded, jobGuard.data(), client, started, done);
                    });
}

void SubmissionDesk::admitted(const SharedLimits::Admission &admission, const SubmissionDecode &decoded,
                              SubmissionJob *job, const QString &client, const QDateTime &started, const Done &done)
{
    SubmissionOutcome outcome;
    outcome.started = started;
    outcome.client = client;
    outcome.site = decoded.ok ? decoded.request.site.url : decoded.givenUrl;
    outcome.email = decoded.ok ? decoded.request.email : decoded.givenEmail;
    outcome.timeoutMs = decoded.request.timeoutMs;
    if (!admission.available) {
        outcome.status = 503;
        outcome.page = ErrorPage(QStringLiteral("Service unavailable"),
                                 QStringLiteral("The service cannot check the engines' limits right now, so nothing "
                                                "was sent. Please try again in a minute."));
        outcome.retryAfter = "60";
        outcome.outcomeText = QStringLiteral("unavailable: the shared limits cannot be reached");
    } else if (!admission.allowed) {
        const qint64 seconds = qMax<qint64>(1, (admission.retryAfterMs + 999) / 1000);
        outcome.status = 429;
        outcome.page = ErrorPage(QStringLiteral("Too many submissions"),
                                 QStringLiteral("This address may make %1 submissions a minute. Please try again in "
                                                "%2 seconds.")
                                     .arg(m_config.limits.submissionsPerMinute)
                                     .arg(seconds));
        outcome.retryAfter = QByteArray::number(seconds);
        outcome.outcomeText = QStringLiteral("rate-limited");
    } else if (!decoded.ok) {
        outcome.status = 400;
        outcome.page = ErrorPage(QStringLiteral("The submission cannot be made"), decoded.problem);
        outcome.outcomeText = QStringLiteral("refused: ") + decoded.problem;
        outcome.timeoutMs = 0;
    } else if (job) {
        m_jobs.insert(job);
        connect(job, &SubmissionJob::finished, this, [this, job, done, outcome]() mutable {
            outcome.status = 200;
            outcome.page = SubmissionPage(*job);
            outcome.site = job->request().site.url;
            outcome.email = job->request().email;
            outcome.timeoutMs = job->request().timeoutMs;
            outcome.outcomeText = job->request().dryRun ? QStringLiteral("dry run") : QStringLiteral("submitted");
            outcome.results = job->results();
            outcome.refused = false;
            outcome.host = job->request().site.host;
            outcome.elapsedMs = job->elapsedMs();
            outcome.pageCounts = job->pageCounts();
            m_jobs.remove(job);
            if (!job->request().dryRun && job->indexNow())
                m_background.start(*job->indexNow(), job->request(), job->clientNetwork());
            job->deleteLater();
            done(outcome);
            finishedOne();
        });
        // The checks after the site's last reply end here, keeping what they
        // found, so that this submission (a dry run too) plans on it.
        m_background.stop(job->request().site.origin);
        job->start(admission.delaysMs);
        return;
    } else {
        // The job went before its admission came: nothing to answer.
        finishedOne();
        return;
    }
    delete job;
    done(outcome);
    finishedOne();
}

void SubmissionDesk::finishedOne()
{
    if (running() == 0)
        Q_EMIT idle();
}
