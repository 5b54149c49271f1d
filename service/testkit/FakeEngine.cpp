/*
 * Answers HTTP requests on a loopback port with prepared replies, driven by Qt signals, so an
 * event loop must run. A new connection has its readyRead tied to the parser, which takes whole
 * requests out of the socket, notes them and looks up the behaviour for the path. The answer is
 * written at once or queued in a map sorted by due time, which one single-shot timer works off.
 * TLS has to be set before listening starts, because the kind of server is chosen there.
 */
#include "FakeEngine.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

QByteArray FakeEngine::Received::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

FakeEngine::FakeEngine(QObject *parent)
    : QObject(parent)
    , m_delayTimer(new QTimer(this))
{
    m_clock.start();
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_delayTimer, &QTimer::timeout, this, &FakeEngine::answerDue);
}

// Sends what is due by one reading of the clock, then sets the timer for the earliest answer left.
// With answers due at 100, 100 and 250 and the clock at 120, the first two go out in the order
// they were queued and the timer gets 130 ms.
void FakeEngine::answerDue()
{
    const qint64 now = m_clock.elapsed();
    while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
        // Copied before the erase, which destroys the entry. The socket may have gone or closed
        // during the wait, and its answer is then dropped.
        const Delayed delayed = m_delayed.begin()->second;
        m_delayed.erase(m_delayed.begin());
        if (delayed.socket && delayed.socket->state() == QAbstractSocket::ConnectedState)
            answer(delayed.socket.data(), delayed.behaviour);
    }
    if (!m_delayed.empty())
        m_delayTimer->start(int(qMax<qint64>(0, m_delayed.begin()->first - now)));
}

FakeEngine::~FakeEngine() = default;

void FakeEngine::setServerTls(const QSslConfiguration &configuration)
{
    m_tls = std::make_shared<QSslConfiguration>(configuration);
}

bool FakeEngine::listen(quint16 port)
{
    if (m_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(*m_tls);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    m_server->setListenBacklogSize(1024);
    // A TLS connection is handed over once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeEngine::onConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeEngine::port() const { return m_server ? m_server->serverPort() : 0; }

QString FakeEngine::url(const QString &pathAndQuery) const
{
    // The path goes in last, so percent escapes in it, such as %20, are not taken for place
    // markers.
    if (m_tls)
        return QStringLiteral("https://localhost:%1%2").arg(port()).arg(pathAndQuery);
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery);
}

QByteArray FakeEngine::xmlRpcAnswer(bool flerror, const QString &message)
{
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><struct>\n"
           "<member><name>flerror</name><value><boolean>"
        + QByteArray(flerror ? "1" : "0") + "</boolean></value></member>\n<member><name>message</name><value>"
        + message.toUtf8() + "</value></member>\n</struct></value></param></params></methodResponse>\n";
}

void FakeEngine::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeEngine::onReadable(QTcpSocket *socket)
{
    // Requests are taken whole from the socket's buffer: header, then a body
    // of Content-Length bytes.
    for (;;) {
        // Peeking leaves an unfinished request in the buffer for the next readyRead. "GET /
        // HTTP/1.1", a line end, "Host: a" and the empty line put headerEnd at 23, so 23 + 4 = 27
        // bytes are taken when there is no body.
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const qsizetype headerEnd = buffered.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffered.left(headerEnd).split('\n');
        Received request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines.at(i).left(colon).trimmed();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
            request.headers.append({name, value});
        }
        if (buffered.size() < headerEnd + 4 + length)
            return;
        socket->read(headerEnd + 4);
        request.body = socket->read(length);
        if (m_logger)
            m_logger(request);
        if (m_recording)
            m_received.append(request);
        ++m_count;
        Q_EMIT requestReceived();
        // Looked up after the signal, so a directly connected slot can still change the behaviour
        // this request gets.
        const Behaviour &behaviour = behaviourFor(request.target);
        // The count lives on the socket as a property and reads as 0 until first set. With a limit
        // of 2 the third request closes the connection, though it has already been logged and
        // counted.
        if (behaviour.answersPerConnection > 0) {
            const int answered = socket->property("answered").toInt();
            if (answered >= behaviour.answersPerConnection) {
                socket->disconnectFromHost();
                return;
            }
            socket->setProperty("answered", answered + 1);
        }
        if (behaviour.silent)
            continue;
        if (behaviour.delayMs > 0) {
            const qint64 due = m_clock.elapsed() + behaviour.delayMs;
            // The timer stands at the earliest entry. With one due at 500 waiting, a new answer
            // due at 300 restarts the timer, while one due at 700 is left for answerDue() to arm.
            const bool first = m_delayed.empty() || due < m_delayed.begin()->first;
            m_delayed.emplace(due, Delayed {QPointer<QTcpSocket>(socket), behaviour});
            if (first)
                m_delayTimer->start(behaviour.delayMs);
        } else {
            answer(socket, behaviour);
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

const FakeEngine::Behaviour &FakeEngine::behaviourFor(const QByteArray &target) const
{
    if (m_pathBehaviours.isEmpty())
        return m_behaviour;
    const qsizetype query = target.indexOf('?');
    const auto it = m_pathBehaviours.constFind(query < 0 ? target : target.left(query));
    return it == m_pathBehaviours.cend() ? m_behaviour : it.value();
}

void FakeEngine::answer(QTcpSocket *socket, const Behaviour &behaviour)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(behaviour.status) + " Fake\r\n";
    for (const auto &h : behaviour.headers)
        text += h.first + ": " + h.second + "\r\n";
    if (behaviour.closeAfterAnswer)
        text += "Connection: close\r\n";
    if (behaviour.chunked) {
        text += "Transfer-Encoding: chunked\r\n\r\n";
        // At least 1, or the loop would not advance. A body of 16 bytes in chunks of 7 goes out as
        // 7, 7 and 2, each size written in hexadecimal.
        const int size = qMax(1, behaviour.chunkSize);
        for (qsizetype at = 0; at < behaviour.body.size(); at += size) {
            const QByteArray chunk = behaviour.body.mid(at, size);
            text += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        text += "0\r\n\r\n";
    } else {
        text += "Content-Length: " + QByteArray::number(behaviour.body.size()) + "\r\n\r\n" + behaviour.body;
    }
    // Counts from the status line, not from the body; 0 closes without sending a byte.
    // disconnectFromHost() lets bytes already written go out first.
    if (behaviour.cutAfterBytes >= 0) {
        socket->write(text.left(behaviour.cutAfterBytes));
        socket->disconnectFromHost();
        return;
    }
    socket->write(text);
    socket->flush();
    if (behaviour.closeAfterAnswer)
        socket->disconnectFromHost();
}
