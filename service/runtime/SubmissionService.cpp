#include "SubmissionService.h"

#include "PageListServing.h"
#include "PageRecord.h"
#include "Pages.h"
#include "ServiceRuntime.h"
#include "SiteKey.h"
#include "SubmissionQuery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <cstdio>
#include <utility>

namespace {

QString HeadingOf(int status)
{
    switch (status) {
    case 408: return QStringLiteral("Request timeout");
    case 414: return QStringLiteral("Request line too long");
    case 431: return QStringLiteral("Header too large");
    case 505: return QStringLiteral("HTTP version not supported");
    default: return QStringLiteral("Bad request");
    }
}

// The record's writer and the sites' pages beside it, when there is a record.
std::unique_ptr<RecordWriter> WriterFor(SubmissionRecord *log, const RecordSettings &settings)
{
    if (!log || !log->isOpen())
        return nullptr;
    RecordWriter::Settings record;
    record.target = log->target();
    record.checkIntervalMs = settings.databaseCheckMs;
    return std::make_unique<RecordWriter>(record);
}

std::unique_ptr<PageRecord> PagesFor(SubmissionRecord *log, const RecordSettings &settings, int pageReportDays)
{
    if (!log || !log->isOpen())
        return nullptr;
    return std::make_unique<PageRecord>(
        PageRecord::Settings {log->target(), settings.pageRetentionDays, settings.stopSeconds, pageReportDays});
}

} // namespace

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionRecord *log, QObject *parent)
    : SubmissionService(config, log, nullptr, parent)
{
}

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionRecord *log, SharedLimits *limits,
                                     QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_writer(WriterFor(log, config.record))
    , m_pages(PagesFor(log, config.record, config.submission.pageReportDays))
    , m_localLimits(limits ? nullptr
                           : std::make_unique<LocalLimits>(config.limits.submissionsPerMinute,
                                                           config.limits.networkSubmissionsPerMinute()))
    , m_limits(limits ? limits : m_localLimits.get())
    // Every submission ends by its own time limit; no request outlives the
    // longest. When the shared limits pace the engines, the client does not
    // pace them again.
    , m_outbound(config.outbound.clientLimits(config.submission.maxTimeoutMs, m_limits->pacesEngines()))
    , m_site(SiteFetcherSettings(config.site, config.submission.maxTimeoutMs))
    , m_batcher(m_writer.get(), config.record.refusalRecordsPerMinute)
    , m_updatePage(UpdatePage(config))
    , m_logSink([](const QByteArray &line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    })
    , m_desk(config, m_outbound, m_site, m_limits, m_pages.get())
    , m_listeners([this](int descriptor) { m_gate.accept(descriptor); })
    , m_gate(config.http, config.outbound.maxOutboundRequests + config.site.maxSiteReads, ErrorPage)
{
    m_clock.start();
    // Each stage hands the request to the next: listeners -> gate -> routes.
    connect(&m_gate, &ConnectionGate::acceptingChanged, &m_listeners, &Listeners::setAccepting);
    connect(&m_gate, &ConnectionGate::requestReady, this, &SubmissionService::handleRequest);
    connect(&m_desk, &SubmissionDesk::idle, this, &SubmissionService::idle);
    if (m_writer) {
        connect(m_writer.get(), &RecordWriter::written, this, [this](int entries) {
            for (int i = 0; i < entries; ++i)
                Q_EMIT submissionRecorded();
        });
        connect(m_pages.get(), &PageRecord::stored, this, [this](bool ok, const QString &problem) {
            if (!ok)
                qWarning("quillomat-service: the pages IndexNow took could not be recorded: %s", qPrintable(problem));
            Q_EMIT sitePagesStored();
        });
    }
    // A 429 holds the engine back for every instance that shares the limits.
    connect(&m_outbound, &OutboundClient::originHeldBack, this,
            [this](const QString &origin, qint64 ms) { m_limits->holdBack(origin, ms); });
    // What ended in the last turn of the event loop is recorded before the
    // program closes the record.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &m_batcher, &RecordBatcher::recordNow);
}

SubmissionService::~SubmissionService()
{
    // The writer takes what ended in the last turn and writes it before its
    // thread stops; the running jobs and the open connections go with the
    // desk and the gate.
    m_batcher.recordNow();
}

quint16 SubmissionService::listenOn(const QHostAddress &address, quint16 port, QString *errorText)
{
    return m_listeners.listenOn(address, port, errorText);
}

bool SubmissionService::listenOnUnix(const QString &path, QString *errorText)
{
    return m_listeners.listenOnUnix(path, errorText);
}

bool SubmissionService::listenOnDescriptor(int descriptor, QString *errorText)
{
    return m_listeners.listenOnDescriptor(descriptor, errorText);
}

void SubmissionService::stopListening() { m_listeners.stopListening(); }

