#pragma once

#include "OutboundClient.h"
#include "RateLimiter.h"
#include "SharedLimits.h"
#include "ServiceConfig.h"
#include "SubmissionLog.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSet>

#include <memory>

class QHttpServerResponder;
class QTcpServer;
class QTcpSocket;
class SubmissionJob;

// The submission service on Qt HttpServer: the script path answers the update
// page without a query, a submission with "?submit&...", and a site's IndexNow
// key with "?key&url=...". Every reply carries Content-Length and
// "Connection: close", and the connection is closed after it, as the client
// reads until the close. Everything runs on the thread's event loop.
class SubmissionService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // The log may be null (nothing is recorded); it must outlive the service.
    // The limits are kept in memory.
    SubmissionService(const ServiceConfig &config, SubmissionLog *log, QObject *parent = nullptr);
    // The limits (the client count, the engines' pace and hold-back) are kept
    // by the given ones, shared with other instances; they must outlive the
    // service.
    SubmissionService(const ServiceConfig &config, SubmissionLog *log, SharedLimits *limits,
                      QObject *parent = nullptr);
    ~SubmissionService() override;

    // Listens on the address and port (0 = any free port); returns the port or 0.
    quint16 listenOn(const QHostAddress &address, quint16 port, QString *errorText = nullptr);
    // Stops taking connections; running submissions still finish.
    void stopListening();

    // Submissions sending or waiting for their admission.
    int runningSubmissions() const { return int(m_jobs.size()) + m_admitting; }
    const OutboundClient &outbound() const { return m_outbound; }

    // Milliseconds of the clock the rate limit counts with (tests move it on).
    void setClockOffsetMs(qint64 offset) { m_limits->setClockOffsetMs(offset); }

Q_SIGNALS:
    void idle();                 // the last running submission has finished
    void submissionRecorded();   // a submission (or a refusal) went into the log

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void reply(const QHttpServerRequest &request, QTcpSocket *socket, int status, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8", const QByteArray &retryAfter = {});
    void reply(QHttpServerResponder &responder, QTcpSocket *socket, int status, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8", const QByteArray &retryAfter = {});
    void startSubmission(const QHttpServerRequest &request, QTcpSocket *socket, const QByteArray &query);
    void keyRequest(const QHttpServerRequest &request, QTcpSocket *socket, const QByteArray &query);
    void healthCheck(const QHttpServerRequest &request, QTcpSocket *socket);
    void finishedOne();
    void record(const SubmissionLog::Entry &entry);

    const ServiceConfig m_config;
    SubmissionLog *m_log;
    std::unique_ptr<LocalLimits> m_localLimits;
    SharedLimits *m_limits;
    OutboundClient m_outbound;
    QSet<SubmissionJob *> m_jobs;
    int m_admitting = 0;
    QByteArray m_updatePage;
};

// The limits of the outbound client taken from the configuration. When the
// shared limits pace the engines, the client does not pace them again.
OutboundClient::Limits OutboundLimits(const ServiceConfig &config, bool sharedPacing = false);

// The path a load balancer asks whether the instance can serve: 200 when the
// record and the limits answer, 503 otherwise.
inline constexpr char HealthPath[] = "/healthz";
