#include "OutboundClient.h"

#include "PublicAddress.h"

#include <QDateTime>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <cmath>

namespace {

// A page check's fields: every X-Robots-Tag and Link field, in order. At
// most a few dozen are kept, so that a head full of them costs little.
QList<QPair<QByteArray, QByteArray>> PageFields(const HttpResponseParser &response)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const auto &field : response.headers()) {
        if (fields.size() >= 32)
            break;
        if (field.first.compare("X-Robots-Tag", Qt::CaseInsensitive) == 0
            || field.first.compare("Link", Qt::CaseInsensitive) == 0)
            fields.append(field);
    }
    return fields;
}

const QByteArray UserAgent = "QuillomatService/3.0 (site submission; +one request per submission)";

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hands answer to done from the event loop, unless the ticket is cancelled
// first: the ticket waits among the queued ones without an origin, so that
// OutboundClient::cancel finds it and takes it out, and then done is never called.
void AnswerLaterUnlessCancelled(QObject *client, QHash<quint64, QString> &queuedTickets, quint64 ticket,
                                OutboundClient::Callback done, const HttpAnswer &answer)
{
    queuedTickets.insert(ticket, QString());
    QMetaObject::invokeMethod(
        client,
        [&queuedTickets, ticket, done = std::move(done), answer] {
            if (queuedTickets.remove(ticket))
                done(answer);
        },
        Qt::QueuedConnection);
}

// A value that goes into a header line: no line break may reach the wire.
bool IsHeaderSafe(const QByteArray &value) { return !value.contains('\r') && !value.contains('\n'); }

// The request bytes: request line with the path and query as encoded in the
// address, Host, User-Agent, Accept, and for a body its type and length.
// Connections are kept alive (the HTTP/1.1 default).
QByteArray RequestBytes(const OutboundRequest &request)
{
    const QUrl &url = request.url;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port();
    if (port >= 0 && port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);
    // Appended piece by piece into room for all of it: no piece is made apart.
    QByteArray bytes;
    bytes.reserve(200 + target.size() + host.size() + request.acceptEncoding.size() + request.contentType.size()
                  + request.ifNoneMatch.size() + request.ifModifiedSince.size() + request.body.size());
    bytes += request.method;
    bytes += " ";
    bytes += target;
    bytes += " HTTP/1.1\r\nHost: ";
    bytes += host;
    bytes += "\r\nUser-Agent: ";
    bytes += UserAgent;
    bytes += "\r\nAccept: */*\r\n";
    if (!request.acceptEncoding.isEmpty() && IsHeaderSafe(request.acceptEncoding)) {
        bytes += "Accept-Encoding: ";
        bytes += request.acceptEncoding;
        bytes += "\r\n";
    }
    if (!request.ifNoneMatch.isEmpty() && IsHeaderSafe(request.ifNoneMatch)) {
        bytes += "If-None-Match: ";
        bytes += request.ifNoneMatch;
        bytes += "\r\n";
    }
    if (!request.ifModifiedSince.isEmpty() && IsHeaderSafe(request.ifModifiedSince)) {
        bytes += "If-Modified-Since: ";
        bytes += request.ifModifiedSince;
        bytes += "\r\n";
    }
    const bool hasBody = !request.body.isEmpty() || (request.method != "GET" && request.method != "HEAD");
    if (hasBody) {
        if (!request.contentType.isEmpty() && IsHeaderSafe(request.contentType)) {
            bytes += "Content-Type: ";
            bytes += request.contentType;
            bytes += "\r\n";
        }
        bytes += "Content-Length: ";
        bytes += QByteArray::number(request.body.size());
        bytes += "\r\n";
    }
    bytes += "\r\n";
    bytes += request.body;
    return bytes;
}

// Why a request cannot go out at all (empty when it can).
QString RequestProblem(const OutboundRequest &request)
{
    const QUrl &url = request.url;
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("the engine's address is not valid");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("the engine's address is neither http nor https");
    if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
        return QStringLiteral("TLS is not available to the service");
    if (request.method.isEmpty() || !IsHeaderSafe(request.method) || request.method.contains(' '))
        return QStringLiteral("not a request method");
    return {};
}

// Requests whose address is looked up and checked by the client keep
// connections of their own: a connection made by name for an engine is
// never lent to them, nor theirs to an engine.
QString PoolKey(const OutboundRequest &request)
{
    switch (request.addressRule) {
    case AddressRule::ByName: break;
    case AddressRule::LookedUp: return OriginOf(request.url) + QStringLiteral(" looked-up");
    case AddressRule::PublicOnly: return OriginOf(request.url) + QStringLiteral(" public");
    }
    return OriginOf(request.url);
}

