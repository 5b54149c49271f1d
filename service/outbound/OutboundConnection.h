#pragma once

#include "HttpResponseParser.h"
#include "OutboundTypes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QSslConfiguration;
class QTcpSocket;

// One keep-alive connection to an engine's origin, plain or TLS (the peer's
// certificate is always verified against its host name). It carries one
// exchange at a time: the request bytes go out once the connection is up,
// the answer is read with HttpResponseParser, and the owner hears of the
// end through its Listener. The same timer bounds an exchange and, between
// exchanges, how long the connection waits idle before it is closed.
class OutboundConnection : public QObject
{
public:
    // Looks up a host name's addresses and calls done, never from within the
    // call and not at all once context is gone. error is empty on success.
    using LookupDone = std::function<void(const QList<QHostAddress> &addresses, const QString &error)>;
    using HostLookup = std::function<void(const QString &host, QObject *context, LookupDone done)>;
    // Whether a looked-up address may be connected to under AddressRule::PublicOnly.
    using AddressFilter = std::function<bool(const QHostAddress &address)>;

    // How the connection finds the address it connects to (see AddressRule).
    struct Addressing
    {
        AddressRule rule = AddressRule::ByName;
        HostLookup lookup;    // for LookedUp and PublicOnly
        AddressFilter filter; // for PublicOnly
    };

    class Listener
    {
    public:
        // The answer is complete; response() holds it. The connection is idle
        // again when it may be reused, else closed.
        virtual void exchangeDone(OutboundConnection *connection) = 0;
        // The exchange ended without a whole answer; the connection is closed.
        virtual void exchangeFailed(OutboundConnection *connection) = 0;
        // An idle connection was closed by the server or its idle time ran out.
        virtual void idleClosed(OutboundConnection *connection) = 0;

    protected:
        ~Listener() = default;
    };

    enum class State { Unconnected, Connecting, Idle, Busy, Closed };
    // NotPublic: a network failure where the name led to an address that
    // AddressRule::PublicOnly refuses; nothing was connected to.
    enum class Failure { None, Network, NotPublic, Broken, Timeout };

    // tls: connect with TLS; sslConfiguration may be null (the default one).
    // Deadlines are counted in milliseconds of the owner's clock.
    OutboundConnection(const QString &host, quint16 port, bool tls, const QSslConfiguration *sslConfiguration,
                       qint64 maxBodyBytes, int idleTimeoutMs, const QElapsedTimer *clock, Listener *listener,
                       QObject *parent, Addressing addressing);
    ~OutboundConnection() override;

    // Sends a request (whole, as bytes) and waits at most timeoutMs for the
    // whole answer. Only in the Unconnected or Idle state. maxBodyBytes > 0
    // bounds this answer's body instead of the connection's limit; a sink
    // takes the body as it comes (see HttpResponseParser).
    void start(const QByteArray &requestBytes, bool headRequest, int timeoutMs, qint64 maxBodyBytes = 0,
               HttpResponseParser::BodySink sink = {});
    // Closes at once; the listener hears nothing more.
    void close();
    // Ends the exchange as timed out, or closes the idle connection, once its
    // deadline has passed.
    void expire(qint64 nowMs);

    State state() const { return m_state; }
    // True once the connection has carried a whole exchange.
    bool wasReused() const { return m_exchanges > 0; }
    int exchanges() const { return m_exchanges; }
    const HttpResponseParser &response() const { return m_parser; }
    Failure failure() const { return m_failure; }
    QString failureText() const { return m_failureText; }

    // The origin the connection belongs to and the request it works for,
    // kept for the owner.
    const QString &originKey() const { return m_originKey; }
    void setOriginKey(const QString &originKey) { m_originKey = originKey; }
    quint64 ticket() const { return m_ticket; }
    void setTicket(quint64 ticket) { m_ticket = ticket; }

private:
    void connectTo(const QList<QHostAddress> &addresses, const QString &error);
    void onConnected();
    void onReadable();
    void onDisconnected();
    void onError();
    // The one place the socket's end is handled: closed by the peer, or
    // failed (errorText says how). The exchange under way finishes (when the
    // close completes its answer) or fails; an idle connection goes away.
    enum class SocketEnd { Closed, Failed };
    void socketEnded(SocketEnd end, const QString &errorText);
    // An idle connection that closed or can no longer be trusted goes away.
    void closeIdle();
    void finishExchange();
    void failExchange(Failure failure, const QString &text);
    void dropSocket();

    QTcpSocket *m_socket = nullptr;
    QString m_host;
    quint16 m_port;
    bool m_tls;
    int m_idleTimeoutMs;
    qint64 m_maxBodyBytes;
    Listener *m_listener;
    const QElapsedTimer *m_clock;
    HttpResponseParser m_parser;
    QByteArray m_pending; // request bytes waiting for the connection
    qint64 m_deadline = 0;
    State m_state = State::Unconnected;
    Failure m_failure = Failure::None;
    QString m_failureText;
    QString m_sslErrors;
    int m_exchanges = 0;
    int m_exchangeId = 0;
    int m_timeoutMs = 0;
    Addressing m_addressing;
    QString m_originKey;
    quint64 m_ticket = 0;
};
