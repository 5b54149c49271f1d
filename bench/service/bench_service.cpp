// Submissions per second and latency of the submission service with forty
// fake engines on loopback. Three threads: the service, the engines and the
// clients. Every run is bounded in count and time.
#include "FakeEngine.h"
#include "ServiceConfig.h"
#include "SubmissionService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

struct Stats
{
    std::vector<qint64> latenciesUs;
    int errors = 0;
    int incomplete = 0;
    qint64 elapsedMs = 0;
};

// Keeps `concurrency` submissions under way until `count` have been started
// or `limitMs` has passed, then waits for the last ones.
class LoadDriver : public QObject
{
public:
    LoadDriver(quint16 port, QByteArray request, int concurrency, int count, int limitMs)
        : m_port(port), m_request(std::move(request)), m_concurrency(concurrency), m_count(count), m_limitMs(limitMs)
    {
    }

    Stats run()
    {
        QEventLoop loop;
        m_loop = &loop;
        m_clock.start();
        for (int i = 0; i < m_concurrency; ++i)
            startOne();
        loop.exec();
        m_stats.elapsedMs = m_clock.elapsed();
        return m_stats;
    }

private:
    void startOne()
    {
        if (m_started >= m_count || m_clock.elapsed() > m_limitMs) {
            if (m_open == 0)
                m_loop->quit();
            return;
        }
        ++m_started;
        ++m_open;
        auto *socket = new QTcpSocket(this);
        auto data = std::make_shared<QByteArray>();
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        connect(socket, &QTcpSocket::connected, socket, [this, socket] { socket->write(m_request); });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, data] { *data += socket->readAll(); });
        auto done = [this, socket, data, started](bool failed) {
            if (socket->property("done").toBool())
                return;
            socket->setProperty("done", true);
            *data += socket->readAll();
            // An error: no reply page. A reply in which not all forty engines
            // read received (timed out behind the queue) is counted apart.
            if (failed || !data->startsWith("HTTP/1.1 200") || data->count("/quillo/status/") != 40) {
                ++m_stats.errors;
            } else {
                if (data->count("/quillo/status/succ.svg") != 40)
                    ++m_stats.incomplete;
                m_stats.latenciesUs.push_back(started->nsecsElapsed() / 1000);
            }
            socket->deleteLater();
            --m_open;
            startOne();
        };
        connect(socket, &QTcpSocket::disconnected, socket, [done] { done(false); });
        connect(socket, &QTcpSocket::errorOccurred, socket, [done](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                done(true);
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QByteArray m_request;
    int m_concurrency;
    int m_count;
    int m_limitMs;
    int m_started = 0;
    int m_open = 0;
    QElapsedTimer m_clock;
    QEventLoop *m_loop = nullptr;
    Stats m_stats;
};

qint64 Percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher wakes threads with less work per event than
    // the GLib one (measured: 4,200 against 2,900 engine requests a second).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Forty engines, each its own origin, answered in a thread of their own.
    QThread engineThread;
    std::vector<std::unique_ptr<FakeEngine>> engines;
    for (int i = 0; i < EngineCount; ++i) {
        auto engine = std::make_unique<FakeEngine>();
        engine->setRecording(false);
        if (!engine->listen()) {
            std::fprintf(stderr, "a fake engine cannot listen\n");
            return 1;
        }
        engine->moveToThread(&engineThread);
        engines.push_back(std::move(engine));
    }
    engineThread.start();

    ServiceConfig config;
    QByteArray query = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=owner%40site.example&url=http://www.site.example/";
    for (int i = 0; i < EngineCount; ++i) {
        const QString wire = QStringLiteral("Engine_%1").arg(i, 2, 10, QLatin1Char('0'));
        config.engines.append({wire, Channel::GetTemplate, engines[size_t(i)]->url(QStringLiteral("/add?url={url}"))});
        query += "&" + wire.toLatin1() + "=1";
    }
    config.maxTimeoutMs = 15000;
    config.submissionsPerMinute = 0;      // one client address makes all the load
    config.engineRequestsPerSecond = 0;   // no pacing: the load is the point
    config.maxOutboundRequests = 8000;
    config.maxConnectionsPerHost = qEnvironmentVariableIntValue("BENCH_PER_HOST") ? qEnvironmentVariableIntValue("BENCH_PER_HOST") : 24;
    SubmissionService service(config, nullptr);
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    const QByteArray request = "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n";

    std::printf("quillomat-service benchmark: 40 fake engines (GET channel, one origin each) on 127.0.0.1, 2 cores\n");
    std::printf("%-10s %-8s %8s %10s %10s %10s %10s %8s %11s %14s\n", "engines", "clients", "answered", "subm/s",
                "p50 ms", "p99 ms", "max ms", "errors", "some tout", "engine req/s");

    struct Scenario { int delayMs; int clients; int count; int limitMs; };
    const Scenario scenarios[] = {
        {1, 1, 2000, 4000}, {1, 100, 3000, 6000}, {200, 1, 15, 5000}, {200, 100, 1000, 8000}, {200, 1000, 1000, 20000},
    };
    for (const Scenario &s : scenarios) {
        for (auto &engine : engines) {
            FakeEngine *e = engine.get();
            QMetaObject::invokeMethod(e, [e, s] {
                FakeEngine::Behaviour b;
                b.status = 200;
                b.delayMs = s.delayMs;
                e->setBehaviour(b);
            }, Qt::BlockingQueuedConnection);
        }
        int before = 0;
        for (auto &engine : engines)
            before += engine->requestCount();

        Stats stats;
        QThread clientThread;
        auto driver = std::make_unique<LoadDriver>(port, request, s.clients, s.count, s.limitMs);
        driver->moveToThread(&clientThread);
        QObject::connect(&clientThread, &QThread::started, driver.get(), [&] {
            stats = driver->run();
            driver->moveToThread(QCoreApplication::instance()->thread());
            clientThread.quit();
        });
        QEventLoop wait;
        QObject::connect(&clientThread, &QThread::finished, &wait, &QEventLoop::quit);
        clientThread.start();
        wait.exec();
        clientThread.wait();

        int after = 0;
        for (auto &engine : engines)
            after += engine->requestCount();
        const double seconds = double(stats.elapsedMs) / 1000.0;
        std::printf("%-10s %-8d %8zu %10.1f %10.1f %10.1f %10.1f %8d %11d %14.0f\n",
                    qPrintable(QStringLiteral("%1 ms").arg(s.delayMs)), s.clients, stats.latenciesUs.size(),
                    double(stats.latenciesUs.size()) / seconds, double(Percentile(stats.latenciesUs, 0.5)) / 1000.0,
                    double(Percentile(stats.latenciesUs, 0.99)) / 1000.0, double(Percentile(stats.latenciesUs, 1.0)) / 1000.0,
                    stats.errors, stats.incomplete, double(after - before) / seconds);
        std::fflush(stdout);
    }

    for (auto &engine : engines) {
        FakeEngine *e = engine.release();
        QMetaObject::invokeMethod(e, [e] { delete e; }, Qt::BlockingQueuedConnection);
    }
    engineThread.quit();
    engineThread.wait();
    return 0;
}
