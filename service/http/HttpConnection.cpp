#include "HttpConnection.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype ReadChunk = 16 * 1024;
// The head is read again only once this many more bytes came without a line
// end: a limit passed in the middle of a line is found within this margin.
constexpr qsizetype RecheckMargin = 1024;
// After the reply, at most this much of what the client still sends (within
// the linger time) is read and dropped before the connection is closed, so
// that a client still sending a refused request gets to read the refusal.
constexpr qsizetype MaxDrained = 16 * 1024 * 1024;

} // namespace

HttpConnection::HttpConnection(int descriptor, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_limits(limits)
{
    m_openedAtMs = QDeadlineTimer::current().deadline();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);

    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        if (address.ss_family == AF_UNIX)
            m_unixPeer = true;
        else
            m_peer = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    }
    // The listener accepts non-blocking already; anything else is made so.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
        m_peer.clear();
        m_unixPeer = false;
    }

    m_readNotifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HttpConnection::onReadable);
    m_writeNotifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HttpConnection::onWritable);
}

HttpConnection::~HttpConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void HttpConnection::start()
{
    if (!hasPeer()) {
        // Reset before it was taken: nothing can be answered.
        QMetaObject::invokeMethod(this, &HttpConnection::closeNow, Qt::QueuedConnection);
        return;
    }
    m_readDeadline = QDeadlineTimer(m_limits.readTimeoutMs);
    armReadTimer();
    m_readNotifier->setEnabled(true);
}

void HttpConnection::armReadTimer()
{
    const qint64 left = qMax<qint64>(0, m_readDeadline.remainingTime());
    m_timer.start(int(qMin<qint64>(left, m_limits.idleTimeoutMs)));
}

void HttpConnection::onReadable()
{
    if (m_state == State::Reading)
        readHead();
    else if (m_state == State::Draining)
        drain();
    else
        m_readNotifier->setEnabled(false);
}

void HttpConnection::readHead()
{
    const RequestLimits &limits = m_limits.head;
    // Nothing past what a refused head could hold is ever kept.
    const qsizetype cap = 2 * limits.maxRequestLine + limits.maxHeaderBytes + RecheckMargin + 2;
    bool sawLineEnd = false;
    bool ended = false;
    while (m_received.size() < cap) {
        const qsizetype old = m_received.size();
        const qsizetype want = qMin(ReadChunk, cap - old);
        m_received.resize(old + want);
        const ssize_t got = ::recv(m_fd, m_received.data() + old, size_t(want), 0);
        if (got <= 0) {
            m_received.truncate(old);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            if (got < 0) {
                closeNow();
                return;
            }
            ended = true;
            break;
        }
        m_received.truncate(old + got);
        if (QByteArrayView(m_received).sliced(old).contains('\n'))
            sawLineEnd = true;
        // Less than asked for: the socket has nothing more for now, and is
        // not asked again only to say so (what comes later wakes us again).
        if (got < ssize_t(want))
            break;
    }

    if (sawLineEnd || m_received.size() >= m_scanned + RecheckMargin || m_received.size() >= cap) {
        m_scanned = m_received.size();
        m_head = ReadRequestHead(m_received, limits);
        if (m_head.state != RequestHead::State::Incomplete) {
            m_received.clear();
            m_received.squeeze();
            m_readNotifier->setEnabled(false);
            m_timer.stop();
            m_state = State::Waiting;
            Q_EMIT requestReady();
            return;
        }
    }
    if (ended) {
        // The client stopped sending before the head was complete.
        m_readNotifier->setEnabled(false);
        if (QByteArrayView(m_received).trimmed().isEmpty()) {
            closeNow();
        } else {
            m_head = RequestHead();
            m_head.state = RequestHead::State::Refused;
            m_head.status = 400;
            m_head.problem = QStringLiteral("The request ended before its header did.");
            m_state = State::Waiting;
            Q_EMIT requestReady();
        }
        return;
    }
    armReadTimer();
}

