#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>

class QTcpServer;
class QTcpSocket;

// A search engine stand-in on 127.0.0.1 for tests and the benchmark: a small
// HTTP/1.1 server (keep-alive, Content-Length bodies) that answers every
// request as its behaviour says, after a delay, or never, and records what
// it received.
class FakeEngine : public QObject
{
    Q_OBJECT

public:
    struct Behaviour
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool silent = false;   // read the request, never answer
    };

    struct Received
    {
        QByteArray method;
        QByteArray target;     // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    explicit FakeEngine(QObject *parent = nullptr);
    ~FakeEngine() override;

    bool listen();             // 127.0.0.1, a free port
    quint16 port() const;
    QString url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void setBehaviour(const Behaviour &behaviour) { m_behaviour = behaviour; }
    // Keeps no copy of the requests (the benchmark), only the count.
    void setRecording(bool on) { m_recording = on; }

    QList<Received> received() const { return m_received; }
    int requestCount() const { return m_count.load(); }

    // An XML-RPC answer of weblogUpdates.ping.
    static QByteArray xmlRpcAnswer(bool flerror, const QString &message);

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    Behaviour m_behaviour;
    QList<Received> m_received;
    std::atomic<int> m_count{0};
    bool m_recording = true;
};
