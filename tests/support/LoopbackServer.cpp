#include "support/LoopbackServer.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

QList<LoopbackServer::Step> LoopbackServer::pieces(const QByteArray &data, int pieceSize, int pauseMilliseconds)
{
    QList<Step> steps;
    for (qsizetype at = 0; at < data.size(); at += pieceSize) {
        if (at > 0)
            steps.append(pause(pauseMilliseconds));
        steps.append(send(data.mid(at, pieceSize)));
    }
    return steps;
}

QList<LoopbackServer::Step> LoopbackServer::reply(const QByteArray &body, const QByteArray &status)
{
    const QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {send(head + body), close()};
}

LoopbackServer::LoopbackServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::onNewConnection);
}

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::start()
{
    m_requests.clear();
    m_connections = 0;
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void LoopbackServer::stop() { m_server.close(); }

void LoopbackServer::Listener::incomingConnection(qintptr descriptor)
{
    if (!m_owner.m_tls) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(*m_owner.m_tls);
    // A client that refuses the certificate ends the handshake; the socket goes with it.
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] { socket->abort(); });
    socket->startServerEncryption();
    addPendingConnection(socket);
}

QString LoopbackServer::serviceAddress() const
{
    return QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(m_port);
}

void LoopbackServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connections;
        auto *received = new QByteArray;
        connect(socket, &QObject::destroyed, this, [received] { delete received; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            const bool complete = received->contains("\r\n\r\n");
            *received += socket->readAll();
            if (!complete && received->contains("\r\n\r\n")) {
                const QByteArray request = received->left(received->indexOf("\r\n\r\n") + 4);
                m_requests.append(request);
                Q_EMIT requestReceived();
                runStep(socket, scriptFor(request), 0);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

QList<LoopbackServer::Step> LoopbackServer::scriptFor(const QByteArray &request) const
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    for (const auto &[holds, steps] : m_routes) {
        if (line.contains(holds))
            return steps;
    }
    return m_script;
}

void LoopbackServer::runStep(QTcpSocket *socket, const QList<Step> &script, int index)
{
    QPointer<QTcpSocket> guard(socket);
    for (int i = index; i < script.size() && guard; ++i) {
        const Step &step = script.at(i);
        switch (step.kind) {
        case Step::Send:
            socket->write(step.data);
            socket->flush();
            break;
        case Step::Pause:
            QTimer::singleShot(step.milliseconds, this, [this, guard, script, i] {
                if (guard)
                    runStep(guard, script, i + 1);
            });
            return;
        case Step::Close: socket->disconnectFromHost(); return;
        case Step::Reset:
            // Zero linger: the close goes out as a reset.
#ifdef Q_OS_UNIX
        {
            const linger noLinger {1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        }
#endif
            socket->abort();
            return;
        }
    }
}