void SystemLookup(const QString &host, QObject *context, OutboundConnection::LookupDone done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
        done(info.addresses(), info.error() == QHostInfo::NoError ? QString() : info.errorString());
    });
}

} // namespace

OutboundClient::OutboundClient(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_lookup(SystemLookup)
    , m_filter(IsPublicAddress)
{
    m_clock.start();
    // The deadlines are checked a few times within the shortest of them.
    m_sweepTimer.setInterval(qBound(5, qMin(limits.requestTimeoutMs, limits.idleTimeoutMs) / 8, 250));
    connect(&m_sweepTimer, &QTimer::timeout, this, &OutboundClient::sweep);
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &OutboundClient::dispatch);
}

// The connections are children of the client and go with it, unanswered.
OutboundClient::~OutboundClient() = default;

void OutboundClient::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_ssl = std::make_unique<QSslConfiguration>(configuration);
}

void OutboundClient::setHostLookup(OutboundConnection::HostLookup lookup) { m_lookup = std::move(lookup); }

void OutboundClient::setAddressFilter(OutboundConnection::AddressFilter filter) { m_filter = std::move(filter); }

void OutboundClient::setFixedHosts(const QHash<QString, QHostAddress> &hosts) { m_fixedHosts = hosts; }

void OutboundClient::sweep()
{
    const qint64 now = nowMs();
    // Connections are deleted later, never here: the list stays good while
    // the expiries call back and start other requests.
    std::vector<OutboundConnection *> connections;
    connections.reserve(size_t(m_openConnections));
    for (const Origin &origin : std::as_const(m_origins))
        connections.insert(connections.end(), origin.idle.begin(), origin.idle.end());
    for (const Running &running : std::as_const(m_running)) {
        if (running.connection)
            connections.push_back(running.connection);
    }
    for (OutboundConnection *connection : connections)
        connection->expire(now);
    forgetIdleOrigins(nowMs());
    if (m_openConnections == 0 && m_origins.isEmpty())
        m_sweepTimer.stop();
}

void OutboundClient::forgetIdleOrigins(qint64 now)
{
    // An origin with nothing queued, running or open, not held back and with
    // its pace back to a full burst is no different from one never seen: it
    // goes, so that the table holds only origins in use (a flood of new
    // names cannot make it grow for good).
    const bool paced = m_limits.perOriginRate > 0;
    for (auto it = m_origins.begin(); it != m_origins.end();) {
        Origin &origin = it.value();
        bool idle = origin.queue.empty() && !origin.waiting && origin.inFlight == 0 && origin.open == 0
            && origin.heldUntil <= now;
        if (idle && paced && origin.tokensAt >= 0) {
            refill(origin, now);
            idle = origin.tokens >= m_limits.perOriginBurst;
        }
        if (idle)
            it = m_origins.erase(it);
        else
            ++it;
    }
}

void OutboundClient::answerLater(quint64 ticket, const HttpAnswer &answer)
{
    auto it = m_running.find(ticket);
    Callback done;
    if (it != m_running.end()) {
        done = std::move(it->done);
        m_running.erase(it);
    }
    AnswerLaterUnlessCancelled(this, m_queuedTickets, ticket, std::move(done), answer);
}

quint64 OutboundClient::send(const OutboundRequest &request, Callback done)
{
    const quint64 ticket = m_nextTicket++;
    const QString originKey = PoolKey(request);
    Origin &origin = m_origins[originKey];
    if (origin.heldUntil > nowMs()) {
        HttpAnswer answer;
        answer.heldBack = true;
        AnswerLaterUnlessCancelled(this, m_queuedTickets, ticket, std::move(done), answer);
        return ticket;
    }
    origin.queue.push_back({ticket, request, std::move(done)});
    if (!origin.waiting) {
        origin.waiting = true;
        m_waiting.push_back(originKey);
    }
    m_queuedTickets.insert(ticket, originKey);
    ++m_queued;
    if (!m_sweepTimer.isActive())
        m_sweepTimer.start();
    dispatch();
    return ticket;
}

