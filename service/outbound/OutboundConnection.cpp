/*
 * Carries HTTP requests one at a time over a single TCP or TLS socket and tells a listener how
 * each ended. start() writes at once on an idle socket; otherwise it looks up or connects first,
 * and the request bytes wait until onConnected() sends them. onReadable() feeds the parser, and an
 * exchange then ends in finishExchange() or failExchange(), which settle the state before calling
 * the listener. Deadlines only take effect when the owner calls expire(). Once Closed, the object
 * cannot be started again.
 */
#include "OutboundConnection.h"

#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

OutboundConnection::OutboundConnection(const QString &host, quint16 port, bool tls,
                                       const QSslConfiguration *sslConfiguration, qint64 maxBodyBytes,
                                       int idleTimeoutMs, const QElapsedTimer *clock, Listener *listener,
                                       QObject *parent, Addressing addressing)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_tls(tls)
    , m_idleTimeoutMs(idleTimeoutMs)
    , m_maxBodyBytes(maxBodyBytes)
    , m_listener(listener)
    , m_clock(clock)
    , m_parser(maxBodyBytes)
    , m_addressing(std::move(addressing))
{
    if (tls) {
        auto *socket = new QSslSocket(this);
        // Without a configuration the socket keeps the default one of QSslSocket.
        if (sslConfiguration)
            socket->setSslConfiguration(*sslConfiguration);
        // Engines are reached by name: their certificate must be valid for it.
        socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
        // For TLS the signal to wait for is encrypted, not connected: at connected the handshake
        // is still to come and the request must not go out yet.
        connect(socket, &QSslSocket::encrypted, this, &OutboundConnection::onConnected);
        // Only records the texts. The errors are not ignored, so the handshake fails and onError()
        // then reports these texts.
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            m_sslErrors = QStringLiteral("TLS: ") + texts.join(QStringLiteral("; "));
        });
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &OutboundConnection::onConnected);
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &OutboundConnection::onReadable);
    connect(m_socket, &QTcpSocket::disconnected, this, &OutboundConnection::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &OutboundConnection::onError);
}

OutboundConnection::~OutboundConnection()
{
    if (m_socket) {
        // abort() can emit disconnected at once. Cutting the signals first keeps the destructor
        // from calling the listener.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void OutboundConnection::start(const QByteArray &requestBytes, bool headRequest, int timeoutMs, qint64 maxBodyBytes,
                               HttpResponseParser::BodySink sink)
{
    Q_ASSERT(m_state == State::Unconnected || m_state == State::Idle);
    // A new number for each exchange lets a late lookup result or an interrupted read notice that
    // the connection has moved on.
    ++m_exchangeId;
    m_parser.reset(headRequest, maxBodyBytes > 0 ? maxBodyBytes : m_maxBodyBytes, std::move(sink));
    m_failure = Failure::None;
    m_failureText.clear();
    m_timeoutMs = timeoutMs;
    // One deadline covers lookup, connecting, handshake and answer: started at clock 5000 with a
    // timeout of 3000, the exchange expires at 8000.
    m_deadline = m_clock->elapsed() + timeoutMs;
    if (m_state == State::Idle) {
        // Busy is set before writing, so that an error raised by the write is handled as the end
        // of this exchange.
        m_state = State::Busy;
        m_socket->write(requestBytes);
        m_socket->flush();
        return;
    }
    m_pending = requestBytes;
    m_state = State::Connecting;
    if (m_addressing.rule != AddressRule::ByName && m_addressing.lookup) {
        const int exchange = m_exchangeId;
        m_addressing.lookup(m_host, this, [this, exchange](const QList<QHostAddress> &addresses, const QString &error) {
            // The lookup cannot be called back, so its result may come after expire() or close()
            // has ended the exchange. It is then dropped.
            if (exchange == m_exchangeId && m_state == State::Connecting && m_socket)
                connectTo(addresses, error);
        });
        return;
    }
    // The cast holds because the constructor creates a QSslSocket exactly when tls is set.
    if (m_tls)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_host, m_port);
    else
        m_socket->connectToHost(m_host, m_port);
}

void OutboundConnection::connectTo(const QList<QHostAddress> &addresses, const QString &error)
{
    // An empty list fails the exchange whether or not the lookup gave an error; only the text
    // differs.
    if (addresses.isEmpty()) {
        failExchange(Failure::Network,
                     error.isEmpty() ? QStringLiteral("%1 has no address").arg(m_host)
                                     : QStringLiteral("%1 was not found: %2").arg(m_host, error));
        return;
    }
    // Every address of the name is checked, not only the one used: a name
    // that also leads inside a private network is not followed at all.
    if (m_addressing.rule == AddressRule::PublicOnly) {
        for (const QHostAddress &address : addresses) {
            if (!m_addressing.filter || !m_addressing.filter(address)) {
                failExchange(Failure::NotPublic,
                             QStringLiteral("%1 resolves to %2, which is not a public address: "
                                            "not connected")
                                 .arg(m_host, address.toString()));
                return;
            }
        }
    }
    // The address just checked is the one connected to; TLS still verifies
    // the certificate against the host name.
    const QHostAddress &address = addresses.first();
    if (m_tls)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(address.toString(), m_port, m_host);
    else
        m_socket->connectToHost(address, m_port);
}

void OutboundConnection::close()
{
    // The state must become Closed as well: that is what makes a lookup still under way ignore its
    // result.
    dropSocket();
    m_state = State::Closed;
}

