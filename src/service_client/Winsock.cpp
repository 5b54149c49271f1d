#include "service_client/Winsock.h"

#include <QTcpSocket>

Winsock::Winsock(QObject *parent)
    : QObject(parent)
{
}

Winsock::~Winsock() { dropSocket(); }

void Winsock::dropSocket()
{
    if (!m_socket)
        return;
    // Cut every tie first, so that nothing of the old connection reaches us.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void Winsock::Close()
{
    dropSocket();
    m_peerClosed = false;
    m_error = false;
    m_errorText.clear();
}

void Winsock::Connect(const QString &host, quint16 port)
{
    Close();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &Winsock::ConnectEvent);
    connect(m_socket, &QTcpSocket::readyRead, this, &Winsock::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &Winsock::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Winsock::onErrorOccurred);
    m_socket->connectToHost(host, port);
}

void Winsock::SendData(const QByteArray &data)
{
    if (m_socket)
        m_socket->write(data);
}

QByteArray Winsock::GetData() { return m_socket ? m_socket->readAll() : QByteArray(); }

int Winsock::State() const
{
    if (m_error)
        return sckError;
    if (m_peerClosed)
        return sckClosing;
    if (!m_socket)
        return sckClosed;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return sckClosed;
    case QAbstractSocket::HostLookupState:
        return sckResolvingHost;
    case QAbstractSocket::ConnectingState:
        return sckConnecting;
    case QAbstractSocket::ConnectedState:
        return sckConnected;
    case QAbstractSocket::BoundState:
        return sckOpen;
    case QAbstractSocket::ListeningState:
        return sckListening;
    case QAbstractSocket::ClosingState:
        return sckClosing;
    }
    return sckClosed;
}

void Winsock::onReadyRead()
{
    if (m_socket && m_socket->bytesAvailable() > 0)
        Q_EMIT DataArrival(m_socket->bytesAvailable());
}

void Winsock::onDisconnected()
{
    if (m_error)
        return;
    // Bytes that came with the close are offered before the close itself.
    onReadyRead();
    m_peerClosed = true;
    Q_EMIT CloseEvent();
}

void Winsock::onErrorOccurred()
{
    if (!m_socket)
        return;
    // The peer closing its side is the normal end of a reply, not an error.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    m_error = true;
    m_errorText = m_socket->errorString();
}

QString SocketStateText(int state)
{
    static const char *const texts[] = {
        "Ready to Go!", "Open ", "Listening ", "ConnectionPending ", "ResolvingHost ",
        "HostResolved ", "Connecting ", "Connected ", "Closed", "Error",
    };
    if (state < 0 || state > 9)
        return QString();
    return QString::fromLatin1(texts[state]);
}