void OutboundClient::cancel(quint64 ticket)
{
    if (m_queuedTickets.contains(ticket)) {
        const QString originKey = m_queuedTickets.take(ticket);
        if (originKey.isEmpty())
            return; // a held-back answer not yet delivered: now it never is
        auto &queue = m_origins[originKey].queue;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->ticket == ticket) {
                queue.erase(it);
                --m_queued;
                break;
            }
        }
        return;
    }
    auto it = m_running.find(ticket);
    if (it == m_running.end())
        return;
    OutboundConnection *connection = it->connection;
    Origin &origin = m_origins[it->origin];
    relist(origin, it->origin);
    m_running.erase(it);
    // The answer may still come on that connection: it cannot be reused.
    if (connection)
        discard(origin, connection);
    --m_inFlight;
    --origin.inFlight;
    dispatch();
}

bool OutboundClient::isHeldBack(const QString &origin) const
{
    const auto it = m_origins.constFind(origin);
    return it != m_origins.cend() && it->heldUntil > nowMs();
}

void OutboundClient::setOriginRate(const OutboundRequest &request, double rate)
{
    if (m_limits.perOriginRate <= 0 || rate <= 0)
        return;
    Origin &entry = m_origins[PoolKey(request)];
    if (entry.rate == rate)
        return;
    refill(entry, nowMs());
    entry.rate = rate;
    if (!m_sweepTimer.isActive())
        m_sweepTimer.start();
    dispatch();
}

void OutboundClient::refill(Origin &origin, qint64 now) const
{
    if (origin.tokensAt < 0) {
        origin.tokens = m_limits.perOriginBurst;
    } else {
        const double rate = origin.rate > 0 ? origin.rate : m_limits.perOriginRate;
        origin.tokens = qMin<double>(m_limits.perOriginBurst,
                                     origin.tokens + double(now - origin.tokensAt) * rate / 1000.0);
    }
    origin.tokensAt = now;
}

void OutboundClient::dispatch()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    const qint64 now = nowMs();
    const bool paced = m_limits.perOriginRate > 0;
    qint64 nextPace = -1;
    bool started = true;
    // Round after round, each origin with work may start one request, so a
    // busy origin does not take every free place. Only origins with work
    // waiting are looked at, in turn: the list turns as they are served, an
    // origin whose queue runs dry leaves it, and the work stops as soon as
    // there is no room (a flood of origins costs each dispatch nothing). An
    // origin at its own cap leaves the turn until one of its requests ends,
    // so that a busy service does not look at every full origin whenever
    // any request ends.
    while (started && m_inFlight < m_limits.maxInFlight) {
        started = false;
        for (size_t round = m_waiting.size(); round > 0 && m_inFlight < m_limits.maxInFlight; --round) {
            const QString key = std::move(m_waiting.front());
            m_waiting.pop_front();
            const auto found = m_origins.find(key);
            if (found == m_origins.end())
                continue;
            Origin &origin = found.value();
            if (origin.queue.empty()) {
                origin.waiting = false;
                continue;
            }
            if (origin.heldUntil > now) {
                // Held back by a 429 while waiting: answer them now, unsent.
                while (!origin.queue.empty()) {
                    Pending pending = std::move(origin.queue.front());
                    origin.queue.pop_front();
                    --m_queued;
                    HttpAnswer answer;
                    answer.heldBack = true;
                    AnswerLaterUnlessCancelled(this, m_queuedTickets, pending.ticket, std::move(pending.done), answer);
                }
                origin.waiting = false;
                continue;
            }
            bool ready = origin.inFlight < m_limits.maxPerOrigin;
            if (ready && paced) {
                refill(origin, now);
                if (origin.tokens < 1.0) {
                    const double rate = origin.rate > 0 ? origin.rate : m_limits.perOriginRate;
                    const qint64 wait = qint64(std::ceil((1.0 - origin.tokens) * 1000.0 / rate));
                    nextPace = nextPace < 0 ? wait : qMin(nextPace, wait);
                    ready = false;
                } else {
                    origin.tokens -= 1.0;
                }
            }
            if (!ready) {
                if (origin.inFlight < m_limits.maxPerOrigin) {
                    m_waiting.push_back(key); // its pace: the timer comes back to it
                } else {
                    // At its cap: out of the turn until one of its requests ends.
                    origin.waiting = false;
                }
                continue;
            }
            Pending pending = std::move(origin.queue.front());
            origin.queue.pop_front();
            --m_queued;
            m_queuedTickets.remove(pending.ticket);
            if (origin.queue.empty())
                origin.waiting = false;
            else
                m_waiting.push_back(key);
            start(origin, key, std::move(pending));
            started = true;
        }
    }
    if (nextPace >= 0 && (!m_paceTimer.isActive() || m_paceTimer.remainingTime() > nextPace))
        m_paceTimer.start(int(qMax<qint64>(1, nextPace)));
    m_dispatching = false;
}

