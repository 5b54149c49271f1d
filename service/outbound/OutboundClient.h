#pragma once

#include "OutboundConnection.h"
#include "OutboundTypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QSslConfiguration;

// Sends the requests to the engines on the event loop, without a thread per
// request, over keep-alive HTTP/1.1 connections of its own (plain or TLS with
// the certificate verified), pooled per origin. It bounds the requests in
// flight (in all and per origin, which also bounds an origin's connections),
// paces each origin with a token bucket, and holds an origin back for the
// time its 429 asked for (Retry-After, or a default). Redirects are followed
// only within the same origin. Every request is answered exactly once through
// its callback, unless cancel() is called first; the answer never comes from
// within send().
class OutboundClient : public QObject, private OutboundConnection::Listener
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxInFlight = 200;
        int maxPerOrigin = 6;
        double perOriginRate = 10.0; // requests per second; 0 = unpaced
        int perOriginBurst = 10;
        int backoffSeconds = 60;
        int maxBackoffSeconds = 3600;
        qint64 maxAnswerBytes = 256 * 1024;
        int requestTimeoutMs = 30000; // connection and whole answer, per request
        int idleTimeoutMs = 30000;    // an unused connection is closed after this
        int maxRedirects = 5;         // within the same origin
    };

    using Callback = std::function<void(const HttpAnswer &)>;

    explicit OutboundClient(const Limits &limits, QObject *parent = nullptr);
    ~OutboundClient() override;

    // Queues the request; returns its ticket.
    quint64 send(const OutboundRequest &request, Callback done);
    // Drops a queued or running request; its callback is not called.
    void cancel(quint64 ticket);

    // True while the origin is held back after a 429.
    bool isHeldBack(const QString &origin) const;

    int inFlight() const { return m_inFlight; }
    int queued() const { return m_queued; }
    int highestInFlight() const { return m_highestInFlight; }
    // Connections made so far, and those open now (busy or idle).
    int connectionsMade() const { return m_connectionsMade; }
    int openConnections() const { return m_openConnections; }
    // Origins the client keeps state for; one no longer in use is forgotten
    // within a sweep.
    int origins() const { return int(m_origins.size()); }

    // The TLS settings of new connections (certificate authorities above all);
    // the system's defaults unless set. Peers are always verified.
    void setSslConfiguration(const QSslConfiguration &configuration);

    // How requests under AddressRule::LookedUp and PublicOnly find their
    // address (the system's resolver unless set), and which addresses
    // PublicOnly accepts (IsPublicAddress unless set).
    void setHostLookup(OutboundConnection::HostLookup lookup);
    void setAddressFilter(OutboundConnection::AddressFilter filter);
    // Fixed addresses for names, used before the lookup for those requests.
    void setFixedHosts(const QHash<QString, QHostAddress> &hosts);
    // Paces the origin of requests such as this one at this rate instead of
    // perOriginRate while its entry lives (it goes once the origin is idle);
    // only with pacing on.
    void setOriginRate(const OutboundRequest &request, double rate);
Q_SIGNALS:
    // An engine answered 429: this client holds the origin back for ms.
    void originHeldBack(const QString &origin, qint64 ms);

private:
    struct Pending
    {
        quint64 ticket = 0;
        OutboundRequest request;
        Callback done;
    };
    struct Origin
    {
        std::deque<Pending> queue;
        int inFlight = 0;
        double tokens = 0;
        double rate = 0;                        // requests per second; 0 = perOriginRate
        qint64 tokensAt = -1;                   // ms of the steady clock when tokens was right
        qint64 heldUntil = 0;                   // ms; 0 = not held
        std::vector<OutboundConnection *> idle; // the last one is the freshest
        int open = 0;                           // connections, busy or idle
        bool waiting = false;                   // listed in m_waiting (not while at its cap)
    };
    struct Running
    {
        QString origin;
        OutboundRequest request; // as sent last (a redirect changes it)
        Callback done;
        OutboundConnection *connection = nullptr;
        int redirects = 0;
        bool retried = false; // sent again after a reused connection closed unanswered
    };

    qint64 nowMs() const { return m_clock.elapsed(); }
    void dispatch();
    // Puts an origin with work queued back into the turn, unless it is there.
    void relist(Origin &origin, const QString &originKey);
    void start(Origin &origin, const QString &originKey, Pending pending);
    // Sends the running request on an idle or a new connection of its origin.
    void exchange(quint64 ticket, Running &running);
    void finish(quint64 ticket, const HttpAnswer &answer);
    void answerLater(quint64 ticket, const HttpAnswer &answer);
    void release(Origin &origin, OutboundConnection *connection);
    void discard(Origin &origin, OutboundConnection *connection);
    void refill(Origin &origin, qint64 now) const;
    // Times out the exchanges and closes the idle connections past their
    // deadline, and forgets the origins no longer in use.
    void sweep();
    void forgetIdleOrigins(qint64 now);

    void exchangeDone(OutboundConnection *connection) override;
    void exchangeFailed(OutboundConnection *connection) override;
    void idleClosed(OutboundConnection *connection) override;

    Limits m_limits;
    QElapsedTimer m_clock;
    std::unique_ptr<QSslConfiguration> m_ssl;
    OutboundConnection::HostLookup m_lookup;
    OutboundConnection::AddressFilter m_filter;
    QHash<QString, QHostAddress> m_fixedHosts;
    QHash<QString, Origin> m_origins; // the origins in use: queued, running, open, held back or pacing
    std::deque<QString> m_waiting;    // origins with requests queued, in turn
    QHash<quint64, Running> m_running;
    QHash<quint64, QString> m_queuedTickets; // ticket -> origin
    QTimer m_paceTimer;
    QTimer m_sweepTimer;
    quint64 m_nextTicket = 1;
    int m_inFlight = 0;
    int m_queued = 0;
    int m_highestInFlight = 0;
    int m_connectionsMade = 0;
    int m_openConnections = 0;
    int m_starting = 0;
    bool m_dispatching = false;
};
