#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSslCertificate;
class QTcpSocket;

// The socket control of the main window: a TCP client with the members and
// events the exchange relies on, over QTcpSocket, or QSslSocket for a
// connection inside TLS (the peer's certificate and host name verified).
//
// State values: 0 closed, 1 open, 2 listening, 3 connection pending,
// 4 resolving host, 5 host resolved, 6 connecting, 7 connected,
// 8 closed by the peer, 9 error. A client only ever passes through 0 and 4 to 9.
class Winsock : public QObject
{
    Q_OBJECT

public:
    enum StateValue {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    // Ends any connection at once. Raises no event.
    void Close();
    // Starts resolving and connecting; returns at once. With encrypted the
    // connection goes through TLS, and the connect event comes once the
    // handshake has verified the peer.
    void Connect(const QString &host, quint16 port, bool encrypted = false);
    // Ends any connection at once and puts the control in the error state with
    // this cause (an exchange that gave up waiting). Raises no event.
    void fail(const QString &cause);
    // Sends the bytes as they are.
    void SendData(const QByteArray &data);
    // Hands over every received byte not taken yet.
    QByteArray GetData();
    int State() const;
    // Why the socket is in the error state, in plain words (empty otherwise),
    // e.g. "the connection was refused".
    QString errorText() const { return m_errorText; }
    // True once the connect event has been raised for the current connection.
    bool wasConnected() const { return m_connected; }

    // Certificates trusted beside the system's own for TLS connections (tests
    // use a throw-away authority of their own).
    static void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    // Connections to this host name go to this address instead of the one the
    // system's resolver gives; the name still stands for the host in TLS.
    // Tests reach a loopback server under a public name this way. An empty
    // address takes the name back.
    static void setFixedAddress(const QString &host, const QString &address);

Q_SIGNALS:
    // The connection is up.
    void ConnectEvent();
    // Received bytes are waiting.
    void DataArrival(qint64 bytesTotal);
    // The peer has closed the connection.
    void CloseEvent();
    // The connection failed or broke (not a close by the peer); errorText() says why.
    void ErrorEvent();

private:
    void dropSocket();
    void onReadyRead();
    void onDisconnected();
    void watchSocket();
    void onConnected();
    void onErrorOccurred();
    void setError(const QString &cause);

    QTcpSocket *m_socket = nullptr;
    bool m_encrypted = false;
    bool m_connected = false;
    QStringList m_tlsProblems;
    bool m_peerClosed = false;
    bool m_error = false;
    QString m_errorText;
};

// A socket error in plain words, e.g. "the host was not found"; detail is the
// system's own text, added where the kind alone says too little.
QString SocketErrorCause(QAbstractSocket::SocketError error, const QString &detail);

// The status text shown in the count label for a socket state; empty for a
// value outside 0 to 9. The blanks at the ends belong to the texts.
QString SocketStateText(int state);
