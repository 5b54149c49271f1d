#include "SubmissionService.h"

#include "ClientAddress.h"
#include "PageRecord.h"
#include "Pages.h"
#include "ServiceRuntime.h"
#include "SiteKey.h"
#include "SubmissionJob.h"
#include "SubmissionQuery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>

#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Hands each accepted descriptor to the service, which reads the request
// itself.
class ConnectionListener : public QTcpServer
{
public:
    ConnectionListener(SubmissionService *service)
        : QTcpServer(service)
        , m_service(service)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_service->accept(int(descriptor)); }

private:
    SubmissionService *m_service;
};

// A listening Unix socket: each accepted descriptor goes to the service, as
// from ConnectionListener.
class UnixListener : public QObject
{
public:
    explicit UnixListener(SubmissionService *service)
        : QObject(service)
        , m_service(service)
    {
    }
    ~UnixListener() override { close(); }

    bool listen(const QString &path, QString *errorText)
    {
        const QByteArray file = QFile::encodeName(path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (file.isEmpty() || !file.startsWith('/') || size_t(file.size()) >= sizeof(address.sun_path))
            return fail(errorText,
                        QStringLiteral("a Unix socket needs an absolute path of at most %1 bytes")
                            .arg(sizeof(address.sun_path) - 1));
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        const auto *where = reinterpret_cast<const sockaddr *>(&address);
        struct stat existing
        {
        };
        if (::lstat(file.constData(), &existing) == 0) {
            // What an earlier run left behind goes; a socket someone still
            // listens on, or any other file, stays.
            if (!S_ISSOCK(existing.st_mode))
                return fail(errorText, QStringLiteral("%1 exists and is not a socket").arg(path));
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool inUse = probe >= 0 && ::connect(probe, where, sizeof(address)) == 0;
            if (probe >= 0)
                ::close(probe);
            if (inUse)
                return fail(errorText, QStringLiteral("another program listens on %1").arg(path));
            ::unlink(file.constData());
        }
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        if (::bind(m_fd, where, sizeof(address)) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        m_path = file;
        struct stat made
        {
        };
        if (::lstat(file.constData(), &made) == 0)
            m_inode = made.st_ino;
        // Nobody can connect before listen(): the mode is set while the
        // socket still refuses everyone.
        if (::chmod(file.constData(), 0660) != 0 || ::listen(m_fd, 1024) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UnixListener::acceptWaiting);
        return true;
    }

    // Takes a socket that listens already (handed over by the service
    // manager, which made it and removes it).
    bool adopt(int descriptor, QString *errorText)
    {
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0
            || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        m_fd = descriptor;
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UnixListener::acceptWaiting);
        return true;
    }

    void setAccepting(bool accepting)
    {
        if (m_notifier)
            m_notifier->setEnabled(accepting);
    }

    // Stops listening and removes the socket, when it is still the one made here.
    void close()
    {
        delete m_notifier;
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        struct stat now
        {
        };
        if (!m_path.isEmpty() && ::lstat(m_path.constData(), &now) == 0 && now.st_ino == m_inode)
            ::unlink(m_path.constData());
        m_path.clear();
    }

private:
    bool fail(QString *errorText, const QString &why)
    {
        if (errorText)
            *errorText = why;
        close();
        return false;
    }

    void acceptWaiting()
    {
        // A bounded number at a time, and none once the service stopped
        // taking connections (at its cap).
        for (int i = 0; i < 64 && m_notifier && m_notifier->isEnabled(); ++i) {
            const int descriptor = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor < 0)
                return;
            m_service->accept(descriptor);
        }
    }

    SubmissionService *m_service;
    int m_fd = -1;
    QByteArray m_path;
    ino_t m_inode = 0;
    QSocketNotifier *m_notifier = nullptr;
};

#include <cstdio>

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

int ConnectionCap(const ServiceConfig &config)
{
    int cap = config.maxConnections;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Engine and site connections (at most half the allowance), the
        // record, the listening sockets and a margin.
        const qint64 reserve = qMin<qint64>(qint64(config.maxOutboundRequests) + config.maxSiteReads,
                                            qint64(limit.rlim_cur) / 2)
            + 64;
        const qint64 room = qint64(limit.rlim_cur) - reserve;
        cap = int(qMin<qint64>(cap, qMax<qint64>(8, room)));
    }
    return qMax(1, cap);
}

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

} // namespace

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionRecord *log, QObject *parent)
    : SubmissionService(config, log, nullptr, parent)
{
}

