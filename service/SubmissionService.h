#pragma once

#include "OutboundClient.h"
#include "RateLimiter.h"
#include "ServiceConfig.h"
#include "SubmissionLog.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSet>

#include <functional>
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
    SubmissionService(const ServiceConfig &config, SubmissionLog *log, QObject *parent = nullptr);
    ~SubmissionService() override;

    // Listens on the address and port (0 = any free port); returns the port or 0.
    quint16 listenOn(const QHostAddress &address, quint16 port, QString *errorText = nullptr);
    // Stops taking connections; running submissions still finish.
    void stopListening();

    int runningSubmissions() const { return int(m_jobs.size()); }
    const OutboundClient &outbound() const { return m_outbound; }
    OutboundClient &outbound() { return m_outbound; }

    // Where the line per finished submission goes (standard error unless set).
    void setLogSink(std::function<void(const QByteArray &line)> sink) { m_logSink = std::move(sink); }

    // Milliseconds of the clock the rate limit counts with (tests move it on).
    void setClockOffsetMs(qint64 offset) { m_clockOffset = offset; }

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
    void record(const SubmissionLog::Entry &entry);
    qint64 nowMs() const { return m_clock.elapsed() + m_clockOffset; }

    const ServiceConfig m_config;
    SubmissionLog *m_log;
    OutboundClient m_outbound;
    RateLimiter m_limiter;
    QElapsedTimer m_clock;
    qint64 m_clockOffset = 0;
    QSet<SubmissionJob *> m_jobs;
    QByteArray m_updatePage;
    std::function<void(const QByteArray &)> m_logSink;
};

// The limits of the outbound client taken from the configuration.
OutboundClient::Limits OutboundLimits(const ServiceConfig &config);
