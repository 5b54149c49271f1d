#include "OutboundClient.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>

namespace {
// One QNetworkAccessManager keeps at most six connections to a host; the
// client spreads an origin's requests over enough managers for maxPerOrigin.
constexpr int ConnectionsPerManager = 6;
const QByteArray UserAgent = "QuillomatService/3.0 (site submission; +one request per submission)";
} // namespace

OutboundClient::OutboundClient(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
{
    m_clock.start();
    const int managers = qMax(1, (limits.maxPerOrigin + ConnectionsPerManager - 1) / ConnectionsPerManager);
    for (int i = 0; i < managers; ++i) {
        auto manager = std::make_unique<QNetworkAccessManager>();
        // Requests carry no cookies: one user's session must not travel with another's.
        manager->setCookieJar(nullptr);
        m_managers.push_back(std::move(manager));
    }
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &OutboundClient::dispatch);
}

OutboundClient::~OutboundClient()
{
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        QObject::disconnect(it->reply, nullptr, this, nullptr);
        it->reply->abort();
        delete it->reply;
    }
}

quint64 OutboundClient::send(const OutboundRequest &request, Callback done)
{
    const quint64 ticket = m_nextTicket++;
    const QString originKey = OriginOf(request.url);
    Origin &origin = m_origins[originKey];
    if (origin.heldUntil > nowMs()) {
        HttpAnswer answer;
        answer.heldBack = true;
        m_queuedTickets.insert(ticket, QString());
        QMetaObject::invokeMethod(this, [this, ticket, done, answer] {
            if (m_queuedTickets.remove(ticket))
                done(answer);
        }, Qt::QueuedConnection);
        return ticket;
    }
    origin.queue.push_back({ticket, request, std::move(done)});
    m_queuedTickets.insert(ticket, originKey);
    ++m_queued;
    dispatch();
    return ticket;
}

void OutboundClient::cancel(quint64 ticket)
{
    if (m_queuedTickets.contains(ticket)) {
        const QString originKey = m_queuedTickets.take(ticket);
        if (originKey.isEmpty())
            return;   // a held-back answer not yet delivered: now it never is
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
    Running running = it.value();
    m_running.erase(it);
    QObject::disconnect(running.reply, nullptr, this, nullptr);
    running.reply->abort();
    running.reply->deleteLater();
    --m_inFlight;
    --m_origins[running.origin].inFlight;
    dispatch();
}

bool OutboundClient::isHeldBack(const QString &origin) const
{
    const auto it = m_origins.constFind(origin);
    return it != m_origins.cend() && it->heldUntil > nowMs();
}

void OutboundClient::refill(Origin &origin, qint64 now) const
{
    if (origin.tokensAt < 0) {
        origin.tokens = m_limits.perOriginBurst;
    } else {
        origin.tokens = qMin<double>(m_limits.perOriginBurst,
                                     origin.tokens + double(now - origin.tokensAt) * m_limits.perOriginRate / 1000.0);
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
    // busy origin does not take every free place.
    while (started && m_inFlight < m_limits.maxInFlight) {
        started = false;
        for (auto it = m_origins.begin(); it != m_origins.end() && m_inFlight < m_limits.maxInFlight; ++it) {
            Origin &origin = it.value();
            if (origin.queue.empty())
                continue;
            if (origin.heldUntil > now) {
                // Held back by a 429 while waiting: answer them now, unsent.
                while (!origin.queue.empty()) {
                    Pending pending = std::move(origin.queue.front());
                    origin.queue.pop_front();
                    --m_queued;
                    m_queuedTickets.insert(pending.ticket, QString());
                    HttpAnswer answer;
                    answer.heldBack = true;
                    const quint64 ticket = pending.ticket;
                    QMetaObject::invokeMethod(this, [this, ticket, done = std::move(pending.done), answer] {
                        if (m_queuedTickets.remove(ticket))
                            done(answer);
                    }, Qt::QueuedConnection);
                }
                continue;
            }
            if (origin.inFlight >= m_limits.maxPerOrigin)
                continue;
            if (paced) {
                refill(origin, now);
                if (origin.tokens < 1.0) {
                    const qint64 wait = qint64(std::ceil((1.0 - origin.tokens) * 1000.0 / m_limits.perOriginRate));
                    nextPace = nextPace < 0 ? wait : qMin(nextPace, wait);
                    continue;
                }
                origin.tokens -= 1.0;
            }
            Pending pending = std::move(origin.queue.front());
            origin.queue.pop_front();
            --m_queued;
            m_queuedTickets.remove(pending.ticket);
            start(origin, it.key(), std::move(pending));
            started = true;
        }
    }
    if (nextPace >= 0 && (!m_paceTimer.isActive() || m_paceTimer.remainingTime() > nextPace))
        m_paceTimer.start(int(qMax<qint64>(1, nextPace)));
    m_dispatching = false;
}

void OutboundClient::start(Origin &origin, const QString &originKey, Pending pending)
{
    QNetworkAccessManager *manager = m_managers[origin.managerTurn++ % m_managers.size()].get();
    QNetworkRequest request(pending.request.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = nullptr;
    if (pending.request.method == "GET") {
        reply = manager->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, pending.request.contentType);
        reply = manager->sendCustomRequest(request, pending.request.method, pending.request.body);
    }
    const quint64 ticket = pending.ticket;
    m_running.insert(ticket, {reply, originKey, std::move(pending.done), false});
    ++m_inFlight;
    ++origin.inFlight;
    m_highestInFlight = qMax(m_highestInFlight, m_inFlight);
    connect(reply, &QNetworkReply::finished, this, [this, ticket] { finished(ticket); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, ticket](qint64 received, qint64) {
        auto it = m_running.find(ticket);
        if (it != m_running.end() && received > m_limits.maxAnswerBytes && !it->tooLarge) {
            it->tooLarge = true;
            it->reply->abort();
        }
    });
}

void OutboundClient::finished(quint64 ticket)
{
    auto it = m_running.find(ticket);
    if (it == m_running.end())
        return;
    Running running = it.value();
    m_running.erase(it);
    QNetworkReply *reply = running.reply;
    QObject::disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    --m_inFlight;
    Origin &origin = m_origins[running.origin];
    --origin.inFlight;

    HttpAnswer answer;
    answer.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.tooLarge = running.tooLarge;
    if (!answer.tooLarge)
        answer.body = reply->read(m_limits.maxAnswerBytes);
    answer.retryAfter = reply->rawHeader("Retry-After");
    if (answer.httpStatus == 0 && !answer.tooLarge) {
        answer.networkError = true;
        answer.errorText = reply->errorString();
    }
    if (answer.httpStatus == 429) {
        const int seconds = RetryAfterSeconds(answer.retryAfter, m_limits.backoffSeconds, m_limits.maxBackoffSeconds,
                                              QDateTime::currentDateTimeUtc());
        if (seconds > 0)
            origin.heldUntil = nowMs() + qint64(seconds) * 1000;
    }
    running.done(answer);
    dispatch();
}
