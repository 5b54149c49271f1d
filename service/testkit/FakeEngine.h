#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QSslConfiguration;
class QTcpServer;

// A search engine stand-in on 127.0.0.1 for tests, the benchmark and the
// quillomat-fake-engines program: a small HTTP/1.1 server (keep-alive) that
// answers every request as its behaviour says (for its path, or the default
// one), after a delay, or never, with a Content-Length or a chunked body,
// whole or cut off, and records what it received.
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
        bool silent = false;  // read the request, never answer
        bool chunked = false; // the body in chunks of at most chunkSize bytes
        int chunkSize = 7;
        int cutAfterBytes = -1;        // send only this much of the answer, then close
        bool closeAfterAnswer = false; // "Connection: close", and close
        // Answer this many requests on a connection, then close it on the next
        // one without a word (as a server ends a kept-alive connection); 0 = never.
        int answersPerConnection = 0;
    };

    struct Received
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    explicit FakeEngine(QObject *parent = nullptr);
    ~FakeEngine() override;

    // Answers over TLS with this configuration (certificate and key) from
    // the next listen() on; url() then reads https://localhost:port.
    void setServerTls(const QSslConfiguration &configuration);
    bool listen(quint16 port = 0); // on 127.0.0.1; 0 = a free port
    quint16 port() const;
    QString url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void setBehaviour(const Behaviour &behaviour) { m_behaviour = behaviour; }
    // The behaviour for requests to one path (the target without its query).
    void setBehaviour(const QByteArray &path, const Behaviour &behaviour) { m_pathBehaviours.insert(path, behaviour); }
    // Keeps no copy of the requests (the benchmark), only the count.
    void setRecording(bool on) { m_recording = on; }
    // Called with each whole request as it comes, recorded or not.
    void setRequestLogger(std::function<void(const Received &)> logger) { m_logger = std::move(logger); }

    QList<Received> received() const { return m_received; }
    int requestCount() const { return m_count.load(); }
    int connectionCount() const { return m_connections.load(); }

    // An XML-RPC answer of weblogUpdates.ping.
    static QByteArray xmlRpcAnswer(bool flerror, const QString &message);

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Behaviour &behaviour);
    void answerDue();
    const Behaviour &behaviourFor(const QByteArray &target) const;

    QTcpServer *m_server = nullptr;
    // Delayed answers by the time they are due, under one timer.
    struct Delayed
    {
        QPointer<QTcpSocket> socket;
        Behaviour behaviour;
    };
    std::multimap<qint64, Delayed> m_delayed;
    QElapsedTimer m_clock;
    QTimer *m_delayTimer = nullptr;
    std::shared_ptr<QSslConfiguration> m_tls;
    Behaviour m_behaviour;
    QHash<QByteArray, Behaviour> m_pathBehaviours;
    QList<Received> m_received;
    std::atomic<int> m_count {0};
    std::atomic<int> m_connections {0};
    bool m_recording = true;
    std::function<void(const Received &)> m_logger;
};