SubmissionService::SubmissionService(const ServiceConfig &config, SubmissionRecord *log, SharedLimits *limits,
                                     QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_log(log)
    , m_localLimits(
          limits ? nullptr
                 : std::make_unique<LocalLimits>(config.submissionsPerMinute, config.networkSubmissionsPerMinute()))
    , m_limits(limits ? limits : m_localLimits.get())
    , m_outbound(OutboundLimits(config, m_limits->pacesEngines()))
    , m_site(SiteFetcherSettings(config))
    , m_recordBudget(config.refusalRecordsPerMinute)
    , m_updatePage(UpdatePage(config))
    , m_logSink([](const QByteArray &line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    })
    , m_connectionCap(ConnectionCap(config))
{
    m_connectionLimits.idleTimeoutMs = config.idleTimeLimitMs;
    m_connectionLimits.readTimeoutMs = config.requestTimeLimitMs;
    m_clock.start();
    if (m_log && m_log->isOpen()) {
        RecordWriter::Settings record;
        record.target = m_log->target();
        record.checkIntervalMs = config.databaseCheckMs;
        m_writer = std::make_unique<RecordWriter>(record);
        connect(m_writer.get(), &RecordWriter::written, this, [this](int entries) {
            for (int i = 0; i < entries; ++i)
                Q_EMIT submissionRecorded();
        });
        m_pages = std::make_unique<PageRecord>(
            PageRecord::Settings {m_log->target(), config.pageRetentionDays, config.stopSeconds});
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
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SubmissionService::recordNow);
}

SubmissionService::~SubmissionService()
{
    // The writer takes what ended in the last turn and writes it before its
    // thread stops.
    if (m_writer)
        m_writer->write(std::exchange(m_unrecorded, {}));
    const auto jobs = m_jobs;
    m_jobs.clear();
    qDeleteAll(jobs);
    // Jobs waiting for their admission are children and go with the service;
    // the admission's answer then finds them gone.
    const auto connections = m_connections.keys();
    m_connections.clear();
    for (HttpConnection *connection : connections) {
        connection->disconnect(this);
        delete connection;
    }
}

quint16 SubmissionService::listenOn(const QHostAddress &address, quint16 port, QString *errorText)
{
    auto *server = new ConnectionListener(this);
    // Many clients may connect at once, and more wait here while the
    // connection cap is reached; let the kernel queue them.
    server->setListenBacklogSize(1024);
    if (!server->listen(address, port)) {
        if (errorText)
            *errorText = server->errorString();
        delete server;
        return 0;
    }
    addTcpListener(server);
    return server->serverPort();
}

bool SubmissionService::listenOnUnix(const QString &path, QString *errorText)
{
    auto *listener = new UnixListener(this);
    if (!listener->listen(path, errorText)) {
        delete listener;
        return false;
    }
    addUnixListener(listener);
    return true;
}

void SubmissionService::addUnixListener(UnixListener *listener)
{
    m_unixListeners.append(listener);
    listener->setAccepting(m_accepting);
}

void SubmissionService::addTcpListener(QTcpServer *server)
{
    m_servers.append(server);
    if (!m_accepting)
        server->pauseAccepting();
}

bool SubmissionService::listenOnDescriptor(int descriptor, QString *errorText)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
        if (errorText)
            *errorText = QStringLiteral("descriptor %1 is not a listening socket").arg(descriptor);
        return false;
    }
    if (address.ss_family == AF_UNIX) {
        auto *listener = new UnixListener(this);
        if (!listener->adopt(descriptor, errorText)) {
            delete listener;
            return false;
        }
        addUnixListener(listener);
        return true;
    }
    auto *server = new ConnectionListener(this);
    if (!server->setSocketDescriptor(descriptor)) {
        if (errorText)
            *errorText = server->errorString();
        delete server;
        return false;
    }
    addTcpListener(server);
    return true;
}

void SubmissionService::stopListening()
{
    for (QTcpServer *server : std::as_const(m_servers))
        server->close();
    for (UnixListener *listener : std::as_const(m_unixListeners))
        listener->close();
}

