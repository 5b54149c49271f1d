#include "ConnectionGate.h"

#include "ClientAddress.h"
#include "RateLimiter.h"

#include <sys/resource.h>
#include <unistd.h>

void ReplyTo(HttpConnection *connection, int status, const QByteArray &body, const QByteArray &contentType,
             const QByteArray &retryAfter, bool linger)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (!retryAfter.isEmpty())
        fields.append(qMakePair(QByteArray("Retry-After"), retryAfter));
    if (status == 405)
        fields.append(qMakePair(QByteArray("Allow"), QByteArray("GET")));
    connection->respond(status, body, contentType, fields, linger);
}

int ConnectionCap(const HttpSettings &settings, int outgoingConnections)
{
    int cap = settings.maxConnections;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Engine and site connections (at most half the allowance), the
        // record, the listening sockets and a margin.
        const qint64 reserve = qMin<qint64>(qint64(outgoingConnections), qint64(limit.rlim_cur) / 2) + 64;
        const qint64 room = qint64(limit.rlim_cur) - reserve;
        cap = int(qMin<qint64>(cap, qMax<qint64>(8, room)));
    }
    return qMax(1, cap);
}

ConnectionGate::ConnectionGate(const HttpSettings &settings, int outgoingConnections, ErrorPageMaker errorPage,
                               QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_errorPage(std::move(errorPage))
    , m_connectionCap(ConnectionCap(settings, outgoingConnections))
{
    m_connectionLimits.idleTimeoutMs = settings.idleTimeLimitMs;
    m_connectionLimits.readTimeoutMs = settings.requestTimeLimitMs;
}

ConnectionGate::~ConnectionGate()
{
    const auto connections = m_connections.keys();
    m_connections.clear();
    for (HttpConnection *connection : connections) {
        connection->disconnect(this);
        delete connection;
    }
}

void ConnectionGate::accept(int descriptor)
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
        // One fewer connection can give up its place to a new client.
        updateAccepting();
        Q_EMIT requestReady(connection, m_connections.value(connection));
    });
    updateAccepting();
    // Any other client is counted at once, under the address read here: a
    // later reset cannot change it.
    if (connection->hasPeer() && !isTrustedProxy(connection)
        && !countClient(connection, clientOf(connection, RequestHead()), false))
        return;
    connection->start();
}

bool ConnectionGate::isTrustedProxy(const HttpConnection *connection) const
{
    if (connection->isUnixPeer())
        return m_settings.trustUnixPeers;
    return !m_settings.trustedProxies.isEmpty() && InRanges(connection->peer(), m_settings.trustedProxies);
}

// The key a connection's client is counted and recorded under: the peer's own
// address (an IPv6 peer: its /64), unless the peer is a trusted proxy, which
// passes on the address it forwarded for. A peer on the Unix socket has no
// address: it is "unix", or, when trusted, the client its header names.
QString ConnectionGate::clientOf(const HttpConnection *connection, const RequestHead &head) const
{
    if (connection->isUnixPeer()) {
        if (!m_settings.trustUnixPeers)
            return QString::fromLatin1(UnixClientKey);
        const QHostAddress forwarded = ForwardedClientAddress(head.forwardedFor, m_settings.trustedProxies);
        return forwarded.isNull() ? QString::fromLatin1(UnixClientKey) : ClientKey(forwarded);
    }
    if (m_settings.trustedProxies.isEmpty())
        return ClientKey(connection->peer());
    return ClientKey(ClientAddress(connection->peer(), head.forwardedFor, m_settings.trustedProxies));
}

// Counts the connection under its client and, for an IPv6 client, its /48.
// Over either cap the connection is answered 503 and false returned; it stays
// counted until it is closed.
bool ConnectionGate::countClient(HttpConnection *connection, const QString &client, bool headRead)
{
    m_connections.insert(connection, client);
    const int fromClient = ++m_perClient[client];
    const QString network = NetworkKey(client);
    const int fromNetwork = network.isEmpty() ? 0 : ++m_perClient[network];
    QString why;
    if (fromClient > m_settings.maxConnectionsPerClient)
        why = QStringLiteral("This address has %1 connections open to the service; please wait for them.")
                  .arg(m_settings.maxConnectionsPerClient);
    else if (fromNetwork > m_settings.networkConnections())
        why = QStringLiteral("This address's network (its /48) has %1 connections open to the service; please wait "
                             "for them.")
                  .arg(m_settings.networkConnections());
    if (why.isEmpty())
        return true;
    // Before the head the client may still be sending: the refusal goes out
    // at once without waiting for it.
    ReplyTo(connection, 503, m_errorPage(QStringLiteral("Too many connections"), why), "text/html; charset=utf-8", "1",
            headRead);
    return false;
}

void ConnectionGate::connectionClosed(HttpConnection *connection)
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

HttpConnection *ConnectionGate::oldestReadingHead() const
{
    HttpConnection *oldest = nullptr;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        HttpConnection *connection = it.key();
        if (connection->isReadingHead() && (!oldest || connection->openedAtMs() < oldest->openedAtMs()))
            oldest = connection;
    }
    return oldest;
}

void ConnectionGate::updateAccepting()
{
    // At the cap new clients are still taken while an open connection has
    // not sent its request yet; it gives up its place.
    const bool accepting = m_connections.size() < m_connectionCap || oldestReadingHead() != nullptr;
    if (accepting == m_accepting)
        return;
    m_accepting = accepting;
    Q_EMIT acceptingChanged(accepting);
}
