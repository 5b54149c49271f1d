#pragma once

#include "RequestHead.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

class QSocketNotifier;

// One client connection of the service on its own descriptor: it reads one
// request head within the limits and time limits, hands it over
// (requestReady), writes the one reply it is given with Content-Length and
// "Connection: close", and closes. The descriptor is used directly, not
// through QTcpSocket, so that a client that shuts down its sending side
// after the request still gets its answer, and the client's address is
// taken once, when the connection is accepted.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        RequestLimits head;
        int idleTimeoutMs = 5000;   // longest pause between bytes of the head: 408
        int readTimeoutMs = 10000;  // the whole head must arrive within this: 408
        int writeTimeoutMs = 30000; // the reply must be taken within this, else the connection is dropped
        int lingerMs = 2000;        // after the reply, how long the client's close is awaited
    };

    // Takes over the accepted descriptor (a TCP or a Unix socket); closes it at
    // once (finished follows) when the peer's address cannot be read.
    HttpConnection(int descriptor, const Limits &limits, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Starts reading; call once after the signals are connected.
    void start();

    // The TCP peer's address; null for a peer on a Unix socket, which has none.
    QHostAddress peer() const { return m_peer; }
    bool isUnixPeer() const { return m_unixPeer; }
    // The peer could be told (an address, or a Unix socket).
    bool hasPeer() const { return m_unixPeer || !m_peer.isNull(); }
    // The request head once requestReady came (Complete or Refused).
    const RequestHead &request() const { return m_head; }
    bool hasAnswered() const { return m_state >= State::Writing; }
    // Still waiting for its request head, and since when (a steady clock's milliseconds).
    bool isReadingHead() const { return m_state == State::Reading; }
    qint64 openedAtMs() const { return m_openedAtMs; }

    // Sends the reply and closes the connection after it. Only the first call
    // counts. With linger, what the client still sends is read and dropped
    // for a while (Limits::lingerMs) before the close; without, the connection
    // is closed as soon as the reply is out (for clients turned away at once).
    void respond(int status, const QByteArray &body, const QByteArray &contentType,
                 const QList<QPair<QByteArray, QByteArray>> &extraFields = {}, bool linger = true);
    // Starts a reply whose body comes in parts, each sent as one chunk
    // ("Transfer-Encoding: chunked", "Connection: close"), so that a long
    // body is never held whole and a cut one is told from a complete one.
    // wantsMore() comes once what was given is out; sendPart() gives the next
    // part, endStream() the last chunk. Each part taken by the client gives
    // the write time limit anew. Only the first respond call counts.
    void respondStreaming(int status, const QByteArray &contentType);
    void sendPart(const QByteArray &part);
    void endStream();
    // Drops the connection without a reply.
    void abort();

Q_SIGNALS:
    // The request head is complete, or was refused (request().state says which).
    void requestReady();
    // The connection is closed; the object may be deleted.
    void finished();
    // A streamed reply's parts so far are out: the next may come.
    void wantsMore();

private:
    enum class State { Reading, Waiting, Writing, Draining, Closed };

    void onReadable();
    void onWritable();
    void onTimeout();
    void readHead();
    void drain();
    void writePending();
    void closeNow();
    void armReadTimer();

    int m_fd = -1;
    Limits m_limits;
    State m_state = State::Reading;
    QHostAddress m_peer;
    bool m_unixPeer = false;
    QByteArray m_received;
    qsizetype m_scanned = 0;
    RequestHead m_head;
    QByteArray m_out;
    qsizetype m_written = 0;
    qsizetype m_drained = 0;
    bool m_linger = true;
    bool m_streaming = false;   // the body comes in parts
    bool m_streamEnded = false; // its last chunk is given
    bool m_moreAsked = false;   // wantsMore() is on its way
    qint64 m_openedAtMs = 0;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer m_timer;
    QDeadlineTimer m_readDeadline;
};
