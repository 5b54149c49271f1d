#pragma once

#include "ConnectionGate.h"
#include "Listeners.h"
#include "OutboundClient.h"
#include "RateLimiter.h"
#include "RecordBatcher.h"
#include "RecordWriter.h"
#include "ServiceConfig.h"
#include "SharedLimits.h"
#include "SiteFetcher.h"
#include "SubmissionDesk.h"
#include "SubmissionRecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class PageRecord;

// The submission service put together. A request goes its way through the
// rooms in order: the listeners (http/Listeners) accept the connection, the
// gate (http/ConnectionGate) holds it to the connection limits and says
// which client it comes from, the routes here choose by the path and the
// query, a submission goes to the desk (submission/SubmissionDesk) and comes
// back as its outcome, which is answered, written to the log line and handed
// to the record (record/RecordBatcher).
// The script path answers the update page without a query, a submission with
// "?submit&...", a site's IndexNow key with "?key&url=...", and a
// submission's page list with "?pages=TOKEN" (PageListServing). Every reply
// carries Content-Length (the page list comes in chunks) and "Connection: close", and the connection is
// closed after it, as the client reads until the close. Everything runs on
// the thread's event loop.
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
    int runningSubmissions() const { return m_desk.running(); }
    int openConnections() const { return m_gate.openConnections(); }
    int connectionCap() const { return m_gate.connectionCap(); }
    // Refusals of a client beyond the record's share per minute, counted only.
    qint64 refusalsNotRecorded() const { return m_batcher.refusalsNotRecorded(); }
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
        m_desk.setClockOffsetMs(offset);
    }
    // The limits of each connection (tests shorten the time limits).
    void setConnectionLimits(const HttpConnection::Limits &limits) { m_gate.setConnectionLimits(limits); }

Q_SIGNALS:
    void idle();               // the last running submission has finished
    void submissionRecorded(); // a submission (or a refusal) went into the log
    void sitePagesStored();    // what IndexNow took of a site's pages is in the record

private:
    void handleRequest(HttpConnection *connection, const QString &client);
    void startSubmission(HttpConnection *connection, const QString &client, const QByteArray &query);
    void submissionDone(HttpConnection *connection, const SubmissionOutcome &outcome);
    void keyRequest(HttpConnection *connection, const QByteArray &query);
    void healthCheck(HttpConnection *connection);
    qint64 nowMs() const { return m_clock.elapsed() + m_clockOffset; }

    const ServiceConfig m_config;
    std::unique_ptr<RecordWriter> m_writer; // writes the log on a thread of its own
    std::unique_ptr<PageRecord> m_pages;    // the sites' pages, beside the log
    std::unique_ptr<LocalLimits> m_localLimits;
    SharedLimits *m_limits;
    OutboundClient m_outbound;
    SiteFetcher m_site;
    RecordBatcher m_batcher;
    QElapsedTimer m_clock;
    qint64 m_clockOffset = 0;
    QByteArray m_updatePage;
    std::function<void(const QByteArray &)> m_logSink;
    SubmissionDesk m_desk;
    Listeners m_listeners;
    ConnectionGate m_gate;
};

// The path a load balancer asks whether the instance can serve: 200 when the
// record answered its last check and the limits answer, 503 otherwise. The
// record's state is the one its thread last saw (checked every
// database-check-seconds, and again when asked); the answer never waits for
// the database.
inline constexpr char HealthPath[] = "/healthz";
