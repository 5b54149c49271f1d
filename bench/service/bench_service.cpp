// Submissions per second and latency of the submission service with forty
// fake engines on loopback. The engines run in a process of their own (this
// program started again with --serve-engines), as engines are other machines
// in production; --engines-in-process runs them in a thread instead. The
// clients run in a thread of the service's process; the submissions are
// recorded in SQLite as the service does (--no-log leaves that out). Every
// run is bounded in count and time, and so is the engine process.
#include "EpollDispatcher.h"
#include "FakeEngine.h"
#include "ServiceConfig.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"
#include "support/ScratchPostgres.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Processor time (user and system) of the process (RUSAGE_SELF) or of the
// calling thread (RUSAGE_THREAD).
qint64 CpuMs(int who)
{
    // Zero-initialised, so a failed getrusage gives 0 and not stack garbage.
    rusage usage {};
    getrusage(who, &usage);
    // Seconds and microseconds are summed apart before scaling. User 1.7 s and system 0.6 s give
    // (1 + 0) * 1000 + 1,300,000 / 1000 = 2300 ms.
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// What one LoadDriver run measured. An answered submission puts one entry in latenciesUs, and if
// some engine did not report success it is counted in incomplete as well; a failed one raises
// errors alone and leaves no latency. So answered is latenciesUs.size(), and incomplete is a part
// of it.
struct Stats
{
    std::vector<qint64> latenciesUs;
    int errors = 0;
    int incomplete = 0;
    qint64 elapsedMs = 0;
    qint64 cpuMs = 0; // processor time of the clients' thread
};

// Keeps `concurrency` submissions under way until `count` have been started
// or `limitMs` has passed, then waits for the last ones.
class LoadDriver : public QObject
{
public:
    // A single instance is a list of one port, so both kinds of run go through the same code.
    LoadDriver(quint16 port, QByteArray request, int concurrency, int count, int limitMs)
        : LoadDriver(QList<quint16> {port}, std::move(request), concurrency, count, limitMs)
    {
    }
    // Several instances: each new connection goes to the next, as a load
    // balancer's round robin would send it.
    LoadDriver(QList<quint16> ports, QByteArray request, int concurrency, int count, int limitMs)
        : m_ports(std::move(ports))
        , m_request(std::move(request))
        , m_concurrency(concurrency)
        , m_count(count)
        , m_limitMs(limitMs)
    {
    }

    // Has to be called in the thread the driver lives in: the sockets are created there as its
    // children, the local event loop serves them, and RUSAGE_THREAD counts the calling thread. It
    // returns once startOne finds nothing left to start and nothing open.
    Stats run()
    {
        QEventLoop loop;
        // Points at a local, so m_loop is good only while run() is on the stack; startOne uses it
        // to end the loop.
        m_loop = &loop;
        const qint64 cpuBefore = CpuMs(RUSAGE_THREAD);
        m_clock.start();
        // Opens the first batch only. Afterwards each finished submission starts its successor,
        // which keeps the number under way constant: with 100 clients and a count of 3000, 100
        // start here and the other 2900 from the done handler.
        for (int i = 0; i < m_concurrency; ++i)
            startOne();
        loop.exec();
        m_stats.elapsedMs = m_clock.elapsed();
        m_stats.cpuMs = CpuMs(RUSAGE_THREAD) - cpuBefore;
        return m_stats;
    }

private:
    void startOne()
    {
        // Both bounds stop new starts but leave open submissions to finish. The loop ends with the
        // last of them, when m_open has come down to 0; quitting earlier would drop their
        // latencies.
        if (m_started >= m_count || m_clock.elapsed() > m_limitMs) {
            if (m_open == 0)
                m_loop->quit();
            return;
        }
        ++m_started;
        ++m_open;
        auto *socket = new QTcpSocket(this);
        // Buffer and clock are shared by the lambdas connected to this socket, and are freed with
        // those connections when the socket is deleted.
        auto data = std::make_shared<QByteArray>();
        auto started = std::make_shared<QElapsedTimer>();
        // Started before the connection is made, so the latency includes connecting and any wait
        // in the service's queue, not just the reply.
        started->start();
        connect(socket, &QTcpSocket::connected, socket, [this, socket] { socket->write(m_request); });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, data] { *data += socket->readAll(); });
        // The single end of a submission, reached from disconnected or from an error. It judges
        // the reply, releases the socket and starts the next submission.
        auto done = [this, socket, data, started](bool failed) {
            // One socket can report both an error and a disconnection. The property lets the first
            // of them through, else m_open would be lowered twice and two successors started.
            if (socket->property("done").toBool())
                return;
            socket->setProperty("done", true);
            *data += socket->readAll();
            // An error: no reply page. A reply in which not all forty engines
            // read received (timed out behind the queue) is counted apart.
            if (failed || !data->startsWith("HTTP/1.1 200") || data->count("/quillo/status/") != 40) {
                ++m_stats.errors;
            } else {
                // The page names forty status pictures by now; fewer than forty of the success
                // picture means that some engine did not confirm. The submission still counts as
                // answered and keeps its latency.
                if (data->count("/quillo/status/succ.svg") != 40)
                    ++m_stats.incomplete;
                m_stats.latenciesUs.push_back(started->nsecsElapsed() / 1000);
            }
            // Deferred, because this runs inside a signal of the same socket; deleting it here
            // would destroy the sender while it is still emitting.
            socket->deleteLater();
            --m_open;
            startOne();
        };
        // The request asks for "Connection: close", so the disconnection marks the end of a
        // complete reply.
        connect(socket, &QTcpSocket::disconnected, socket, [done] { done(false); });
        // The server closing the connection is reported as an error too, but disconnected follows
        // it and handles the reply. Other errors, such as a refused connection, may come without a
        // disconnection and must end the submission here, or m_open would stay above 0 and run()
        // would not return.
        connect(socket, &QTcpSocket::errorOccurred, socket, [done](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                done(true);
        });
        // m_started has been raised already, so with two ports the first connection goes to index
        // 1, the second to index 0, and so on in turn.
        socket->connectToHost(QHostAddress::LocalHost, m_ports.at(m_started % m_ports.size()));
    }

    QList<quint16> m_ports;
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

