#include "SubmissionService.h"

#include "Pages.h"
#include "SiteKey.h"
#include "SubmissionJob.h"
#include "SubmissionQuery.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>

OutboundClient::Limits OutboundLimits(const ServiceConfig &config, bool sharedPacing)
{
    OutboundClient::Limits limits;
    limits.maxInFlight = config.maxOutboundRequests;
    limits.maxPerOrigin = config.maxConnectionsPerHost;
    limits.perOriginRate = sharedPacing ? 0.0 : config.engineRequestsPerSecond;
    limits.perOriginBurst = config.engineBurst;
    limits.backoffSeconds = config.backoffSeconds;
    limits.maxBackoffSeconds = config.maxBackoffSeconds;
    // Every submission ends by its own time limit; no request outlives the longest.
    limits.requestTimeoutMs = qMax(1000, config.maxTimeoutMs);
    return limits;
}

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionLog *log, QObject *parent)
    : SubmissionService(config, log, nullptr, parent)
{
}

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionLog *log, SharedLimits *limits,
                                     QObject *parent)
    : QAbstractHttpServer(parent)
    , m_config(config)
    , m_log(log)
    , m_localLimits(limits ? nullptr : std::make_unique<LocalLimits>(config.submissionsPerMinute))
    , m_limits(limits ? limits : m_localLimits.get())
    , m_outbound(OutboundLimits(config, m_limits->pacesEngines()))
    , m_updatePage(UpdatePage(config))
{
    // A 429 holds the engine back for every instance that shares the limits.
    connect(&m_outbound, &OutboundClient::originHeldBack, this,
            [this](const QString &origin, qint64 ms) { m_limits->holdBack(origin, ms); });
}

SubmissionService::~SubmissionService()
{
    const auto jobs = m_jobs;
    m_jobs.clear();
    qDeleteAll(jobs);
    // Jobs waiting for their admission are children and go with the service;
    // the admission's answer then finds them gone.
}

quint16 SubmissionService::listenOn(const QHostAddress &address, quint16 port, QString *errorText)
{
    auto *server = new QTcpServer(this);
    // Many clients may connect at once; let the kernel queue them.
    server->setListenBacklogSize(1024);
    if (!server->listen(address, port)) {
        if (errorText)
            *errorText = server->errorString();
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

void SubmissionService::stopListening()
{
    for (QTcpServer *server : servers())
        server->close();
}

void SubmissionService::reply(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                              const QByteArray &body, const QByteArray &contentType, const QByteArray &retryAfter)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    reply(responder, socket, status, body, contentType, retryAfter);
}

void SubmissionService::reply(QHttpServerResponder &responder, QTcpSocket *socket, int status,
                              const QByteArray &body, const QByteArray &contentType, const QByteArray &retryAfter)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
    if (retryAfter.isEmpty()) {
        responder.write(body, {{"Content-Type", contentType}, {"Cache-Control", "no-store"}, {"Connection", "close"}},
                        code);
    } else {
        responder.write(body, {{"Content-Type", contentType}, {"Cache-Control", "no-store"}, {"Connection", "close"},
                               {"Retry-After", retryAfter}}, code);
    }
    // The page goes to the kernel now, before the submission is recorded:
    // the client does not wait for the database.
    socket->flush();
    socket->disconnectFromHost();
}

bool SubmissionService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QUrl url = request.url();
    const QString path = url.path();
    if (path.startsWith(QLatin1String(StatusIconPrefix))) {
        QString name = path.mid(qsizetype(qstrlen(StatusIconPrefix)));
        if (!name.endsWith(QLatin1String(".svg")))
            return false;
        name.chop(4);
        const QByteArray icon = StatusIcon(name.toLatin1());
        if (icon.isEmpty())
            return false;
        reply(request, socket, 200, icon, "image/svg+xml");
        return true;
    }
    if (path == QLatin1String(HealthPath)) {
        healthCheck(request, socket);
        return true;
    }
    if (path != QLatin1String(ScriptPath))
        return false;
    if (request.method() != QHttpServerRequest::Method::Get) {
        reply(request, socket, 405, ErrorPage(QStringLiteral("Method not allowed"),
                                              QStringLiteral("The submission service answers GET requests only.")));
        return true;
    }
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty()) {
        reply(request, socket, 200, m_updatePage);
    } else if (IsSubmissionQuery(query)) {
        startSubmission(request, socket, query);
    } else if (IsKeyQuery(query)) {
        keyRequest(request, socket, query);
    } else {
        reply(request, socket, 400, ErrorPage(QStringLiteral("Unknown request"),
                                              QStringLiteral("The service takes a submission (?submit&...) or no query at all.")));
    }
    return true;
}

void SubmissionService::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    reply(request, socket, 404, ErrorPage(QStringLiteral("Not found"),
                                          QStringLiteral("The submission service lives at %1.").arg(QLatin1String(ScriptPath))));
}