void OutboundClient::relist(Origin &origin, const QString &originKey)
{
    if (!origin.waiting && !origin.queue.empty()) {
        origin.waiting = true;
        m_waiting.push_back(originKey);
    }
}

void OutboundClient::start(Origin &origin, const QString &originKey, Pending pending)
{
    const quint64 ticket = pending.ticket;
    Running &running = m_running[ticket];
    running.origin = originKey;
    running.request = std::move(pending.request);
    running.done = std::move(pending.done);
    ++m_inFlight;
    ++origin.inFlight;
    m_highestInFlight = qMax(m_highestInFlight, m_inFlight);
    const QString problem = RequestProblem(running.request);
    if (!problem.isEmpty()) {
        HttpAnswer answer;
        answer.networkError = true;
        answer.errorText = problem;
        --m_inFlight;
        --origin.inFlight;
        answerLater(ticket, answer);
        return;
    }
    exchange(ticket, running);
}

void OutboundClient::exchange(quint64 ticket, Running &running)
{
    Origin &origin = m_origins[running.origin];
    OutboundConnection *connection = nullptr;
    if (!origin.idle.empty()) {
        connection = origin.idle.back();
        origin.idle.pop_back();
    } else {
        const QUrl &url = running.request.url;
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        OutboundConnection::Addressing addressing;
        addressing.rule = running.request.addressRule;
        if (m_fixedHosts.isEmpty()) {
            addressing.lookup = m_lookup;
        } else {
            addressing.lookup = [fixed = m_fixedHosts, lookup = m_lookup](const QString &host, QObject *context,
                                                                          OutboundConnection::LookupDone done) {
                const auto it = fixed.constFind(host.toLower());
                if (it == fixed.cend()) {
                    lookup(host, context, std::move(done));
                    return;
                }
                QMetaObject::invokeMethod(
                    context, [done = std::move(done), address = it.value()] { done({address}, {}); },
                    Qt::QueuedConnection);
            };
        }
        addressing.filter = m_filter;
        connection = new OutboundConnection(url.host(QUrl::FullyEncoded), quint16(url.port(tls ? 443 : 80)), tls,
                                            m_ssl.get(), m_limits.maxAnswerBytes, m_limits.idleTimeoutMs, &m_clock,
                                            this, this, std::move(addressing));
        connection->setOriginKey(running.origin);
        ++origin.open;
        ++m_openConnections;
        ++m_connectionsMade;
        if (!m_sweepTimer.isActive())
            m_sweepTimer.start();
    }
    connection->setTicket(ticket);
    running.connection = connection;
    ++m_starting;
    const int timeoutMs = running.request.timeoutMs > 0 ? qMin(running.request.timeoutMs, m_limits.requestTimeoutMs)
                                                        : m_limits.requestTimeoutMs;
    HttpResponseParser::BodySink sink;
    if (running.request.bodySink) {
        // The head is read once, when the body's first bytes come.
        auto head = std::make_shared<HttpAnswer>();
        sink = [connection, head, bodySink = running.request.bodySink](const char *data, qsizetype size) {
            const HttpResponseParser &response = connection->response();
            if (head->httpStatus == 0) {
                head->httpStatus = response.status();
                head->location = response.header("Location");
                head->contentType = response.header("Content-Type");
                head->contentEncoding = response.header("Content-Encoding");
                head->retryAfter = response.header("Retry-After");
                head->etag = response.header("ETag");
                head->lastModified = response.header("Last-Modified");
                head->pageFields = PageFields(response);
            }
            return bodySink(*head, data, size);
        };
    }
    connection->start(RequestBytes(running.request), running.request.method == "HEAD", timeoutMs,
                      running.request.maxAnswerBytes, std::move(sink));
    --m_starting;
}

void OutboundClient::release(Origin &origin, OutboundConnection *connection)
{
    connection->setTicket(0);
    if (connection->state() == OutboundConnection::State::Idle)
        origin.idle.push_back(connection);
    else
        discard(origin, connection);
}

