#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// The socket control of the main window: a TCP client with the members and
// events the exchange relies on, over QTcpSocket.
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
    // Starts resolving and connecting; returns at once.
    void Connect(const QString &host, quint16 port);
    // Sends the bytes as they are.
    void SendData(const QByteArray &data);
    // Hands over every received byte not taken yet.
    QByteArray GetData();
    int State() const;
    // Why the socket is in the error state (empty otherwise).
    QString ErrorText() const { return m_errorText; }

Q_SIGNALS:
    // The connection is up.
    void ConnectEvent();
    // Received bytes are waiting.
    void DataArrival(qint64 bytesTotal);
    // The peer has closed the connection.
    void CloseEvent();

private:
    void dropSocket();
    void onReadyRead();
    void onDisconnected();
    void onErrorOccurred();

    QTcpSocket *m_socket = nullptr;
    bool m_peerClosed = false;
    bool m_error = false;
    QString m_errorText;
};

// The status text shown in the count label for a socket state; empty for a
// value outside 0 to 9. The blanks at the ends belong to the texts.
QString SocketStateText(int state);
