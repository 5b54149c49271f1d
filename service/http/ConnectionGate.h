#pragma once

#include "HttpConnection.h"
#include "HttpSettings.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// The gate every accepted connection passes before its request is looked at.
// Each connection carries one request, read within the limits of
// HttpConnection; at most the cap are open at once (at the cap a new client
// takes the place of the connection that has waited longest for its request;
// when every open connection is busy with a request, new clients wait in the
// listen queue) and maxConnectionsPerClient from one client, and from one
// IPv6 /48 its own cap (further ones get 503). A client is counted when it
// connects, but a trusted proxy only once the request head is read, under
// the client it forwarded for: all the proxy's clients do not share one
// client's connections. What passes comes out as requestReady with the key
// the client is counted under.
class ConnectionGate : public QObject
{
    Q_OBJECT

public:
    // Makes the page a refusal carries (the service's look).
    using ErrorPageMaker = std::function<QByteArray(const QString &heading, const QString &detail)>;

    // outgoingConnections: what the service may open to engines and sites at
    // once, kept free of the descriptor allowance.
    ConnectionGate(const HttpSettings &settings, int outgoingConnections, ErrorPageMaker errorPage,
                   QObject *parent = nullptr);
    ~ConnectionGate() override;

    // Takes an accepted descriptor over.
    void accept(int descriptor);

    int openConnections() const { return int(m_connections.size()); }
    int connectionCap() const { return m_connectionCap; }
    // The limits of each connection opened from now on (tests shorten the time limits).
    void setConnectionLimits(const HttpConnection::Limits &limits) { m_connectionLimits = limits; }

Q_SIGNALS:
    // A request head is in (complete or refused by the reading), from the
    // client counted under the key; the connection waits for its reply.
    void requestReady(HttpConnection *connection, const QString &client);
    // New connections can be taken, or cannot until one closes.
    void acceptingChanged(bool accepting);

private:
    void connectionClosed(HttpConnection *connection);
    bool isTrustedProxy(const HttpConnection *connection) const;
    QString clientOf(const HttpConnection *connection, const RequestHead &head) const;
    bool countClient(HttpConnection *connection, const QString &client, bool headRead);
    void updateAccepting();
    HttpConnection *oldestReadingHead() const;

    const HttpSettings m_settings;
    ErrorPageMaker m_errorPage;
    HttpConnection::Limits m_connectionLimits;
    int m_connectionCap = 0;
    bool m_accepting = true;
    QHash<HttpConnection *, QString> m_connections; // open connection -> client key (empty: not counted yet)
    QHash<QString, int> m_perClient;                // client key, or an IPv6 /48's key -> open connections
};

// Answers the request: Retry-After when given, Allow with a 405. With linger
// the client's close is awaited (HttpConnection::respond).
void ReplyTo(HttpConnection *connection, int status, const QByteArray &body,
             const QByteArray &contentType = "text/html; charset=utf-8", const QByteArray &retryAfter = {},
             bool linger = true);

// The most client connections open at once: the configured cap, kept below
// the process's descriptor allowance less what the outgoing engine and site
// connections (up to half of it) and the record need.
int ConnectionCap(const HttpSettings &settings, int outgoingConnections);

// The client key of a peer on the Unix socket whose X-Forwarded-For is not
// believed (or names no address).
inline constexpr char UnixClientKey[] = "unix";