void OutboundClient::discard(Origin &origin, OutboundConnection *connection)
{
    const auto it = std::find(origin.idle.begin(), origin.idle.end(), connection);
    if (it != origin.idle.end())
        origin.idle.erase(it);
    --origin.open;
    --m_openConnections;
    connection->setTicket(0);
    connection->close();
    connection->deleteLater();
}

void OutboundClient::exchangeDone(OutboundConnection *connection)
{
    const quint64 ticket = connection->ticket();
    auto it = m_running.find(ticket);
    Origin &origin = m_origins[connection->originKey()];
    if (it == m_running.end()) {
        release(origin, connection);
        return;
    }
    Running &running = it.value();
    running.connection = nullptr;
    const HttpResponseParser &response = connection->response();
    const int status = response.status();

    if (IsRedirect(status) && running.redirects < m_limits.maxRedirects) {
        const QByteArray location = response.header("Location");
        const QUrl next = running.request.url.resolved(QUrl::fromEncoded(location));
        // Only within the same origin; anything else is answered as it came.
        if (!location.isEmpty() && next.isValid() && OriginOf(next) == OriginOf(running.request.url)) {
            release(origin, connection);
            ++running.redirects;
            running.request.url = next;
            if (status == 303 || ((status == 301 || status == 302) && running.request.method == "POST")) {
                running.request.method = "GET";
                running.request.body.clear();
                running.request.contentType.clear();
            }
            exchange(ticket, running);
            return;
        }
    }

    HttpAnswer answer;
    answer.httpStatus = status;
    answer.tooLarge = response.tooLarge();
    answer.body = response.body(); // when too large, its first part
    answer.retryAfter = response.header("Retry-After");
    answer.location = response.header("Location");
    answer.contentType = response.header("Content-Type");
    answer.contentEncoding = response.header("Content-Encoding");
    answer.etag = response.header("ETag");
    answer.lastModified = response.header("Last-Modified");
    answer.pageFields = PageFields(response);
    release(origin, connection);
    if (status == 429) {
        const int seconds = RetryAfterSeconds(answer.retryAfter, m_limits.backoffSeconds, m_limits.maxBackoffSeconds,
                                              QDateTime::currentDateTimeUtc());
        if (seconds > 0) {
            origin.heldUntil = nowMs() + qint64(seconds) * 1000;
            Q_EMIT originHeldBack(running.origin, qint64(seconds) * 1000);
        }
    }
    finish(ticket, answer);
}

void OutboundClient::exchangeFailed(OutboundConnection *connection)
{
    const quint64 ticket = connection->ticket();
    Origin &origin = m_origins[connection->originKey()];
    const bool reused = connection->wasReused();
    const OutboundConnection::Failure failure = connection->failure();
    const QString text = connection->failureText();
    const int status = connection->response().status();
    discard(origin, connection);
    auto it = m_running.find(ticket);
    if (it == m_running.end())
        return;
    Running &running = it.value();
    running.connection = nullptr;
    // A kept-alive connection the engine closed before it said anything: the
    // request never reached it, and goes once more on a fresh connection.
    if (failure == OutboundConnection::Failure::Network && reused && !running.retried) {
        running.retried = true;
        exchange(ticket, running);
        return;
    }
    HttpAnswer answer;
    answer.errorText = text;
    switch (failure) {
    case OutboundConnection::Failure::Timeout: answer.timedOut = true; break;
    case OutboundConnection::Failure::Broken:
        answer.broken = true;
        answer.httpStatus = status;
        break;
    case OutboundConnection::Failure::NotPublic:
        answer.networkError = true;
        answer.notPublic = true;
        break;
    case OutboundConnection::Failure::Network:
    case OutboundConnection::Failure::None: answer.networkError = true; break;
    }
    finish(ticket, answer);
}

void OutboundClient::idleClosed(OutboundConnection *connection)
{
    discard(m_origins[connection->originKey()], connection);
}

void OutboundClient::finish(quint64 ticket, const HttpAnswer &answer)
{
    auto it = m_running.find(ticket);
    if (it == m_running.end())
        return;
    Origin &origin = m_origins[it->origin];
    --m_inFlight;
    --origin.inFlight;
    relist(origin, it->origin);
    if (m_starting > 0) {
        // Came back while the request was being handed over: answered from
        // the event loop instead, as every answer is.
        answerLater(ticket, answer);
        dispatch();
        return;
    }
    Callback done = std::move(it->done);
    m_running.erase(it);
    done(answer);
    dispatch();
}
