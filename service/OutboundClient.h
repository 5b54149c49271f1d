#pragma once

#include "Channels.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// Sends the requests to the engines on the event loop, without a thread per
// request. It bounds the requests in flight (in all and per origin), paces
// each origin with a token bucket, and holds an origin back for the time its
// 429 asked for (Retry-After, or a default). Every request is answered
// exactly once through its callback, unless cancel() is called first.
class OutboundClient : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxInFlight = 200;
        int maxPerOrigin = 6;
        double perOriginRate = 10.0;   // requests per second; 0 = unpaced
        int perOriginBurst = 10;
        int backoffSeconds = 60;
        int maxBackoffSeconds = 3600;
        qint64 maxAnswerBytes = 256 * 1024;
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
        qint64 tokensAt = -1;     // ms of the steady clock when tokens was right
        qint64 heldUntil = 0;     // ms; 0 = not held
        quint64 managerTurn = 0;
    };
    struct Running
    {
        QNetworkReply *reply = nullptr;
        QString origin;
        Callback done;
        bool tooLarge = false;
    };

    qint64 nowMs() const { return m_clock.elapsed(); }
    void dispatch();
    void start(Origin &origin, const QString &originKey, Pending pending);
    void finished(quint64 ticket);
    void refill(Origin &origin, qint64 now) const;
    void answerLater(Callback done, const HttpAnswer &answer);

    Limits m_limits;
    QElapsedTimer m_clock;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_managers;
    QHash<QString, Origin> m_origins;
    QHash<quint64, Running> m_running;
    QHash<quint64, QString> m_queuedTickets;   // ticket -> origin
    QTimer m_paceTimer;
    quint64 m_nextTicket = 1;
    int m_inFlight = 0;
    int m_queued = 0;
    int m_highestInFlight = 0;
    bool m_dispatching = false;
};