void SubmissionService::handleRequest(HttpConnection *connection, const QString &client)
{
    const RequestHead &head = connection->request();
    if (head.state != RequestHead::State::Complete) {
        ReplyTo(connection, head.status, ErrorPage(HeadingOf(head.status), head.problem));
        return;
    }
    const QByteArray path = QByteArray::fromPercentEncoding(head.path);
    if (path.startsWith(StatusIconPrefix) && path.endsWith(".svg")) {
        const QByteArray name = path.mid(qsizetype(qstrlen(StatusIconPrefix))).chopped(4);
        const QByteArray icon = StatusIcon(name);
        if (!icon.isEmpty()) {
            ReplyTo(connection, 200, icon, "image/svg+xml");
            return;
        }
    }
    if (path == HealthPath) {
        healthCheck(connection);
        return;
    }
    if (path != ScriptPath) {
        ReplyTo(connection, 404,
                ErrorPage(QStringLiteral("Not found"),
                          QStringLiteral("The submission service lives at %1.").arg(QLatin1String(ScriptPath))));
        return;
    }
    if (head.method != "GET") {
        ReplyTo(connection, 405,
                ErrorPage(QStringLiteral("Method not allowed"),
                          QStringLiteral("The submission service answers GET requests only.")));
        return;
    }
    const QByteArray &query = head.query;
    if (query.isEmpty()) {
        ReplyTo(connection, 200, m_updatePage);
    } else if (IsSubmissionQuery(query)) {
        startSubmission(connection, client, query);
    } else if (IsKeyQuery(query)) {
        keyRequest(connection, query);
    } else if (const auto pairs = DecodeQuery(query); !pairs.isEmpty() && pairs.constFirst().first == "pages") {
        // A submission's page list, read from the record as it goes out.
        PageListServing::Serve(connection, m_pages.get(), query);
    } else {
        ReplyTo(connection, 400,
                ErrorPage(QStringLiteral("Unknown request"),
                          QStringLiteral("The service takes a submission (?submit&...) or no query at all.")));
    }
}

void SubmissionService::keyRequest(HttpConnection *connection, const QByteArray &query)
{
    QString url;
    for (const auto &pair : DecodeQuery(query)) {
        if (pair.first == "url")
            url = QString::fromUtf8(pair.second);
    }
    QString problem;
    const SiteAddress site = CheckSiteAddress(url, &problem, m_config.site.sitePorts);
    if (!problem.isEmpty()) {
        ReplyTo(connection, 400, ErrorPage(QStringLiteral("The address cannot be used"), problem));
        return;
    }
    if (!m_config.usesIndexNow()) {
        ReplyTo(connection, 404,
                ErrorPage(QStringLiteral("No IndexNow engines"),
                          QStringLiteral("This service submits through no IndexNow engine: no key file is needed.")));
        return;
    }
    const QString key = SiteKey(m_config.secret, site.host, m_config.submission.indexNowKeyLength);
    ReplyTo(connection, 200, KeyPage(site, key, KeyFileUrl(site.origin, key)));
}

void SubmissionService::startSubmission(HttpConnection *connection, const QString &client, const QByteArray &query)
{
    const QPointer<HttpConnection> guard(connection);
    m_desk.submit(client, query, [this, guard](const SubmissionOutcome &outcome) { submissionDone(guard, outcome); });
}

// The outcome is answered (unless the client went), a submission that was
// sent gets its log line, and the entry goes to the record.
void SubmissionService::submissionDone(HttpConnection *connection, const SubmissionOutcome &outcome)
{
    if (connection)
        ReplyTo(connection, outcome.status, outcome.page, "text/html; charset=utf-8", outcome.retryAfter);
    if (!outcome.refused)
        m_logSink(SubmissionLogLine(QDateTime::currentDateTimeUtc(), outcome.host, outcome.results, outcome.elapsedMs,
                                    outcome.pageCounts));
    const SubmissionRecord::Entry entry {outcome.started,     outcome.client,    outcome.site,   outcome.email,
                                         outcome.outcomeText, outcome.timeoutMs, outcome.results};
    if (outcome.refused)
        m_batcher.recordRefusal(entry, nowMs());
    else
        m_batcher.record(entry);
}

void SubmissionService::healthCheck(HttpConnection *connection)
{
    // The record's state as its thread last saw it; a fresh check is asked
    // for the next caller. What failed and why goes to the log when it changes.
    const bool databaseOk = !m_writer || m_writer->healthy();
    if (m_writer)
        m_writer->checkSoon();
    const QPointer<HttpConnection> guard(connection);
    const QPointer<SubmissionService> self(this);
    // The reasons stay in the service's log: the page says only what failed.
    m_limits->check([self, guard, databaseOk](bool limitsOk, const QString &problem) {
        if (!self)
            return;
        if (!limitsOk)
            qWarning("quillomat-service: health check: the shared limits do not answer: %s", qPrintable(problem));
        const QByteArray body = QByteArray("database: ") + (databaseOk ? "ok" : "unavailable")
            + "\nlimits: " + (limitsOk ? "ok" : "unavailable") + "\n";
        if (guard)
            ReplyTo(guard.data(), databaseOk && limitsOk ? 200 : 503, body, "text/plain; charset=utf-8");
    });
}

void SubmissionService::forgetPersonalData(const QDateTime &before)
{
    if (m_writer)
        m_writer->forgetPersonalData(before);
}
