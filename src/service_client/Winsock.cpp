/*
 * Holds one Qt TCP or TLS socket at a time and turns its signals into connect, data, close and
 * error events. Connect drops the previous socket, makes and wires a new one, and the on... slots
 * then report its progress. An error or a close by the peer is kept in flags that outrank the
 * socket's own state until Close clears them. The extra CA certificates and the fixed addresses
 * are shared by all instances and read when Connect runs, so changing them leaves a connection
 * already begun as it is.
 */
#include "service_client/Winsock.h"

#include <QHash>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#endif

namespace {

#if QT_CONFIG(ssl)
QList<QSslCertificate> &ExtraCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}
#endif

// Keys are lower-case host names: the setter and Connect both lower the name first, so
// "Example.org" and "example.org" meet the same entry.
QHash<QString, QString> &FixedAddresses()
{
    static QHash<QString, QString> addresses;
    return addresses;
}

// A failed handshake, naming TLS and what went wrong: the certificate
// problems where there were any, the system's text otherwise.
QString TlsFailure(const QStringList &problems, const QString &detail)
{
    return QStringLiteral("the secure connection (TLS) failed: %1")
        .arg(problems.isEmpty() ? detail : problems.join(QStringLiteral("; ")));
}

} // namespace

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
    // Not deleted at once: a handler of one of our events may call Close while this very socket is
    // still emitting the signal behind it.
    m_socket->deleteLater();
    m_socket = nullptr;
}

// Silent: the ties are cut before the abort, so no CloseEvent or ErrorEvent follows, and State
// gives sckClosed afterwards.
void Winsock::Close()
{
    dropSocket();
    m_encrypted = false;
    m_connected = false;
    m_tlsProblems.clear();
    m_peerClosed = false;
    m_error = false;
    m_errorText.clear();
}

void Winsock::fail(const QString &cause)
{
    // Must come before the two assignments, since Close clears the error flag and its text. No
    // event is sent from here.
    Close();
    m_error = true;
    m_errorText = cause;
}

void Winsock::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
#if QT_CONFIG(ssl)
    ExtraCaCertificates() = certificates;
#else
    Q_UNUSED(certificates);
#endif
}

void Winsock::setFixedAddress(const QString &host, const QString &address)
{
    // An empty address lifts the entry, and the host is looked up by its own name again.
    if (address.isEmpty())
        FixedAddresses().remove(host.toLower());
    else
        FixedAddresses().insert(host.toLower(), address);
}

void Winsock::Connect(const QString &host, quint16 port, bool encrypted)
{
    Close();
    const QString target = FixedAddresses().value(host.toLower(), host);
    m_encrypted = encrypted;
    if (encrypted) {
#if QT_CONFIG(ssl)
        if (QSslSocket::supportsSsl()) {
            auto *socket = new QSslSocket(this);
            QSslConfiguration configuration = socket->sslConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            // Setting CA certificates replaces the whole list, so the system's own are put back in
            // front of the extra ones.
            if (!ExtraCaCertificates().isEmpty())
                configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + ExtraCaCertificates());
            socket->setSslConfiguration(configuration);
            // The request goes out only once the handshake has checked the
            // certificate and that it names this host.
            connect(socket, &QSslSocket::encrypted, this, &Winsock::onConnected);
            // The errors are only collected, not ignored, so the handshake still fails; TlsFailure
            // later joins their texts into the cause.
            connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
                for (const QSslError &error : errors)
                    m_tlsProblems.append(error.errorString());
            });
            m_socket = socket;
            watchSocket();
            // The third argument is the name the certificate is checked against. With a fixed
            // address the socket goes to target, but the certificate must still name host.
            socket->connectToHostEncrypted(target, port, host);
            return;
        }
#endif
        // Failing here, through the event like any other failure, keeps one path.
        setError(QStringLiteral("the secure connection (TLS) cannot be made: this system offers no TLS library"));
        // Queued, so that the caller gets the event after Connect has returned, as with a real
        // socket.
        QMetaObject::invokeMethod(this, &Winsock::ErrorEvent, Qt::QueuedConnection);
        return;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &Winsock::onConnected);
    watchSocket();
    m_socket->connectToHost(target, port);
}

// Needs m_socket set. The connected signal is left to Connect, because a TLS socket counts as
// connected only at encrypted.
void Winsock::watchSocket()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &Winsock::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &Winsock::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Winsock::onErrorOccurred);
}

void Winsock::onConnected()
{
    // For TLS this means the handshake is through; onDisconnected and onErrorOccurred use it to
    // tell a failed handshake from a later end.
    m_connected = true;
    Q_EMIT ConnectEvent();
}