void SubmissionService::accept(int descriptor)
{
    if (m_connections.size() >= m_connectionCap) {
        // The connection that has waited longest for its request makes room:
        // idle connections cannot keep the service from new clients.
        if (HttpConnection *oldest = oldestReadingHead()) {
            oldest->abort();
        } else {
            ::close(descriptor);
            return;
        }
    }
    auto *connection = new HttpConnection(descriptor, m_connectionLimits, this);
    m_connections.insert(connection, QString());
    connect(connection, &HttpConnection::finished, this, [this, connection] { connectionClosed(connection); });
    // A trusted proxy's connection is counted once its head tells the client
    // it forwards for; until then it counts towards the total cap only.
    connect(connection, &HttpConnection::requestReady, this, [this, connection] {
        if (m_connections.value(connection).isEmpty()
            && !countClient(connection, clientOf(connection, connection->request()), true))
            return;
        handleRequest(connection);
    });
    updateAccepting();
    // Any other client is counted at once, under the address read here: a
    // later reset cannot change it.
    if (connection->hasPeer() && !isTrustedProxy(connection)
        && !countClient(connection, clientOf(connection, RequestHead()), false))
        return;
    connection->start();
}

bool SubmissionService::isTrustedProxy(const HttpConnection *connection) const
{
    if (connection->isUnixPeer())
        return m_config.trustUnixPeers;
    return !m_config.trustedProxies.isEmpty() && InRanges(connection->peer(), m_config.trustedProxies);
}

// The key a connection's client is counted and recorded under: the peer's own
// address (an IPv6 peer: its /64), unless the peer is a trusted proxy, which
// passes on the address it forwarded for. A peer on the Unix socket has no
// address: it is "unix", or, when trusted, the client its header names.
QString SubmissionService::clientOf(const HttpConnection *connection, const RequestHead &head) const
{
    if (connection->isUnixPeer()) {
        if (!m_config.trustUnixPeers)
            return QString::fromLatin1(UnixClientKey);
        const QHostAddress forwarded = ForwardedClientAddress(head.forwardedFor, m_config.trustedProxies);
        return forwarded.isNull() ? QString::fromLatin1(UnixClientKey) : ClientKey(forwarded);
    }
    if (m_config.trustedProxies.isEmpty())
        return ClientKey(connection->peer());
    return ClientKey(ClientAddress(connection->peer(), head.forwardedFor, m_config.trustedProxies));
}

// Counts the connection under its client and, for an IPv6 client, its /48.
// Over either cap the connection is answered 503 and false returned; it stays
// counted until it is closed.
bool SubmissionService::countClient(HttpConnection *connection, const QString &client, bool headRead)
{
    m_connections.insert(connection, client);
    const int fromClient = ++m_perClient[client];
    const QString network = NetworkKey(client);
    const int fromNetwork = network.isEmpty() ? 0 : ++m_perClient[network];
    QString why;
    if (fromClient > m_config.maxConnectionsPerClient)
        why = QStringLiteral("This address has %1 connections open to the service; please wait for them.")
                  .arg(m_config.maxConnectionsPerClient);
    else if (fromNetwork > m_config.networkConnections())
        why = QStringLiteral("This address's network (its /48) has %1 connections open to the service; please wait "
                             "for them.")
                  .arg(m_config.networkConnections());
    if (why.isEmpty())
        return true;
    // Before the head the client may still be sending: the refusal goes out
    // at once without waiting for it.
    reply(connection, 503, ErrorPage(QStringLiteral("Too many connections"), why), "text/html; charset=utf-8", "1",
          headRead);
    return false;
}

void SubmissionService::connectionClosed(HttpConnection *connection)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    if (!it.value().isEmpty()) {
        for (const QString &key : {it.value(), NetworkKey(it.value())}) {
            const auto count = m_perClient.find(key);
            if (count != m_perClient.end() && --count.value() <= 0)
                m_perClient.erase(count);
        }
    }
    m_connections.erase(it);
    connection->deleteLater();
    updateAccepting();
}

HttpConnection *SubmissionService::oldestReadingHead() const
{
    HttpConnection *oldest = nullptr;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        HttpConnection *connection = it.key();
        if (connection->isReadingHead() && (!oldest || connection->openedAtMs() < oldest->openedAtMs()))
            oldest = connection;
    }
    return oldest;
}

void SubmissionService::updateAccepting()
{
    // At the cap new clients are still taken while an open connection has
    // not sent its request yet; it gives up its place.
    const bool accepting = m_connections.size() < m_connectionCap || oldestReadingHead() != nullptr;
    if (accepting == m_accepting)
        return;
    m_accepting = accepting;
    for (QTcpServer *server : std::as_const(m_servers)) {
        if (accepting)
            server->resumeAccepting();
        else
            server->pauseAccepting();
    }
    for (UnixListener *listener : std::as_const(m_unixListeners))
        listener->setAccepting(accepting);
}

