/*
 * Opens listening sockets and passes each accepted connection, as a bare descriptor, to the one
 * handler given at construction. TCP sockets use Qt's own server class with its accept step
 * overridden; Unix sockets are made, watched by a notifier and accepted here by hand. Listeners is
 * the QObject parent of every listener and also keeps it in one of two lists, through which
 * pausing and closing reach it. A listener enters its list once it listens, and takes on the
 * current accepting state at that moment.
 */
#include "Listeners.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>

#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Hands each accepted descriptor on, to be read by the connection gate's
// connection.
class ConnectionListener : public QTcpServer
{
public:
    ConnectionListener(Listeners *listeners)
        : QTcpServer(listeners)
        , m_listeners(listeners)
    {
    }

protected:
    // The base class is not called, so no QTcpSocket is made and the server keeps no hold on the
    // descriptor: the handler alone must close it.
    void incomingConnection(qintptr descriptor) override { m_listeners->m_accepted(int(descriptor)); }

private:
    Listeners *m_listeners;
};

// A listening Unix socket: each accepted descriptor is handed on, as
// from ConnectionListener.
class UnixListener : public QObject
{
public:
    explicit UnixListener(Listeners *listeners)
        : QObject(listeners)
        , m_listeners(listeners)
    {
    }
    // This also runs when Listeners deletes its children, after its own members are gone, so
    // close() must not reach through m_listeners.
    ~UnixListener() override { close(); }

    // The steps are: check the path, clear a leftover, create, bind, set the mode, listen, watch.
    // Each failure goes through fail(), which undoes what was done so far.
    bool listen(const QString &path, QString *errorText)
    {
        const QByteArray file = QFile::encodeName(path);
        // Zeroed, so that the path copied in without its terminator still ends in a null byte. The
        // length check keeps that byte free: of 108 bytes on Linux, 107 can be used.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (file.isEmpty() || !file.startsWith('/') || size_t(file.size()) >= sizeof(address.sun_path))
            return fail(errorText,
                        QStringLiteral("a Unix socket needs an absolute path of at most %1 bytes")
                            .arg(sizeof(address.sun_path) - 1));
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        const auto *where = reinterpret_cast<const sockaddr *>(&address);
        struct stat existing
        {
        };
        // lstat does not follow a symbolic link, so a link at the path is refused as no socket,
        // even when it points to one.
        if (::lstat(file.constData(), &existing) == 0) {
            // What an earlier run left behind goes; a socket someone still
            // listens on, or any other file, stays.
            if (!S_ISSOCK(existing.st_mode))
                return fail(errorText, QStringLiteral("%1 exists and is not a socket").arg(path));
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Connecting succeeds as soon as the listener's queue takes the connection, so the
            // probe does not wait for the other program to accept it.
            const bool inUse = probe >= 0 && ::connect(probe, where, sizeof(address)) == 0;
            if (probe >= 0)
                ::close(probe);
            if (inUse)
                return fail(errorText, QStringLiteral("another program listens on %1").arg(path));
            ::unlink(file.constData());
        }
        // Non-blocking, so that the accept loop ends when the queue is empty instead of stalling
        // the event loop.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        if (::bind(m_fd, where, sizeof(address)) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        // Set only after bind() succeeded: from here on close() removes the file too, and before
        // this the path was not ours to remove.
        m_path = file;
        struct stat made
        {
        };
        if (::lstat(file.constData(), &made) == 0)
            m_inode = made.st_ino;
        // Nobody can connect before listen(): the mode is set while the
        // socket still refuses everyone.
        if (::chmod(file.constData(), 0660) != 0 || ::listen(m_fd, 1024) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UnixListener::acceptWaiting);
        return true;
    }

    // Takes a socket that listens already (handed over by the service
    // manager, which made it and removes it).
    bool adopt(int descriptor, QString *errorText)
    {
        // F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0
            || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0)
            return fail(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        // The descriptor is taken over only here; after a failure above it is still open and the
        // caller's. m_path stays empty, which is why close() leaves the service manager's file
        // alone.
        m_fd = descriptor;
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UnixListener::acceptWaiting);
        return true;
    }

    void setAccepting(bool accepting)
    {
        // There is no notifier before listening starts or after close(), so a closed listener
        // cannot be resumed.
        if (m_notifier)
            m_notifier->setEnabled(accepting);
    }

    // Stops listening and removes the socket, when it is still the one made here.
    void close()
    {
        // The notifier goes before its descriptor is closed, so it never watches a number the
        // system may already have given to another file. Each field is reset, so a second close()
        // does nothing.
        delete m_notifier;
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        struct stat now
        {
        };
        // The inode tells our socket from one that took its place: if 41 was made here and the
        // path now shows 57, the file belongs to someone else and stays.
        if (!m_path.isEmpty() && ::lstat(m_path.constData(), &now) == 0 && now.st_ino == m_inode)
            ::unlink(m_path.constData());
        m_path.clear();
    }