void Winsock::SendData(const QByteArray &data)
{
    // Without a socket the data is dropped silently; with one, write only queues it and the event
    // loop sends it.
    if (m_socket)
        m_socket->write(data);
}

QByteArray Winsock::GetData() { return m_socket ? m_socket->readAll() : QByteArray(); }

// The order of the checks matters: a socket whose peer has closed is unconnected and would read
// sckClosed, but the flag keeps sckClosing until Close.
int Winsock::State() const
{
    if (m_error)
        return sckError;
    if (m_peerClosed)
        return sckClosing;
    if (!m_socket)
        return sckClosed;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState: return sckClosed;
    case QAbstractSocket::HostLookupState: return sckResolvingHost;
    case QAbstractSocket::ConnectingState: return sckConnecting;
    // With TLS this is already reached while the handshake runs, before ConnectEvent.
    case QAbstractSocket::ConnectedState: return sckConnected;
    case QAbstractSocket::BoundState: return sckOpen;
    case QAbstractSocket::ListeningState: return sckListening;
    case QAbstractSocket::ClosingState: return sckClosing;
    }
    return sckClosed;
}

void Winsock::onReadyRead()
{
    // onDisconnected calls this too, when there may be nothing left to read; the check avoids a
    // DataArrival of 0 bytes.
    if (m_socket && m_socket->bytesAvailable() > 0)
        Q_EMIT DataArrival(m_socket->bytesAvailable());
}

void Winsock::onDisconnected()
{
    // The error has been reported already, so the close that follows it sends no second event.
    if (m_error)
        return;
    if (m_encrypted && !m_connected) {
        // Closed before the handshake was through: no reply can come.
        setError(TlsFailure(m_tlsProblems, QStringLiteral("the service closed the connection during the handshake")));
        Q_EMIT ErrorEvent();
        return;
    }
    // Bytes that came with the close are offered before the close itself.
    onReadyRead();
    m_peerClosed = true;
    Q_EMIT CloseEvent();
}

void Winsock::onErrorOccurred()
{
    // The first error stands; later ones neither replace its text nor send another event.
    if (!m_socket || m_error)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    const bool handshake = m_encrypted && !m_connected;
    // The peer closing its side is the normal end of a reply, not an error.
    if (error == QAbstractSocket::RemoteHostClosedError && !handshake)
        return;
    // Only these two are worded as TLS failures. A refused connection, for example, keeps its
    // plain cause even when encryption was asked for.
    if (handshake
        && (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::RemoteHostClosedError))
        setError(TlsFailure(m_tlsProblems, m_socket->errorString()));
    else
        setError(SocketErrorCause(error, m_socket->errorString()));
    Q_EMIT ErrorEvent();
}

// Unlike fail, leaves the socket in place; State gives sckError from here on whatever the socket
// does.
void Winsock::setError(const QString &cause)
{
    m_error = true;
    m_errorText = cause;
}

QString SocketErrorCause(QAbstractSocket::SocketError error, const QString &detail)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("the connection was refused");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("the host was not found");
    case QAbstractSocket::NetworkError:
        // The system's text tells the network from the host.
        if (detail.contains(QLatin1String("network unreachable"), Qt::CaseInsensitive))
            return QStringLiteral("the network is unreachable");
        if (detail.contains(QLatin1String("host unreachable"), Qt::CaseInsensitive))
            return QStringLiteral("the host is unreachable");
        // A text that matches neither phrase is quoted, so the system's reason is not lost.
        return QStringLiteral("the network failed (%1)").arg(detail);
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("the connection timed out");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("the service closed the connection");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("the system did not allow the connection (%1)").arg(detail);
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("the system had no socket to spare (%1)").arg(detail);
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("the secure connection (TLS) failed (%1)").arg(detail);
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("the secure connection (TLS) cannot be made on this system (%1)").arg(detail);
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError: return QStringLiteral("the proxy failed (%1)").arg(detail);
    default: break;
    }
    return QStringLiteral("the connection failed (%1)").arg(detail);
}

QString SocketStateText(int state)
{
    // Indexed by the state number, so the order is fixed: 0 gives "Ready to Go!", 7 "Connected "
    // and 9 "Error". The bounds below must follow the length of this table.
    static const char *const texts[] = {
        "Ready to Go!", "Open ",  "Listening ", "ConnectionPending ", "ResolvingHost ", "HostResolved ", "Connecting ",
        "Connected ",   "Closed", "Error",
    };
    if (state < 0 || state > 9)
        return QString();
    return QString::fromLatin1(texts[state]);
}
