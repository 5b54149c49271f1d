#pragma once

#include "HttpConnection.h"
#include "OutboundClient.h"
#include "RateLimiter.h"
#include "RecordBudget.h"
#include "RecordWriter.h"
#include "ServiceConfig.h"
#include "SharedLimits.h"
#include "SiteFetcher.h"
#include "SubmissionQuery.h"
#include "SubmissionRecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class PageRecord;
class QTcpServer;
class SubmissionJob;
class UnixListener;

// The submission service: the script path answers the update page without a
// query, a submission with "?submit&...", and a site's IndexNow key with
// "?key&url=...". Every reply carries Content-Length and "Connection: close",
// and the connection is closed after it, as the client reads until the close.
// Each connection carries one request, read within the limits of
// HttpConnection; at most maxConnections are open at once (at the cap a new
// client takes the place of the connection that has waited longest for its
// request; when every open connection is busy with a request, new clients
// wait in the listen queue) and maxConnectionsPerClient from one client, and
// from one IPv6 /48 its own cap (further ones get 503). A client is counted
// when it connects, but a trusted proxy only once the request head is read,
// under the client it forwarded for: all the proxy's clients do not share one
// client's connections. Everything runs on the thread's event loop.
class SubmissionService : public QObject
{
    Q_OBJECT

public:
    // The log may be null (nothing is recorded); it must outlive the service.
    // The limits are kept in memory.
    SubmissionService(const ServiceConfig &config, SubmissionRecord *log, QObject *parent = nullptr);
    // The limits (the client count, the engines' pace and hold-back) are kept
    // by the given ones, shared with other instances; they must outlive the
    // service.
    SubmissionService(const ServiceConfig &config, SubmissionRecord *log, SharedLimits *limits,
                      QObject *parent = nullptr);
    ~SubmissionService() override;

    // Listens on the address and port (0 = any free port); returns the port or 0.
    quint16 listenOn(const QHostAddress &address, quint16 port, QString *errorText = nullptr);
    // Listens on a Unix socket made at path with mode 0660 (a socket left
    // there by an earlier run that no one listens on any more is replaced;
    // any other file is not); false with the reason when it cannot. The
    // socket is removed when the service stops listening. A peer there has no
    // address: it counts as the client "unix" unless the configuration trusts
    // it as a proxy ("trusted-proxy = unix").
    bool listenOnUnix(const QString &path, QString *errorText = nullptr);
    // Listens on a socket that listens already, a Unix or TCP one (handed
    // over by the service manager, which keeps its file); false with the
    // reason when the descriptor is no listening socket.
    bool listenOnDescriptor(int descriptor, QString *errorText = nullptr);
    // Stops taking connections; running submissions still finish.
    void stopListening();

    // Submissions sending or waiting for their admission.
    int runningSubmissions() const { return int(m_jobs.size()) + m_admitting; }
    int openConnections() const { return int(m_connections.size()); }
    int connectionCap() const { return m_connectionCap; }
    // Refusals of a client beyond the record's share per minute, counted only.
    qint64 refusalsNotRecorded() const { return m_recordBudget.notRecorded(); }
    // Submissions and refusals the database did not take (it was away too
    // long, or refused the entry): they were answered all the same.
    qint64 recordsNotWritten() const { return m_writer ? m_writer->notRecorded() : 0; }
    // Blanks the e-mail and client address of what was recorded before the
    // time, on the record's thread.
    void forgetPersonalData(const QDateTime &before);
    const OutboundClient &outbound() const { return m_outbound; }
    OutboundClient &outbound() { return m_outbound; }
    // Reads of the submitted sites, on a budget apart from the engines'.
    const SiteFetcher &siteFetcher() const { return m_site; }
    SiteFetcher &siteFetcher() { return m_site; }

    // Where the line per finished submission goes (standard error unless set).
    void setLogSink(std::function<void(const QByteArray &line)> sink) { m_logSink = std::move(sink); }