// Forty fake engines answering 200 after the delay: in a thread of this
// process, or in a process of their own that prints its ports, runs until its
// standard input closes (or five minutes have passed) and then prints how
// many requests it answered and its processor time.
class Engines
{
public:
    // Virtual because main holds either kind through a pointer to this base, and the derived
    // destructors stop the engines.
    virtual ~Engines() = default;
    virtual QList<quint16> ports() const = 0;
    // Requests answered so far; -1 when only known at the end.
    virtual int requests() const = 0;
    // Stops the engines; returns the requests answered in all.
    virtual int stop(qint64 *cpuMs) = 0;
};

// The engines start listening in the constructing thread and are then handed to m_thread, whose
// event loop answers their requests. From then on they have to be destroyed in that thread, which
// stop() sees to.
class ThreadEngines : public Engines
{
public:
    explicit ThreadEngines(int delayMs)
    {
        for (int i = 0; i < EngineCount; ++i) {
            auto engine = std::make_unique<FakeEngine>();
            engine->setRecording(false);
            FakeEngine::Behaviour b;
            b.delayMs = delayMs;
            engine->setBehaviour(b);
            if (!engine->listen())
                qFatal("a fake engine cannot listen");
            // Done before the thread starts, while this thread still owns the engine; an object
            // can be pushed to another thread only from its own.
            engine->moveToThread(&m_thread);
            m_engines.push_back(std::move(engine));
        }
        m_thread.start();
    }
    // Works after an explicit stop() as well: the list is empty then and the thread has ended, so
    // nothing more happens. Without it a QThread could be destroyed while running, which Qt treats
    // as fatal.
    ~ThreadEngines() override { stop(nullptr); }
    QList<quint16> ports() const override
    {
        QList<quint16> ports;
        for (const auto &engine : m_engines)
            ports.append(engine->port());
        return ports;
    }
    int requests() const override
    {
        int n = 0;
        for (const auto &engine : m_engines)
            n += engine->requestCount();
        return n;
    }
    // A second call returns 0, since the counts go with the engines; the caller has to keep the
    // first result.
    int stop(qint64 *cpuMs) override
    {
        // Taken before the loop below deletes the engines that hold the counts.
        const int n = requests();
        for (auto &engine : m_engines) {
            FakeEngine *e = engine.release();
            // The deletion runs in the engine's own thread, because sockets and timers may not be
            // torn down from another one. The blocking connection waits for each deletion, so the
            // thread's loop is still running when it is needed and can be quit afterwards.
            QMetaObject::invokeMethod(
                e, [e] { delete e; }, Qt::BlockingQueuedConnection);
        }
        m_engines.clear();
        m_thread.quit();
        m_thread.wait();
        if (cpuMs)
            *cpuMs = -1; // shared with the service's process
        return n;
    }

private:
    QThread m_thread;
    std::vector<std::unique_ptr<FakeEngine>> m_engines;
};