// Signals are cut before abort(), which could otherwise re-enter socketEnded(). The socket is
// deleted later because this often runs inside one of its own signals. The state is left to the
// caller, and finishExchange() reads a null m_socket as "not reusable".
void OutboundConnection::dropSocket()
{
    if (!m_socket)
        return;
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void OutboundConnection::onConnected()
{
    if (m_state != State::Connecting)
        return;
    // Turns off Nagle's algorithm, so a small request is not held back to be joined with later
    // data.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = State::Busy;
    m_socket->write(m_pending);
    m_socket->flush();
    m_pending.clear();
}

void OutboundConnection::onReadable()
{
    // Shared by the connections of a thread, so its content holds only until the next read. An
    // answer of 40000 bytes takes at least three rounds.
    static thread_local char buffer[16384];
    while (m_socket && m_state == State::Busy && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(buffer, sizeof buffer);
        // No data or a read error ends the loop here; the socket's own signals report an end.
        if (got <= 0)
            break;
        const qsizetype used = m_parser.feed(buffer, qsizetype(got));
        if (m_parser.hasFailed()) {
            failExchange(Failure::Broken, m_parser.errorText());
            return;
        }
        if (m_parser.isComplete()) {
            // Bytes beyond the answer were never asked for: such a connection
            // is not reused.
            const bool reusable = m_parser.keepAlive() && used == got && m_socket->bytesAvailable() == 0
                && m_socket->state() == QAbstractSocket::ConnectedState;
            // Dropped before finishExchange(), which then chooses Closed instead of Idle. If 500
            // bytes were read and the parser used 480, the 20 left over rule out reuse.
            if (!reusable)
                dropSocket();
            finishExchange();
            // Nothing may follow the listener's call: it may already have started the next
            // exchange on this connection.
            return;
        }
    }
    // Left unread, such bytes would be taken for the start of the next answer.
    if (m_socket && m_state == State::Idle && m_socket->bytesAvailable() > 0) {
        // An idle connection has nothing to say: it cannot be trusted any more.
        closeIdle();
    }
}

void OutboundConnection::onDisconnected() { socketEnded(SocketEnd::Closed, QString()); }

void OutboundConnection::onError()
{
    // The socket may already have been dropped while an earlier signal was handled.
    if (!m_socket)
        return;
    // A close by the server is a normal end while Busy, since it may complete the answer, or while
    // Idle. While Connecting it counts as a failure and keeps its error text.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError
        && (m_state == State::Busy || m_state == State::Idle)) {
        socketEnded(SocketEnd::Closed, QString());
        return;
    }
    // Certificate errors say more than the socket's general handshake error, so they come first.
    socketEnded(SocketEnd::Failed, m_sslErrors.isEmpty() ? m_socket->errorString() : m_sslErrors);
}

void OutboundConnection::socketEnded(SocketEnd end, const QString &errorText)
{
    if (m_state == State::Busy && m_socket && m_socket->bytesAvailable() > 0) {
        // The last bytes may complete the answer; then this end is over.
        const int exchange = m_exchangeId;
        onReadable();
        // The state alone is not enough: the listener may have started a new exchange, which is
        // Busy again. The number shows that this end belonged to the earlier one.
        if (exchange != m_exchangeId || m_state != State::Busy)
            return;
    }
    switch (m_state) {
    case State::Busy:
        if (end == SocketEnd::Failed) {
            // Network means that not a byte of the answer came, Broken that it was cut off after
            // it began.
            failExchange(m_parser.receivedNothing() ? Failure::Network : Failure::Broken, errorText);
            break;
        }
        // Dropped first, so that finishExchange() finds no socket and ends in Closed. The parser
        // then decides whether the close completed the answer.
        dropSocket();
        if (m_parser.connectionClosed())
            finishExchange();
        else
            failExchange(m_parser.receivedNothing() ? Failure::Network : Failure::Broken, m_parser.errorText());
        break;
    case State::Connecting:
        failExchange(Failure::Network,
                     end == SocketEnd::Failed ? errorText
                                              : QStringLiteral("the connection closed while it was being made"));
        break;
    case State::Idle: closeIdle(); break;
    // No exchange is under way and no idle connection is lost, so the listener hears nothing.
    case State::Unconnected:
    case State::Closed: break;
    }
}

void OutboundConnection::expire(qint64 nowMs)
{
    // nowMs must come from the clock given to the constructor. An unstarted connection has
    // deadline 0 and gets past this test, but neither branch below applies to it.
    if (nowMs < m_deadline)
        return;
    if (m_state == State::Idle) {
        closeIdle();
    } else if (m_state == State::Busy || m_state == State::Connecting) {
        failExchange(Failure::Timeout, QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
    }
}

void OutboundConnection::closeIdle()
{
    dropSocket();
    m_state = State::Closed;
    m_listener->idleClosed(this);
}

void OutboundConnection::finishExchange()
{
    ++m_exchanges;
    if (m_socket) {
        m_state = State::Idle;
        // The same field now holds the idle limit: at clock 10000 with 15000 ms allowed, expire()
        // closes the connection from 25000 on. It is set before the listener is called, as a
        // start() from there replaces it.
        m_deadline = m_clock->elapsed() + m_idleTimeoutMs;
    } else {
        m_state = State::Closed;
    }
    m_listener->exchangeDone(this);
}

void OutboundConnection::failExchange(Failure failure, const QString &text)
{
    dropSocket();
    m_state = State::Closed;
    // Stored before the call, since the listener can read failure() and failureText() only from
    // here.
    m_failure = failure;
    m_failureText = text;
    m_listener->exchangeFailed(this);
}
