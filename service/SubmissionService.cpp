#include "SubmissionService.h"

#include "ClientAddress.h"
#include "Pages.h"
#include "ServiceRuntime.h"
#include "SiteKey.h"
#include "SubmissionJob.h"
#include "SubmissionQuery.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

// Every X-Forwarded-For field of the request, joined in order.
QByteArray ForwardedFor(const QHttpServerRequest &request)
{
    QByteArray joined;
    for (const auto &header : request.headers()) {
        if (header.first.compare("X-Forwarded-For", Qt::CaseInsensitive) == 0)
            joined += (joined.isEmpty() ? QByteArray() : QByteArrayLiteral(",")) + header.second;
    }
    return joined;
}

} // namespace

OutboundClient::Limits OutboundLimits(const ServiceConfig &config)
{
    OutboundClient::Limits limits;
    limits.maxInFlight = config.maxOutboundRequests;
    limits.maxPerOrigin = config.maxConnectionsPerHost;
    limits.perOriginRate = config.engineRequestsPerSecond;
    limits.perOriginBurst = config.engineBurst;
    limits.backoffSeconds = config.backoffSeconds;
    limits.maxBackoffSeconds = config.maxBackoffSeconds;
    // Every submission ends by its own time limit; no request outlives the longest.
    limits.requestTimeoutMs = qMax(1000, config.maxTimeoutMs);
    return limits;
}

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionLog *log, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_config(config)
    , m_log(log)
    , m_outbound(OutboundLimits(config))
    , m_limiter(config.submissionsPerMinute)
    , m_updatePage(UpdatePage(config))
    , m_logSink([](const QByteArray &line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    })
{
    m_clock.start();
    m_outbound.setFixedHosts(config.siteHosts);
}

SubmissionService::~SubmissionService()
{
    const auto jobs = m_jobs;
    m_jobs.clear();
    qDeleteAll(jobs);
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
    const QString client =
        ClientKey(ClientAddress(request.remoteAddress(), ForwardedFor(request), m_config.trustedProxies));
    const SubmissionDecode decoded = DecodeSubmission(query, m_config);
    if (!decoded.ok) {
        reply(request, socket, 400, ErrorPage(QStringLiteral("The submission cannot be made"), decoded.problem));
        record({QDateTime::currentDateTimeUtc(), client, decoded.givenUrl, decoded.givenEmail,
                QStringLiteral("refused: ") + decoded.problem, 0, {}});
        return;
    }
    qint64 retryAfterMs = 0;
    if (!m_limiter.allow(client, nowMs(), &retryAfterMs)) {
        const qint64 seconds = qMax<qint64>(1, (retryAfterMs + 999) / 1000);
        reply(request, socket, 429,
              ErrorPage(QStringLiteral("Too many submissions"),
                        QStringLiteral("This address may make %1 submissions a minute. Please try again in %2 seconds.")
                            .arg(m_config.submissionsPerMinute).arg(seconds)),
              "text/html; charset=utf-8", QByteArray::number(seconds));
        record({QDateTime::currentDateTimeUtc(), client, decoded.request.site.url, decoded.request.email,
                QStringLiteral("rate-limited"), decoded.request.timeoutMs, {}});
        return;
    }

    auto *job = new SubmissionJob(decoded.request, m_config, m_outbound, this);
    m_jobs.insert(job);
    // The reply waits for the engines. The connection serves this one request:
    // nothing more is read from it, and it is closed after the reply. The
    // server keeps the request as long as the socket lives, and the guard
    // tells whether it still does.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QPointer<QTcpSocket> guard(socket);
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    connect(job, &SubmissionJob::finished, this, [this, job, guard, responder, client, started] {
        if (guard)
            reply(*responder, guard.data(), 200, SubmissionPage(*job));
        m_logSink(SubmissionLogLine(QDateTime::currentDateTimeUtc(), job->request().site.host, job->results(),
                                    job->elapsedMs()));
        record({started, client, job->request().site.url, job->request().email, QStringLiteral("submitted"),
                job->request().timeoutMs, job->results()});
        m_jobs.remove(job);
        job->deleteLater();
        if (m_jobs.isEmpty())
            Q_EMIT idle();
    });
    job->start();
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