    // Milliseconds of the clocks the rate limit counts with and the site's
    // pages are judged by (tests move them on).
    void setClockOffsetMs(qint64 offset)
    {
        m_clockOffset = offset;
        m_limits->setClockOffsetMs(offset);
    }
    // The limits of each connection (tests shorten the time limits).
    void setConnectionLimits(const HttpConnection::Limits &limits) { m_connectionLimits = limits; }

Q_SIGNALS:
    void idle();               // the last running submission has finished
    void submissionRecorded(); // a submission (or a refusal) went into the log
    void sitePagesStored();    // what IndexNow took of a site's pages is in the record

private:
    friend class ConnectionListener;
    friend class UnixListener;
    void addUnixListener(UnixListener *listener);
    void addTcpListener(QTcpServer *server);
    void accept(int descriptor);
    void connectionClosed(HttpConnection *connection);
    bool isTrustedProxy(const HttpConnection *connection) const;
    QString clientOf(const HttpConnection *connection, const RequestHead &head) const;
    bool countClient(HttpConnection *connection, const QString &client, bool headRead);
    void handleRequest(HttpConnection *connection);
    void reply(HttpConnection *connection, int status, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8", const QByteArray &retryAfter = {},
               bool linger = true);
    QString submissionClient(HttpConnection *connection, const RequestHead &head) const;
    void startSubmission(HttpConnection *connection, const QString &client, const QByteArray &query);
    void admitted(const SharedLimits::Admission &admission, const SubmissionDecode &decoded, SubmissionJob *job,
                  HttpConnection *connection, const QString &client, const QDateTime &started);
    void keyRequest(HttpConnection *connection, const QByteArray &query);
    void healthCheck(HttpConnection *connection);
    void finishedOne();
    void recordRefusal(const SubmissionRecord::Entry &entry);
    void record(const SubmissionRecord::Entry &entry);
    void recordNow();
    void updateAccepting();
    HttpConnection *oldestReadingHead() const;
    qint64 nowMs() const { return m_clock.elapsed() + m_clockOffset; }

    const ServiceConfig m_config;
    SubmissionRecord *m_log;
    std::unique_ptr<RecordWriter> m_writer; // writes the log on a thread of its own
    std::unique_ptr<PageRecord> m_pages;    // the sites' pages, beside the log
    std::unique_ptr<LocalLimits> m_localLimits;
    SharedLimits *m_limits;
    OutboundClient m_outbound;
    SiteFetcher m_site;
    RecordBudget m_recordBudget;
    QElapsedTimer m_clock;
    qint64 m_clockOffset = 0;
    QSet<SubmissionJob *> m_jobs;
    QList<SubmissionRecord::Entry> m_unrecorded; // written together once the event loop turns
    int m_admitting = 0;
    QByteArray m_updatePage;
    std::function<void(const QByteArray &)> m_logSink;
    QList<QTcpServer *> m_servers;
    QList<UnixListener *> m_unixListeners;
    HttpConnection::Limits m_connectionLimits;
    int m_connectionCap = 0;
    bool m_accepting = true;
    QHash<HttpConnection *, QString> m_connections; // open connection -> client key (empty: not counted yet)
    QHash<QString, int> m_perClient;                // client key, or an IPv6 /48's key -> open connections
};

// The limits of the outbound client taken from the configuration. When the
// shared limits pace the engines, the client does not pace them again.
OutboundClient::Limits OutboundLimits(const ServiceConfig &config, bool sharedPacing = false);

// The most client connections open at once: the configured cap, kept below
// the process's descriptor allowance less what the engine and site
// connections (up to half of it) and the record need.
int ConnectionCap(const ServiceConfig &config);

// The path a load balancer asks whether the instance can serve: 200 when the
// record answered its last check and the limits answer, 503 otherwise. The
// record's state is the one its thread last saw (checked every
// database-check-seconds, and again when asked); the answer never waits for
// the database.
inline constexpr char HealthPath[] = "/healthz";

// The client key of a peer on the Unix socket whose X-Forwarded-For is not
// believed (or names no address).
inline constexpr char UnixClientKey[] = "unix";