// Starts this program again with --serve-engines and talks to it through pipes: the child's first
// line gives the ports, closing its standard input asks it to end, and its last line gives the
// totals.
class ProcessEngines : public Engines
{
public:
    explicit ProcessEngines(int delayMs)
    {
        // The child's error output goes straight to this process's own, which leaves its standard
        // output for the two lines parsed here.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--serve-engines"), QString::number(delayMs)});
        if (!m_process.waitForStarted(10000))
            qFatal("the engine process does not start");
        QByteArray line;
        // A pipe may deliver the line in pieces, so reading goes on until the line end has come;
        // ten seconds without any output end the benchmark.
        while (!line.endsWith('\n')) {
            if (!m_process.waitForReadyRead(10000))
                qFatal("the engine process tells no ports");
            line += m_process.readLine();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        // Word 0 is the label, the ports follow: "ports: 4001 4002" would give 4001 and 4002.
        // Their order is that of the engines, and the callers pair port i with engine i.
        for (qsizetype i = 1; i < words.size(); ++i)
            m_ports.append(quint16(words.at(i).toUInt()));
        if (words.value(0) != "ports:" || m_ports.size() != EngineCount)
            qFatal("the engine process tells no ports");
    }
    ~ProcessEngines() override { stop(nullptr); }
    QList<quint16> ports() const override { return m_ports; }
    // The child reports its count when it ends, so no running total exists here.
    int requests() const override { return -1; }
    int stop(qint64 *cpuMs) override
    {
        // Makes a repeated call, such as the destructor's after an explicit stop(), return the
        // stored count. It leaves *cpuMs untouched then.
        if (m_process.state() == QProcess::NotRunning)
            return m_requests;
        // The child sees end of file on its standard input and quits its loop, after which it
        // prints its totals.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
        // The ports line was consumed in the constructor, so this is the totals line alone.
        // "requests: 120 cpu-ms: 35" splits into four words, with the count at index 1 and the
        // time at index 3. Where no such line came, value() yields an empty word and both read as
        // 0.
        const QList<QByteArray> words = m_process.readAll().trimmed().split(' ');
        m_requests = words.value(1).toInt();
        if (cpuMs)
            *cpuMs = words.value(3).toLongLong();
        return m_requests;
    }

private:
    QProcess m_process;
    QList<quint16> m_ports;
    int m_requests = 0;
};

// The child's side of ProcessEngines. The engines answer in their own thread while this one waits
// for the parent to close the pipe. The two printed lines are the format the parent parses, so
// both sides have to change together.
int ServeEngines(int delayMs)
{
    ThreadEngines engines(delayMs);
    QByteArray line = "ports:";
    for (quint16 port : engines.ports())
        line += ' ' + QByteArray::number(port);
    std::printf("%s\n", line.constData());
    // Standard output to a pipe is buffered in blocks; without the flush the parent would wait for
    // the ports until it gave up after ten seconds.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, QCoreApplication::instance(), [&input] {
        char buffer[64];
        // Bytes that arrive are discarded; 0 is end of file and a negative value an error, and
        // both end the process.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // A descriptor at end of file stays readable, so the notifier would keep firing until
            // the loop has ended.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    // Ends the process even if the parent leaves the pipe open.
    QTimer::singleShot(300000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    const int requests = engines.stop(nullptr);
    std::printf("requests: %d cpu-ms: %lld\n", requests, static_cast<long long>(CpuMs(RUSAGE_SELF)));
    std::fflush(stdout);
    return 0;
}

// Nearest rank on a sorted copy, as the values are passed by value. For 15 values, p = 0.5 gives
// index 7, the middle one, and p = 0.99 gives index 14. p = 1.0 would give 15, one past the end,
// and is held to 14, the maximum. No values give 0.
qint64 Percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// A quillomat-service process (the program itself, as deployed) with its
// configuration; its port read from the line it prints when listening.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QString &configPath)
    {
        // Goes on collecting error output while an event loop runs. The constructor below reads
        // the same channel, but each read consumes its bytes, so none enters m_log twice.
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += m_process.readAllStandardError(); });
        // Port 0 lets the system choose a free one, so two instances can run side by side; the
        // port chosen is then known only from the log line.
        m_process.start(QStringLiteral(QUILLOMAT_SERVICE_BINARY),
                        {QStringLiteral("--config"), configPath, QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        if (!m_process.waitForStarted(10000))
            qFatal("quillomat-service does not start");
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000) {
            // The result is not used: the wait may itself raise the signal above, which moves the
            // bytes into m_log. The log as a whole is searched each time, and the short wait lets
            // an early exit or the 15 seconds be noticed soon.
            m_process.waitForReadyRead(50);
            m_log += m_process.readAllStandardError();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_log));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return;
            }
            // A service that has exited will print no port; leaving the loop reaches the fatal
            // message with its log at once.
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        qFatal("quillomat-service did not start: %s", m_log.constData());
    }
    ~ServiceProcess()
    {
        // Asks the process to end by itself first, and kills it only after 20 seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }
    // Processor time used so far (user and system).
    qint64 cpuMs() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The second field is the program name in brackets and may hold blanks or brackets itself,
        // so the split begins after the last ')'. The state, field 3, is then index 0, which puts
        // user time (field 14) at 11 and system time (field 15) at 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const long ticks = sysconf(_SC_CLK_TCK);
        // The kernel counts in clock ticks: 250 ticks at 100 a second are 2500 ms.
        return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / (ticks > 0 ? ticks : 100);
    }

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// The same load against one instance on SQLite with the limits in memory,
// one with the limits in Redis, one on PostgreSQL with Redis, and two on
// PostgreSQL with Redis sharing both, each a process of its own; the limits
// are on (client count, pacing, hold-back) but set far above the load, so
// that their work is done and never holds a request back.
int RunShared(const QString &postgres, const QString &redis, int perHost, const QList<int> &only)
{
    std::printf("quillomat-service benchmark, shared limits: 40 fake engines (GET channel) in a process of their own, "
                "each service instance a quillomat-service process, clients in a thread of this one; %ld cores\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    // User name, password and path are taken out of the PostgreSQL address before it is printed.
    std::printf("PostgreSQL %s, Redis %s; %d connections per engine; limits on but not binding\n",
                postgres.isEmpty()
                    ? "(not given: left out)"
                    : qPrintable(QUrl(postgres).adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath).toString()),
                redis.isEmpty() ? "(not given: left out)" : qPrintable(redis), perHost);
    std::printf("%-3s %-8s %-7s %-24s %8s %9s %9s %9s %6s %9s %14s %12s %9s\n", "#", "engines", "clients", "set-up",
                "answered", "subm/s", "p50 ms", "p99 ms", "errors", "some tout", "services cpu/s", "cpu ms/subm",
                "vs first");

    struct Scenario
    {
        int delayMs;
        int clients;
        int count;
        int limitMs;
    };
    // Delays and client counts are those of the first four scenarios in main, so a number given to
    // --only picks the same kind of load in both tables. A scenario ends its starts at its count
    // or its time limit, whichever comes first.
    const Scenario scenarios[] = {{1, 1, 1500, 4000}, {1, 100, 3000, 6000}, {200, 1, 15, 5000}, {200, 100, 1000, 8000}};
    struct Setup
    {
        const char *name;
        bool postgres;
        bool redis;
        int instances;
    };
    const Setup setups[] = {{"1 x SQLite, memory", false, false, 1},
                            {"1 x SQLite, Redis", false, true, 1},
                            {"1 x PostgreSQL, Redis", true, true, 1},
                            {"2 x PostgreSQL, Redis", true, true, 2}};
    int number = 0;
    for (const Scenario &s : scenarios) {
        // Raised before the filter, so the printed number stays the same whichever scenarios are
        // picked.
        ++number;
        if (!only.isEmpty() && !only.contains(number))
            continue;
        // Rate of the scenario's first set-up that answered anything; later rows are shown as a
        // percentage of it. 80 a second after 100 prints as 80%.
        double first = 0;
        for (const Setup &setup : setups) {
            // A set-up whose server address is empty is left out. Without a Redis address only the
            // first of the four remains.
            if ((setup.postgres && postgres.isEmpty()) || (setup.redis && redis.isEmpty()))
                continue;
            ProcessEngines engines(s.delayMs);
            const QList<quint16> ports = engines.ports();
            QTemporaryDir dir;
            QByteArray text = "sponsor-title = Bench\nsponsor-link = https://sponsor.example/\n"
                              "sponsor-message = Bench\nsponsor-adtype = banner\n"
                              "max-timeout-ms = 15000\nsubmissions-per-minute = 1000000\n"
                              "engine-requests-per-second = 1000000\nengine-burst = 100000\n"
                              "max-outbound-requests = 8000\nmax-connections-per-host = "
                + QByteArray::number(perHost) + "\n";
            // A database of its own for this run, dropped after it.
            std::unique_ptr<ScratchPostgres> scratch;
            // The scratch object lives to the end of this pass, beyond the service processes that
            // use its database, which are ended explicitly below.
            if (setup.postgres) {
                scratch = std::make_unique<ScratchPostgres>(postgres, QStringLiteral("quillomat_bench_"));
                if (scratch->address().isEmpty())
                    qFatal("no scratch database: %s", qPrintable(scratch->error()));
                text += "database = " + scratch->address().toUtf8() + "\n";
            } else {
                text += "database = " + dir.filePath(QStringLiteral("record.db")).toUtf8() + "\n";
            }
            if (setup.redis) {
                // A random prefix gives this run its own counters on a Redis server that may hold
                // keys of earlier runs. Both instances read the same configuration, so they share
                // the prefix and with it the limits.
                text += "redis = " + redis.toUtf8() + "\nredis-key-prefix = bench-"
                    + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ":\n";
            }
            QByteArray query = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=owner%40site.example&url=http://"
                               "www.site.example/";
            // Configuration and query are built in one loop because the names have to agree:
            // engine 7 is "Engine_07" in its configuration line and "&Engine_07=1" in the request.
            for (int i = 0; i < EngineCount; ++i) {
                const QByteArray wire = "Engine_" + QByteArray::number(i).rightJustified(2, '0');
                text += "engine = " + wire + " get http://127.0.0.1:" + QByteArray::number(ports.at(i))
                    + "/add?url={url}\n";
                query += "&" + wire + "=1";
            }
            const QString configPath = dir.filePath(QStringLiteral("service.conf"));
            {
                // The inner scope closes the file, which writes out its buffer, before a service
                // process is started to read it.
                QFile file(configPath);
                if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
                    qFatal("cannot write the configuration");
            }
            std::vector<std::unique_ptr<ServiceProcess>> instances;
            QList<quint16> servicePorts;
            for (int i = 0; i < setup.instances; ++i) {
                // Returns once the instance is listening, so the load starts with all of them
                // ready.
                instances.push_back(std::make_unique<ServiceProcess>(configPath));
                servicePorts.append(instances.back()->port());
            }
            const QByteArray request = "GET " + query
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n";
            // The processes have used time to start up; taking it off leaves the cost of the load.
            qint64 cpuBefore = 0;
            for (const auto &instance : instances)
                cpuBefore += instance->cpuMs();
            Stats stats;
            QThread clientThread;
            auto driver = std::make_unique<LoadDriver>(servicePorts, request, s.clients, s.count, s.limitMs);
            driver->moveToThread(&clientThread);
            // With the driver as context, the lambda runs in the driver's thread, so run() works
            // in the client thread though it is connected from here.
            QObject::connect(&clientThread, &QThread::started, driver.get(), [&] {
                stats = driver->run();
                // An object can be moved only from the thread it lives in, so the driver is sent
                // back before this thread ends; it is then destroyed by the main thread.
                driver->moveToThread(QCoreApplication::instance()->thread());
                clientThread.quit();
            });
            // Keeps this thread's events served, the instances' log output among them, while the
            // clients work. The finished signal arrives queued, so it ends the loop even if the
            // thread is done before exec() begins.
            QEventLoop wait;
            QObject::connect(&clientThread, &QThread::finished, &wait, &QEventLoop::quit);
            clientThread.start();
            wait.exec();
            clientThread.wait();
            // Read while the processes still run, since their /proc entries go when they end. The
            // sum is over all instances, so the two-instance rows show the cost of both.
            qint64 cpuMs = -cpuBefore;
            for (const auto &instance : instances)
                cpuMs += instance->cpuMs();
            // Services go before engines, so that no instance is left calling engines that have
            // stopped.
            instances.clear();
            engines.stop(nullptr);

            const double seconds = double(stats.elapsedMs) / 1000.0;
            const double rate = double(stats.latenciesUs.size()) / seconds;
            if (first == 0)
                first = rate;
            // Processor time over run time is the number of cores kept busy: 6000 ms in 3 s prints
            // as 2.00. With nothing answered, the cost per submission prints as 0.
            std::printf("%-3d %-8s %-7d %-24s %8zu %9.1f %9.1f %9.1f %6d %9d %14.2f %12.2f %8.0f%%\n", number,
                        qPrintable(QStringLiteral("%1 ms").arg(s.delayMs)), s.clients, setup.name,
                        stats.latenciesUs.size(), rate, double(Percentile(stats.latenciesUs, 0.5)) / 1000.0,
                        double(Percentile(stats.latenciesUs, 0.99)) / 1000.0, stats.errors, stats.incomplete,
                        double(cpuMs) / 1000.0 / seconds,
                        stats.latenciesUs.empty() ? 0.0 : double(cpuMs) / double(stats.latenciesUs.size()),
                        first > 0 ? 100.0 * rate / first : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
} // namespace

// Runs in one of three ways: as the engine process (--serve-engines), as the comparison of service
// processes (--shared), or, by default, with the service on this thread's event loop and its own
// table of scenarios.
int main(int argc, char *argv[])
{
    // Qt's own event dispatcher wakes threads with less work per event than
    // the GLib one (measured: 4,200 against 2,900 engine requests a second).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The service's thread runs on the loop the program gives it (unless
    // BENCH_QT_LOOP is set); the fake engines and the clients, which stand for
    // other machines, keep Qt's.
    bool servesEngines = false;
    // The arguments are searched by hand because the dispatcher has to be set before the
    // application object exists, and the option parser needs that object.
    for (int i = 1; i < argc; ++i)
        servesEngines = servesEngines || qstrcmp(argv[i], "--serve-engines") == 0;
    if (!servesEngines && qEnvironmentVariableIsEmpty("BENCH_QT_LOOP"))
        QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    rlimit limit {};
    // Raises the soft descriptor limit to the hard one. Every submission under way takes a socket
    // at both ends besides the connections to the engines. Processes started later inherit the
    // limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Submission service benchmark on loopback."));
    parser.addHelpOption();
    const QCommandLineOption serveOption(QStringLiteral("serve-engines"),
                                         QStringLiteral("Serve the fake engines only (used by the benchmark itself)."),
                                         QStringLiteral("delay-ms"));
    const QCommandLineOption inProcessOption(QStringLiteral("engines-in-process"),
                                             QStringLiteral("Run the fake engines in a thread of this process."));
    const QCommandLineOption noLogOption(QStringLiteral("no-log"), QStringLiteral("Record nothing in SQLite."));
    const QCommandLineOption perHostOption(QStringLiteral("per-host"),
                                           QStringLiteral("Connections per engine (default 24)."), QStringLiteral("n"),
                                           QStringLiteral("24"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Run only these scenarios (1 to 5, comma-separated)."),
                                        QStringLiteral("list"));
    const QCommandLineOption sharedOption(
        QStringLiteral("shared"),
        QStringLiteral(
            "Compare one instance (SQLite; then PostgreSQL and Redis) with two sharing PostgreSQL and Redis "
            "(addresses from --postgres and --redis, else QUILLOMAT_TEST_POSTGRES and QUILLOMAT_TEST_REDIS)."));
    const QCommandLineOption postgresOption(
        QStringLiteral("postgres"), QStringLiteral("postgresql:// address of a server to make scratch databases on."),
        QStringLiteral("address"));
    const QCommandLineOption redisOption(QStringLiteral("redis"), QStringLiteral("redis:// address."),
                                         QStringLiteral("address"));
    parser.addOptions({serveOption, inProcessOption, noLogOption, perHostOption, onlyOption, sharedOption,
                       postgresOption, redisOption});
    // Ends the program itself on --help or an unknown option.
    parser.process(app);
    if (parser.isSet(serveOption))
        return ServeEngines(qBound(0, parser.value(serveOption).toInt(), 60000));

    const bool inProcess = parser.isSet(inProcessOption);
    int perHost = parser.value(perHostOption).toInt();
    // A positive environment value wins even over --per-host. Text that is no number reads as 0
    // from the option and is raised to 1 below.
    if (qEnvironmentVariableIntValue("BENCH_PER_HOST") > 0)
        perHost = qEnvironmentVariableIntValue("BENCH_PER_HOST");
    perHost = qBound(1, perHost, 1000);
    QList<int> only;
    // "1,3" picks scenarios 1 and 3. A word that is no number becomes 0, which matches no scenario
    // but still makes the list non-empty, so it does not fall back to running all.
    for (const QString &n : parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        only.append(n.toInt());

    if (parser.isSet(sharedOption)) {
        const QString postgres = parser.isSet(postgresOption) ? parser.value(postgresOption)
                                                              : qEnvironmentVariable("QUILLOMAT_TEST_POSTGRES");
        const QString redis = parser.isSet(redisOption) ? parser.value(redisOption)
                                                        : qEnvironmentVariable("QUILLOMAT_TEST_REDIS");
        return RunShared(postgres, redis, perHost, only);
    }

    // Declared before the record so that it is destroyed after it: the folder is removed once the
    // database in it is closed. One record serves all scenarios and grows from one to the next.
    QTemporaryDir dir;
    SubmissionRecord log;
    if (!parser.isSet(noLogOption)) {
        QString error;
        if (!log.open(dir.filePath(QStringLiteral("record.db")), &error))
            qFatal("the record cannot be opened: %s", qPrintable(error));
    }

    std::printf("quillomat-service benchmark: 40 fake engines (GET channel, one origin each) on 127.0.0.1, %ld cores\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("engines in %s, %d connections per engine, record %s\n",
                inProcess ? "a thread of the service's process" : "a process of their own", perHost,
                parser.isSet(noLogOption) ? "off" : "in SQLite (WAL, synchronous=NORMAL)");
    // Processor time per submission answered: the service (this process but
    // the clients' thread; with the engines in process, theirs too) and the
    // clients (their thread) apart.
    std::printf("%-3s %-8s %-7s %8s %9s %9s %9s %9s %6s %9s %12s %13s %13s %11s %11s\n", "#", "engines", "clients",
                "answered", "subm/s", "p50 ms", "p99 ms", "max ms", "errors", "some tout", "engine req/s",
                "svc+cli cpu/s", "engines cpu/s", inProcess ? "svc+eng ms/subm" : "svc ms/subm", "cli ms/subm");

    struct Scenario
    {
        int delayMs;
        int clients;
        int count;
        int limitMs;
    };
    const Scenario scenarios[] = {
        {1, 1, 2000, 4000}, {1, 100, 3000, 6000}, {200, 1, 15, 5000}, {200, 100, 1000, 8000}, {200, 1000, 1000, 20000},
    };
    int number = 0;
    for (const Scenario &s : scenarios) {
        ++number;
        if (!only.isEmpty() && !only.contains(number))
            continue;
        // New engines for each scenario, so the request count below belongs to that scenario
        // alone.
        std::unique_ptr<Engines> engines;
        if (inProcess)
            engines = std::make_unique<ThreadEngines>(s.delayMs);
        else
            engines = std::make_unique<ProcessEngines>(s.delayMs);
        const QList<quint16> ports = engines->ports();

        ServiceConfig config;
        QByteArray query =
            "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=owner%40site.example&url=http://www.site.example/";
        for (int i = 0; i < EngineCount; ++i) {
            const QString wire = QStringLiteral("Engine_%1").arg(i, 2, 10, QLatin1Char('0'));
            config.engines.append(
                {wire, Channel::GetTemplate, QStringLiteral("http://127.0.0.1:%1/add?url={url}").arg(ports.at(i))});
            query += "&" + wire.toLatin1() + "=1";
        }
        // Matches the timeout=15 of the query, as in the shared runs.
        config.submission.maxTimeoutMs = 15000;
        config.limits.submissionsPerMinute = 0;      // one client address makes all the load
        config.outbound.engineRequestsPerSecond = 0; // no pacing: the load is the point
        config.outbound.maxOutboundRequests = 8000;
        config.outbound.maxConnectionsPerHost = perHost;
        config.http.maxConnections = 100000;          // bounded by the descriptor allowance
        config.http.maxConnectionsPerClient = 100000; // every load client has the same address
        // Created in this thread, whose event loop therefore has to run for the service to answer.
        // With --no-log the record was not opened and the service gets none.
        auto service = std::make_unique<SubmissionService>(config, log.isOpen() ? &log : nullptr);
        const quint16 port = service->listenOn(QHostAddress::LocalHost, 0);
        const QByteArray request = "GET " + query
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n";

        // Taken after the set-up, so that starting the engines and the service is not charged to
        // the load. Engines in a child process are not part of RUSAGE_SELF.
        const qint64 cpuBefore = CpuMs(RUSAGE_SELF);
        Stats stats;
        QThread clientThread;
        auto driver = std::make_unique<LoadDriver>(port, request, s.clients, s.count, s.limitMs);
        driver->moveToThread(&clientThread);
        QObject::connect(&clientThread, &QThread::started, driver.get(), [&] {
            stats = driver->run();
            driver->moveToThread(QCoreApplication::instance()->thread());
            clientThread.quit();
        });
        // This loop does more than wait: the service handles its requests in it. Blocking in
        // clientThread.wait() straight away would leave the clients without answers.
        QEventLoop wait;
        QObject::connect(&clientThread, &QThread::finished, &wait, &QEventLoop::quit);
        clientThread.start();
        wait.exec();
        // The finished signal comes shortly before the thread has really ended, and a QThread may
        // not be destroyed before that.
        clientThread.wait();
        const qint64 cpuMs = CpuMs(RUSAGE_SELF) - cpuBefore;
        // Let the service finish what the clients no longer wait for.
        service.reset();
        // Stays negative when the engines ran in this process and have no time of their own; the
        // table then prints "(shared)".
        qint64 engineCpuMs = -1;
        // Asked for after the service is gone, so requests it sent while finishing are counted
        // too.
        const int engineRequests = engines->stop(&engineCpuMs);
        engines.reset();

        const double seconds = double(stats.elapsedMs) / 1000.0;
        // At least 1, so that a run with no answers does not divide by zero.
        const double answered = double(qMax<size_t>(1, stats.latenciesUs.size()));
        // The clients' thread is part of this process, so its time is taken off to leave the
        // service's share: 5000 ms in all, 2000 of them the clients', over 1000 answered give
        // 3.000 and 2.000 ms per submission.
        std::printf(
            "%-3d %-8s %-7d %8zu %9.1f %9.1f %9.1f %9.1f %6d %9d %12.0f %13.2f %13s %11.3f %11.3f\n", number,
            qPrintable(QStringLiteral("%1 ms").arg(s.delayMs)), s.clients, stats.latenciesUs.size(),
            double(stats.latenciesUs.size()) / seconds, double(Percentile(stats.latenciesUs, 0.5)) / 1000.0,
            double(Percentile(stats.latenciesUs, 0.99)) / 1000.0, double(Percentile(stats.latenciesUs, 1.0)) / 1000.0,
            stats.errors, stats.incomplete, double(engineRequests) / seconds, double(cpuMs) / 1000.0 / seconds,
            engineCpuMs < 0 ? "(shared)" : qPrintable(QString::number(double(engineCpuMs) / 1000.0 / seconds, 'f', 2)),
            double(cpuMs - stats.cpuMs) / answered, double(stats.cpuMs) / answered);
        // Shows each row as its scenario ends, also when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    return 0;
}
