#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class UnixListener;

// Where the service listens: TCP addresses, Unix sockets and sockets handed
// over by the service manager. Each accepted descriptor goes to the one
// handler, which owns it from then on; while not accepting (the connection
// gate is full) new clients wait in the listen queue.
class Listeners : public QObject
{
public:
    using Handler = std::function<void(int descriptor)>;

    explicit Listeners(Handler accepted, QObject *parent = nullptr);
    ~Listeners() override;

    // Listens on the address and port (0 = any free port); returns the port or 0.
    quint16 listenOn(const QHostAddress &address, quint16 port, QString *errorText = nullptr);
    // Listens on a Unix socket made at path with mode 0660 (a socket left
    // there by an earlier run that no one listens on any more is replaced;
    // any other file is not); false with the reason when it cannot. The
    // socket is removed when listening stops.
    bool listenOnUnix(const QString &path, QString *errorText = nullptr);
    // Listens on a socket that listens already, a Unix or TCP one (handed
    // over by the service manager, which keeps its file); false with the
    // reason when the descriptor is no listening socket.
    bool listenOnDescriptor(int descriptor, QString *errorText = nullptr);
    // Stops taking connections for good.
    void stopListening();

    // Pauses or resumes taking connections on every socket, those added later too.
    void setAccepting(bool accepting);

private:
    friend class ConnectionListener;
    friend class UnixListener;
    void addUnixListener(UnixListener *listener);
    void addTcpListener(QTcpServer *server);

    Handler m_accepted;
    QList<QTcpServer *> m_servers;
    QList<UnixListener *> m_unixListeners;
    bool m_accepting = true;
};