private:
    bool fail(QString *errorText, const QString &why)
    {
        // The reason was built before this call, so the system calls in close() cannot change the
        // errno it came from.
        if (errorText)
            *errorText = why;
        close();
        return false;
    }

    void acceptWaiting()
    {
        // A bounded number at a time, and none once taking connections
        // stopped (the gate is at its cap).
        for (int i = 0; i < 64 && m_notifier && m_notifier->isEnabled(); ++i) {
            const int descriptor = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // An empty queue ends the turn here. The notifier fires again while clients wait, so
            // of 100 waiting, 64 are taken now and 36 on the next turn, with other events served
            // in between.
            if (descriptor < 0)
                return;
            // The handler may pause or close this listener from within the call; that is why the
            // loop looks at m_notifier again before each accept.
            m_listeners->m_accepted(descriptor);
        }
    }

    Listeners *m_listeners;
    int m_fd = -1;
    QByteArray m_path;
    ino_t m_inode = 0;
    QSocketNotifier *m_notifier = nullptr;
};

Listeners::Listeners(Handler accepted, QObject *parent)
    : QObject(parent)
    , m_accepted(std::move(accepted))
{
}

Listeners::~Listeners() = default;

quint16 Listeners::listenOn(const QHostAddress &address, quint16 port, QString *errorText)
{
    auto *server = new ConnectionListener(this);
    // Many clients may connect at once, and more wait here while the
    // connection cap is reached; let the kernel queue them.
    server->setListenBacklogSize(1024);
    // With port 0 the system picks a port, and serverPort() below reports the real one, so a
    // returned 0 can only mean failure.
    if (!server->listen(address, port)) {
        if (errorText)
            *errorText = server->errorString();
        delete server;
        return 0;
    }
    addTcpListener(server);
    return server->serverPort();
}

bool Listeners::listenOnUnix(const QString &path, QString *errorText)
{
    auto *listener = new UnixListener(this);
    if (!listener->listen(path, errorText)) {
        delete listener;
        return false;
    }
    addUnixListener(listener);
    return true;
}

void Listeners::addUnixListener(UnixListener *listener)
{
    m_unixListeners.append(listener);
    // A new notifier starts enabled, so a socket added during a pause has to be switched off here.
    listener->setAccepting(m_accepting);
}

void Listeners::addTcpListener(QTcpServer *server)
{
    m_servers.append(server);
    if (!m_accepting)
        server->pauseAccepting();
}

bool Listeners::listenOnDescriptor(int descriptor, QString *errorText)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t size = sizeof(listening);
    // getsockname() fails for a descriptor that is no socket, and SO_ACCEPTCONN is zero for a
    // socket that does not listen. Both are checked before a listener is made.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
        if (errorText)
            *errorText = QStringLiteral("descriptor %1 is not a listening socket").arg(descriptor);
        return false;
    }
    // The socket's own address family picks the listener; what is not a Unix socket goes to
    // QTcpServer, which may still refuse it.
    if (address.ss_family == AF_UNIX) {
        auto *listener = new UnixListener(this);
        if (!listener->adopt(descriptor, errorText)) {
            delete listener;
            return false;
        }
        addUnixListener(listener);
        return true;
    }
    auto *server = new ConnectionListener(this);
    if (!server->setSocketDescriptor(descriptor)) {
        if (errorText)
            *errorText = server->errorString();
        delete server;
        return false;
    }
    addTcpListener(server);
    return true;
}

void Listeners::stopListening()
{
    // The listeners are closed but stay in their lists; they are deleted with this object as their
    // parent.
    for (QTcpServer *server : std::as_const(m_servers))
        server->close();
    for (UnixListener *listener : std::as_const(m_unixListeners))
        listener->close();
}

void Listeners::setAccepting(bool accepting)
{
    // A repeated call changes nothing, so the gate may report its state as often as it likes.
    if (accepting == m_accepting)
        return;
    m_accepting = accepting;
    for (QTcpServer *server : std::as_const(m_servers)) {
        if (accepting)
            server->resumeAccepting();
        else
            server->pauseAccepting();
    }
    for (UnixListener *listener : std::as_const(m_unixListeners))
        listener->setAccepting(accepting);
}