void SubmissionService::keyRequest(const QHttpServerRequest &request, QTcpSocket *socket, const QByteArray &query)
{
    QString url;
    for (const auto &pair : DecodeQuery(query)) {
        if (pair.first == "url")
            url = QString::fromUtf8(pair.second);
    }
    QString problem;
    const SiteAddress site = CheckSiteAddress(url, &problem);
    if (!problem.isEmpty()) {
        reply(request, socket, 400, ErrorPage(QStringLiteral("The address cannot be used"), problem));
        return;
    }
    if (!m_config.usesIndexNow()) {
        reply(request, socket, 404, ErrorPage(QStringLiteral("No IndexNow engines"),
                                              QStringLiteral("This service submits through no IndexNow engine: no key file is needed.")));
        return;
    }
    const QString key = SiteKey(m_config.secret, site.host, m_config.indexNowKeyLength);
    reply(request, socket, 200, KeyPage(site, key, KeyFileUrl(site.origin, key)));
}

void SubmissionService::startSubmission(const QHttpServerRequest &request, QTcpSocket *socket, const QByteArray &query)
{
    const QString client = ClientKey(request.remoteAddress());
    const SubmissionDecode decoded = DecodeSubmission(query, m_config);
    if (!decoded.ok) {
        reply(request, socket, 400, ErrorPage(QStringLiteral("The submission cannot be made"), decoded.problem));
        record({QDateTime::currentDateTimeUtc(), client, decoded.givenUrl, decoded.givenEmail,
                QStringLiteral("refused: ") + decoded.problem, 0, {}});
        return;
    }
    auto *job = new SubmissionJob(decoded.request, m_config, m_outbound, this);
    job->setLimits(m_limits);
    // The reply waits for the admission and the engines. The connection
    // serves this one request: nothing more is read from it, and it is
    // closed after the reply. The server keeps the request as long as the
    // socket lives, and the guard tells whether it still does.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QPointer<QTcpSocket> guard(socket);
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QStringList origins = m_limits->pacesEngines() ? job->origins() : QStringList();
    const QPointer<SubmissionService> self(this);
    const QPointer<SubmissionJob> jobGuard(job);
    ++m_admitting;
    m_limits->admit(client, origins, decoded.request.timeoutMs,
                    [self, jobGuard, guard, responder, client, started](const SharedLimits::Admission &admission) {
        if (!self || !jobGuard)
            return;
        SubmissionService *service = self.data();
        SubmissionJob *job = jobGuard.data();
        --service->m_admitting;
        const SubmissionRequest &request = job->request();
        if (!admission.available || !admission.allowed) {
            if (!admission.available) {
                service->reply(*responder, guard.data(), 503,
                               ErrorPage(QStringLiteral("Service unavailable"),
                                         QStringLiteral("The service cannot check the engines' limits right now, so "
                                                        "nothing was sent. Please try again in a minute.")),
                               "text/html; charset=utf-8", "60");
                service->record({started, client, request.site.url, request.email,
                                 QStringLiteral("unavailable: the shared limits cannot be reached"), request.timeoutMs,
                                 {}});
            } else {
                const qint64 seconds = qMax<qint64>(1, (admission.retryAfterMs + 999) / 1000);
                service->reply(*responder, guard.data(), 429,
                               ErrorPage(QStringLiteral("Too many submissions"),
                                         QStringLiteral("This address may make %1 submissions a minute. Please try "
                                                        "again in %2 seconds.")
                                             .arg(service->m_config.submissionsPerMinute)
                                             .arg(seconds)),
                               "text/html; charset=utf-8", QByteArray::number(seconds));
                service->record({started, client, request.site.url, request.email, QStringLiteral("rate-limited"),
                                 request.timeoutMs, {}});
            }
            delete job;
            service->finishedOne();
            return;
        }
        service->m_jobs.insert(job);
        QObject::connect(job, &SubmissionJob::finished, service, [service, job, guard, responder, client, started] {
            if (guard)
                service->reply(*responder, guard.data(), 200, SubmissionPage(*job));
            service->record({started, client, job->request().site.url, job->request().email,
                             QStringLiteral("submitted"), job->request().timeoutMs, job->results()});
            service->m_jobs.remove(job);
            job->deleteLater();
            service->finishedOne();
        });
        job->start(admission.delaysMs);
    });
}

void SubmissionService::finishedOne()
{
    if (runningSubmissions() == 0)
        Q_EMIT idle();
}

void SubmissionService::healthCheck(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QString databaseProblem;
    const bool databaseOk = !m_log || m_log->check(&databaseProblem);
    if (!databaseOk)
        qWarning("quillomat-service: health check: the database does not answer: %s", qPrintable(databaseProblem));
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QPointer<QTcpSocket> guard(socket);
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QPointer<SubmissionService> self(this);
    // The reasons stay in the service's log: the page says only what failed.
    m_limits->check([self, guard, responder, databaseOk](bool limitsOk, const QString &problem) {
        if (!self)
            return;
        if (!limitsOk)
            qWarning("quillomat-service: health check: the shared limits do not answer: %s", qPrintable(problem));
        const QByteArray body = QByteArray("database: ") + (databaseOk ? "ok" : "unavailable") + "\nlimits: "
                                + (limitsOk ? "ok" : "unavailable") + "\n";
        self->reply(*responder, guard.data(), databaseOk && limitsOk ? 200 : 503, body, "text/plain; charset=utf-8");
    });
}

void SubmissionService::record(const SubmissionLog::Entry &entry)
{
    if (!m_log)
        return;
    QString error;
    if (!m_log->record(entry, &error))
        qWarning("quillomat-service: a submission could not be recorded: %s", qPrintable(error));
    Q_EMIT submissionRecorded();
}