void SubmissionService::reply(HttpConnection *connection, int status, const QByteArray &body,
                              const QByteArray &contentType, const QByteArray &retryAfter, bool linger)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (!retryAfter.isEmpty())
        fields.append(qMakePair(QByteArray("Retry-After"), retryAfter));
    if (status == 405)
        fields.append(qMakePair(QByteArray("Allow"), QByteArray("GET")));
    connection->respond(status, body, contentType, fields, linger);
}

void SubmissionService::handleRequest(HttpConnection *connection)
{
    // One fewer connection can give up its place to a new client.
    updateAccepting();
    const RequestHead &head = connection->request();
    if (head.state != RequestHead::State::Complete) {
        reply(connection, head.status, ErrorPage(HeadingOf(head.status), head.problem));
        return;
    }
    const QByteArray path = QByteArray::fromPercentEncoding(head.path);
    if (path.startsWith(StatusIconPrefix) && path.endsWith(".svg")) {
        const QByteArray name = path.mid(qsizetype(qstrlen(StatusIconPrefix))).chopped(4);
        const QByteArray icon = StatusIcon(name);
        if (!icon.isEmpty()) {
            reply(connection, 200, icon, "image/svg+xml");
            return;
        }
    }
    if (path == HealthPath) {
        healthCheck(connection);
        return;
    }
    if (path != ScriptPath) {
        reply(connection, 404,
              ErrorPage(QStringLiteral("Not found"),
                        QStringLiteral("The submission service lives at %1.").arg(QLatin1String(ScriptPath))));
        return;
    }
    if (head.method != "GET") {
        reply(connection, 405,
              ErrorPage(QStringLiteral("Method not allowed"),
                        QStringLiteral("The submission service answers GET requests only.")));
        return;
    }
    const QByteArray &query = head.query;
    if (query.isEmpty()) {
        reply(connection, 200, m_updatePage);
    } else if (IsSubmissionQuery(query)) {
        startSubmission(connection, submissionClient(connection, head), query);
    } else if (IsKeyQuery(query)) {
        keyRequest(connection, query);
    } else {
        reply(connection, 400,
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
    const SiteAddress site = CheckSiteAddress(url, &problem, m_config.sitePorts);
    if (!problem.isEmpty()) {
        reply(connection, 400, ErrorPage(QStringLiteral("The address cannot be used"), problem));
        return;
    }
    if (!m_config.usesIndexNow()) {
        reply(connection, 404,
              ErrorPage(QStringLiteral("No IndexNow engines"),
                        QStringLiteral("This service submits through no IndexNow engine: no key file is needed.")));
        return;
    }
    const QString key = SiteKey(m_config.secret, site.host, m_config.indexNowKeyLength);
    reply(connection, 200, KeyPage(site, key, KeyFileUrl(site.origin, key)));
}

// The client a submission is counted and recorded under: the one its
// connection is counted under (clientOf).
QString SubmissionService::submissionClient(HttpConnection *connection, const RequestHead &) const
{
    return m_connections.value(connection);
}

void SubmissionService::startSubmission(HttpConnection *connection, const QString &client, const QByteArray &query)
{
    // Every submission counts against the client's limit, refused ones too;
    // the reading of the query is linear and bounded by the request line.
    const SubmissionDecode decoded = DecodeSubmission(query, m_config);
    SubmissionJob *job = nullptr;
    if (decoded.ok) {
        job = new SubmissionJob(decoded.request, m_config, m_outbound, m_site, this);
        job->setLimits(m_limits);
        job->setPageLedger(m_pages.get());
        job->setClockOffsetMs(m_clockOffset);
    }
    // The reply waits for the admission and the engines; nothing more is read
    // from the connection meanwhile, and it is closed after the reply.
    const QPointer<HttpConnection> guard(connection);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QStringList origins = job && m_limits->pacesEngines() ? job->origins() : QStringList();
    const QPointer<SubmissionService> self(this);
    const QPointer<SubmissionJob> jobGuard(job);
    ++m_admitting;
    m_limits->admit(client, origins, decoded.ok ? decoded.request.timeoutMs : 0,
                    [self, jobGuard, guard, client, started, decoded](const SharedLimits::Admission &admission) {
                        if (!self)
                            return;
                        --self->m_admitting;
                        self->admitted(admission, decoded, jobGuard.data(), guard.data(), client, started);
                    });
}

void SubmissionService::admitted(const SharedLimits::Admission &admission, const SubmissionDecode &decoded,
                                 SubmissionJob *job, HttpConnection *connection, const QString &client,
                                 const QDateTime &started)
{
    const auto answer = [this, connection](int status, const QByteArray &body, const QByteArray &retryAfter = {}) {
        if (connection)
            reply(connection, status, body, "text/html; charset=utf-8", retryAfter);
    };
    const QString site = decoded.ok ? decoded.request.site.url : decoded.givenUrl;
    const QString email = decoded.ok ? decoded.request.email : decoded.givenEmail;
    if (!admission.available) {
        answer(503,
               ErrorPage(QStringLiteral("Service unavailable"),
                         QStringLiteral("The service cannot check the engines' limits right now, so nothing was "
                                        "sent. Please try again in a minute.")),
               "60");
        recordRefusal({started,
                       client,
                       site,
                       email,
                       QStringLiteral("unavailable: the shared limits cannot be reached"),
                       decoded.request.timeoutMs,
                       {}});
    } else if (!admission.allowed) {
        const qint64 seconds = qMax<qint64>(1, (admission.retryAfterMs + 999) / 1000);
        answer(429,
               ErrorPage(QStringLiteral("Too many submissions"),
                         QStringLiteral("This address may make %1 submissions a minute. Please try again in %2 "
                                        "seconds.")
                             .arg(m_config.submissionsPerMinute)
                             .arg(seconds)),
               QByteArray::number(seconds));
        recordRefusal({started, client, site, email, QStringLiteral("rate-limited"), decoded.request.timeoutMs, {}});
    } else if (!decoded.ok) {
        answer(400, ErrorPage(QStringLiteral("The submission cannot be made"), decoded.problem));
        recordRefusal({started, client, site, email, QStringLiteral("refused: ") + decoded.problem, 0, {}});
    } else if (job) {
        m_jobs.insert(job);
        const QPointer<HttpConnection> guard(connection);
        connect(job, &SubmissionJob::finished, this, [this, job, guard, client, started] {
            if (guard)
                reply(guard.data(), 200, SubmissionPage(*job));
            m_logSink(SubmissionLogLine(QDateTime::currentDateTimeUtc(), job->request().site.host, job->results(),
                                        job->elapsedMs(), job->pageCounts()));
            record({started, client, job->request().site.url, job->request().email,
                    job->request().dryRun ? QStringLiteral("dry run") : QStringLiteral("submitted"),
                    job->request().timeoutMs, job->results()});
            m_jobs.remove(job);
            job->deleteLater();
            finishedOne();
        });
        job->start(admission.delaysMs);
        return;
    }
    delete job;
    finishedOne();
}

void SubmissionService::finishedOne()
{
    if (runningSubmissions() == 0)
        Q_EMIT idle();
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
            self->reply(guard.data(), databaseOk && limitsOk ? 200 : 503, body, "text/plain; charset=utf-8");
    });
}