void HttpConnection::respond(int status, const QByteArray &body, const QByteArray &contentType,
                             const QList<QPair<QByteArray, QByteArray>> &extraFields, bool linger)
{
    if (m_state == State::Writing || m_state == State::Draining || m_state == State::Closed)
        return;
    m_readNotifier->setEnabled(false);
    m_out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + StatusReason(status) + "\r\n";
    m_out += "Content-Type: " + contentType + "\r\n";
    m_out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    m_out += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto &field : extraFields)
        m_out += field.first + ": " + field.second + "\r\n";
    m_out += "\r\n";
    m_out += body;
    m_written = 0;
    m_linger = linger;
    m_state = State::Writing;
    m_timer.start(m_limits.writeTimeoutMs);
    writePending();
}

void HttpConnection::respondStreaming(int status, const QByteArray &contentType)
{
    if (m_state == State::Writing || m_state == State::Draining || m_state == State::Closed)
        return;
    m_readNotifier->setEnabled(false);
    m_out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + StatusReason(status) + "\r\n";
    m_out += "Content-Type: " + contentType + "\r\n";
    m_out += "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    m_written = 0;
    m_linger = true;
    m_streaming = true;
    m_state = State::Writing;
    m_timer.start(m_limits.writeTimeoutMs);
    writePending();
}

void HttpConnection::sendPart(const QByteArray &part)
{
    if (m_state != State::Writing || !m_streaming || m_streamEnded || part.isEmpty())
        return;
    m_out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    writePending();
}

void HttpConnection::endStream()
{
    if (m_state != State::Writing || !m_streaming || m_streamEnded)
        return;
    m_streamEnded = true;
    m_out += "0\r\n\r\n";
    writePending();
}

void HttpConnection::abort()
{
    if (m_state != State::Closed)
        closeNow();
}

void HttpConnection::onWritable()
{
    if (m_state == State::Writing)
        writePending();
    else
        m_writeNotifier->setEnabled(false);
}

void HttpConnection::writePending()
{
    while (m_written < m_out.size()) {
        const ssize_t sent = ::send(m_fd, m_out.constData() + m_written, size_t(m_out.size() - m_written),
                                    MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            closeNow();
            return;
        }
        m_written += sent;
        if (m_streaming)
            m_timer.start(m_limits.writeTimeoutMs);
    }
    m_writeNotifier->setEnabled(false);
    m_out.clear();
    m_written = 0;
    if (m_streaming && !m_streamEnded) {
        // Everything given is out: the next part is asked for, once.
        if (!m_moreAsked) {
            m_moreAsked = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_moreAsked = false;
                    if (m_state == State::Writing && !m_streamEnded)
                        Q_EMIT wantsMore();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_out.squeeze();
    if (!m_linger) {
        closeNow();
        return;
    }
    // The reply is out: the sending side is closed, and what the client may
    // still send is read and dropped until it closes too, so that the close
    // does not turn into a reset that could cost the client the reply.
    ::shutdown(m_fd, SHUT_WR);
    m_state = State::Draining;
    m_timer.start(m_limits.lingerMs);
    m_readNotifier->setEnabled(true);
}

void HttpConnection::drain()
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (got <= 0) {
            closeNow();
            return;
        }
        m_drained += got;
        if (m_drained > MaxDrained) {
            closeNow();
            return;
        }
    }
}

void HttpConnection::onTimeout()
{
    switch (m_state) {
    case State::Reading:
        m_readNotifier->setEnabled(false);
        if (QByteArrayView(m_received).trimmed().isEmpty()) {
            // Nothing was asked: the connection is simply dropped.
            closeNow();
            return;
        }
        m_head = RequestHead();
        m_head.state = RequestHead::State::Refused;
        m_head.status = 408;
        m_head.problem = QStringLiteral("The request did not arrive in time.");
        m_received.clear();
        m_received.squeeze();
        m_state = State::Waiting;
        Q_EMIT requestReady();
        return;
    case State::Writing:
    case State::Draining: closeNow(); return;
    case State::Waiting:
    case State::Closed: return;
    }
}

void HttpConnection::closeNow()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_timer.stop();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    Q_EMIT finished();
}
