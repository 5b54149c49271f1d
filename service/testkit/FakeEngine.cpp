#include "FakeEngine.h"

#include <QHostAddress>
#include <QPointer>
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
{
}

FakeEngine::~FakeEngine() = default;

bool FakeEngine::listen()
{
    m_server = new QTcpServer(this);
    m_server->setListenBacklogSize(1024);
    connect(m_server, &QTcpServer::newConnection, this, &FakeEngine::onConnection);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeEngine::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString FakeEngine::url(const QString &pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery);
}

QByteArray FakeEngine::xmlRpcAnswer(bool flerror, const QString &message)
{
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><struct>\n"
           "<member><name>flerror</name><value><boolean>" + QByteArray(flerror ? "1" : "0")
           + "</boolean></value></member>\n<member><name>message</name><value>" + message.toUtf8()
           + "</value></member>\n</struct></value></param></params></methodResponse>\n";
}

void FakeEngine::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeEngine::onReadable(QTcpSocket *socket)
{
    // Requests are taken whole from the socket's buffer: header, then a body
    // of Content-Length bytes.
    for (;;) {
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
        if (m_recording)
            m_received.append(request);
        ++m_count;
        Q_EMIT requestReceived();
        if (m_behaviour.silent)
            continue;
        if (m_behaviour.delayMs > 0) {
            const QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(m_behaviour.delayMs, this, [this, guard] {
                if (guard)
                    answer(guard.data());
            });
        } else {
            answer(socket);
        }
    }
}

void FakeEngine::answer(QTcpSocket *socket)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(m_behaviour.status) + " Fake\r\n";
    for (const auto &h : m_behaviour.headers)
        text += h.first + ": " + h.second + "\r\n";
    text += "Content-Length: " + QByteArray::number(m_behaviour.body.size()) + "\r\n\r\n" + m_behaviour.body;
    socket->write(text);
}