void SubmissionService::forgetPersonalData(const QDateTime &before)
{
    if (m_writer)
        m_writer->forgetPersonalData(before);
}

void SubmissionService::recordRefusal(const SubmissionRecord::Entry &entry)
{
    int droppedBefore = 0;
    const bool recorded = m_recordBudget.take(entry.client, nowMs(), &droppedBefore);
    if (droppedBefore > 0) {
        SubmissionRecord::Entry summary = entry;
        summary.site.clear();
        summary.email.clear();
        summary.timeoutMs = 0;
        summary.outcome = QStringLiteral("not recorded: %1 more refusals in the minute before").arg(droppedBefore);
        record(summary);
    }
    if (recorded)
        record(entry);
}

void SubmissionService::record(const SubmissionRecord::Entry &entry)
{
    if (!m_writer)
        return;
    // The submissions (and refusals) that end in one turn of the event loop
    // go into the record together, in one transaction, once that turn is
    // over: under load a small part of the writing per submission, and the
    // same single write when submissions come one at a time.
    m_unrecorded.append(entry);
    if (m_unrecorded.size() == 1)
        QMetaObject::invokeMethod(this, &SubmissionService::recordNow, Qt::QueuedConnection);
}

void SubmissionService::recordNow()
{
    if (m_writer && !m_unrecorded.isEmpty())
        m_writer->write(std::exchange(m_unrecorded, {}));
}
