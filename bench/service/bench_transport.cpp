// The service's own HTTP client (OutboundClient) next to libcurl's multi
// interface, over TLS on loopback, in one run: processor time per request and
// memory per connection at 40 and 200 connections.
//
// A throw-away certificate authority and a server certificate for 127.0.0.1
// are made with openssl at the start. The TLS servers are fake engines in
// processes of their own (--servers of them, the connections spread evenly),
// so that their work is not counted; the table says how busy they were, to
// show they were not what limited the clients. Each client runs in a process
// of its own on the service's event loop (EpollDispatcher): libcurl through
// its socket interface (CURLMOPT_SOCKETFUNCTION and CURLMOPT_TIMERFUNCTION on
// socket notifiers and a timer, as the service would drive it). Both verify
// the certificate and the host, speak HTTP/1.1 and keep connections alive;
// neither resumes TLS sessions (the service's client does not).
//
// A round: the client opens every connection with one request each (the
// handshakes: processor time per connection), then keeps that many requests
// in flight until --requests have been answered (processor time per request:
// user and system time of the client's process), and reports the heap in use
// (glibc's mallinfo2) and the resident set with every connection open and
// idle, less the same before the first request, per connection.
#include "EpollDispatcher.h"
#include "FakeEngine.h"
#include "OutboundClient.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Serve hands this to the fake engine and both clients compare each answer with it byte for byte.
// Servers and clients are the same executable, so the two sides can't drift apart.
const QByteArray AnswerBody = "<html><body>Thanks, the site was received.</body></html>\n";

// RUSAGE_SELF covers every thread of the process, so work a client moves off the main thread is
// counted too. Seconds and microseconds are summed apart and need no carry: 1.7 s user and 0.6 s
// system give 1 + 1300000 / 1e6 = 2.3. Callers use only differences between two calls.
double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In use from the heap: small blocks and the large ones malloc maps apart.
qint64 HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The second number in statm is the resident set in pages, hence the page size: 2560 pages of 4096
// bytes are 10485760 bytes. An unreadable file gives 0.
qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Processor seconds a process has used (user and system), from /proc.
double ProcessCpuSeconds(qint64 pid)
{
    // Gives 0 once the process is gone, since its stat file can't be opened then. The kernel
    // counts in clock ticks, so short spans are coarse: at 100 ticks a second, 250 user and 50
    // system ticks are 3.0 s.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command stands in parentheses and may itself hold spaces or a closing parenthesis, so
    // the split starts after the last one. The + 2 skips the parenthesis and the space, which puts
    // field 3 at index 0 and field 14 at index 11.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the command: state is field 3, utime 14 and stime 15 (1-based).
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Tells the comparing process that the handshakes are done, so that it
// measures the servers over the measured requests alone.
void AnnounceSteadyPhase()
{
    // Compare searches for exactly this text and reads the figures from what follows it. Standard
    // output is a pipe here and therefore buffered in full: without the flush the line would
    // arrive only at exit, and the servers' starting figures would be taken after the work was
    // done.
    std::printf("steady\n");
    std::fflush(stdout);
}

// What one client process is told to do, filled by main from the command line that Compare builds.
// The list of ports must not be empty: the clients divide by its size and pick a server by
// remainder.
struct ClientSetup
{
    QList<quint16> ports;
    QString caFile;
    int connections = 40;
    int requests = 40000;
};

// One round's result. Client prints the numbers as a single text line and Compare rebuilds them
// from it; the problem text does not travel that way but goes to standard error. A result returned
// early counts as failed because ok starts out false.
struct ClientFigures
{
    bool ok = false;
    QString problem;
    // Taken at the end of the handshakes; whether more were made later shows only in ok.
    int connectionsMade = 0;
    double handshakeCpu = 0; // seconds, the first request on every connection
    double steadyCpu = 0;    // seconds, the measured requests
    double steadyWall = 0;
    qint64 heapPerConnection = 0;
    qint64 residentPerConnection = 0;
};

// The running number makes each URL of a phase different. Callers also use it to choose the port,
// so consecutive requests go round the servers in turn.
QString UrlOf(quint16 port, int n)
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(port)
        + QStringLiteral("/add?url=http%3A%2F%2Fwww.site.example%2F&n=") + QString::number(n);
}

// ---- The service's own client ---------------------------------------------

ClientFigures RunOurs(const ClientSetup &run)
{
    ClientFigures figures;
    QFile ca(run.caFile);
    if (!ca.open(QIODevice::ReadOnly)) {
        figures.problem = QStringLiteral("no CA file");
        return figures;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
    OutboundClient::Limits limits;
    limits.maxInFlight = run.connections;
    // Rounded up, so that the servers' shares together reach maxInFlight. For 40 connections, 8
    // servers get (40 + 7) / 8 = 5 each, and 3 servers get 42 / 3 = 14 each; rounding down would
    // give 13 and allow only 39 in all.
    limits.maxPerOrigin = (run.connections + int(run.ports.size()) - 1) / int(run.ports.size());
    limits.perOriginRate = 0;
    limits.requestTimeoutMs = 60000;
    limits.idleTimeoutMs = 120000;
    OutboundClient client(limits);
    client.setSslConfiguration(tls);

    // The baseline comes after the client and its TLS configuration exist, so their fixed cost is
    // not spread over the connections.
    const qint64 heapBefore = HeapBytes();
    const qint64 residentBefore = ResidentBytes();
    int answered = 0;
    int failed = 0;
    int sent = 0;
    // The counters run on through both phases, so the target is a running total: 40 for the
    // handshakes, then 40 + 40000 = 40040. During the first phase the loop below has already sent
    // that many, so no callback sends a second request.
    int target = run.connections;
    QEventLoop loop;
    std::function<void()> sendOne;
    // The callback calls sendOne again, so each answer is replaced by one new request and the
    // number in flight holds steady until the last ones are sent. Everything is captured by
    // reference, which requires that the locals outlive the requests.
    sendOne = [&] {
        const int n = sent++;
        OutboundRequest request;
        request.url = QUrl(UrlOf(run.ports.at(n % run.ports.size()), n));
        client.send(request, [&](const HttpAnswer &answer) {
            ++answered;
            // A wrong answer still counts as answered, otherwise the loop would never reach its
            // target and end. Only the first problem is kept as text, but one is enough to fail
            // the round.
            if (answer.httpStatus != 200 || answer.body != AnswerBody) {
                if (++failed == 1)
                    figures.problem = QStringLiteral("answer %1 %2").arg(answer.httpStatus).arg(answer.errorText);
            }
            if (answered >= target) {
                loop.quit();
                return;
            }
            if (sent < target)
                sendOne();
        });
    };

    // Every connection opened by one request each.
    double cpu = CpuSeconds();
    for (int i = 0; i < run.connections; ++i)
        sendOne();
    loop.exec();
    figures.handshakeCpu = CpuSeconds() - cpu;
    figures.connectionsMade = client.connectionsMade();
    // Read while nothing is in flight and the connections are idle. The division drops fractions,
    // and the resident figure moves in whole pages, so it is the rougher of the two.
    figures.heapPerConnection = (HeapBytes() - heapBefore) / run.connections;
    figures.residentPerConnection = (ResidentBytes() - residentBefore) / run.connections;

    // Then the measured requests, that many in flight at any time.
    AnnounceSteadyPhase();
    // Raised before the next requests go out, because the callbacks compare with it to decide
    // whether to send more or to quit.
    target = run.connections + run.requests;
    QElapsedTimer wall;
    wall.start();
    cpu = CpuSeconds();
    for (int i = 0; i < run.connections; ++i)
        sendOne();
    loop.exec();
    figures.steadyCpu = CpuSeconds() - cpu;
    figures.steadyWall = double(wall.nsecsElapsed()) / 1e9;
    // The count must still be the same after the measured requests. A connection opened in between
    // would have put a handshake's processor time into the cost per request.
    figures.ok = failed == 0 && client.connectionsMade() == run.connections;
    if (figures.ok)
        return figures;
    // With no bad answer recorded, the failure can only be the number of connections.
    if (figures.problem.isEmpty())
        figures
            .problem = QStringLiteral("%1 connections made for %2").arg(client.connectionsMade()).arg(run.connections);
    return figures;
}

// ---- libcurl's multi interface on the same event loop ---------------------

class CurlClient
{
public:
    // ownLoop must have the same value here and in run(). Without the two callbacks set below,
    // libcurl would never wake the event loop that run() waits in.
    CurlClient(const ClientSetup &run, bool ownLoop)
        : m_setup(run)
    {
        m_multi = curl_multi_init();
        const long perHost = (run.connections + long(run.ports.size()) - 1) / long(run.ports.size());
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(run.connections));
        // Sizes the cache of kept connections to hold every one of them, so that libcurl does not
        // close idle ones between the phases and open them again.
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(run.connections));
        if (!ownLoop) {
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlClient::onSocket);
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlClient::onTimer);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        }
        m_timer.setSingleShot(true);
        // CURL_SOCKET_TIMEOUT tells libcurl that its own timer ran out rather than that a socket
        // is ready. One shot is enough, as libcurl asks for the next through onTimer.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }
    // After a finished run every transfer is back in m_free and off the multi handle, so its easy
    // handle can go first. The notifiers are destroyed while their sockets are still open;
    // curl_multi_cleanup closes the kept connections last.
    ~CurlClient()
    {
        for (Transfer *t : m_free)
            curl_easy_cleanup(t->easy);
        m_watches.clear();
        curl_multi_cleanup(m_multi);
    }

    // Sends requests, `concurrent` at a time, until `total` have been answered:
    // on the event loop (the socket interface), or with ownLoop in libcurl's
    // own loop (curl_multi_perform and curl_multi_poll, no Qt in between).
    void run(int concurrent, int total, bool ownLoop)
    {
        // Target and counters start afresh on each call, unlike in RunOurs, so total is the number
        // of requests for this call alone.
        m_target = total;
        m_answered = 0;
        // Transfers are made once and reused: a second call with the same concurrency creates
        // none. libcurl keeps the bare pointers set below, which stay valid when the vector grows
        // because only the unique_ptr moves, not the Transfer it owns.
        while (int(m_transfers.size()) < concurrent) {
            auto transfer = std::make_unique<Transfer>();
            transfer->easy = curl_easy_init();
            transfer->client = this;
            CURL *e = transfer->easy;
            curl_easy_setopt(e, CURLOPT_PRIVATE, transfer.get());
            curl_easy_setopt(e, CURLOPT_CAINFO, m_setup.caFile.toLocal8Bit().constData());
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 60000L);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlClient::onBody);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer.get());
            // Replacing libcurl's own opening and closing of sockets lets onOpen count connections
            // and lets onClose remove the notifiers before the descriptor goes.
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlClient::onOpen);
            curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
            curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CurlClient::onClose);
            curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
            m_free.push_back(transfer.get());
            m_transfers.push_back(std::move(transfer));
        }
        m_sent = 0;
        // start() takes the transfer out of m_free, so back() is a different one each turn. The
        // second condition matters when total is smaller than concurrent.
        for (int i = 0; i < concurrent && m_sent < m_target; ++i)
            start(m_free.back());
        // Adding the handles made libcurl ask for a timer through onTimer; its timeout is what
        // sets the transfers going once the loop runs. act() ends the loop.
        if (!ownLoop) {
            m_loop.exec();
            return;
        }
        while (m_answered < m_target) {
            int running = 0;
            curl_multi_perform(m_multi, &running);
            collect();
            // Checked again because collect() may just have taken the last answer. Polling then
            // would wait on idle connections for up to a second and add that to the wall time.
            if (m_answered < m_target)
                curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    int failed() const { return m_failed; }
    QString problem() const { return m_problem; }
    int connectionsMade() const { return m_connects; }

private:
    // One request slot with its reusable easy handle. m_transfers owns it; m_free lists it as well
    // while it has no request running.
    struct Transfer
    {
        CURL *easy = nullptr;
        CurlClient *client = nullptr;
        QByteArray body;
        QByteArray url;
    };
    // The two notifiers of one socket, created together by onSocket, so a null read notifier means
    // that neither exists yet.
    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    // The transfer must be in m_free, since erasing the end iterator is undefined. The body is
    // emptied because onBody only appends; the options set in run() stay on the easy handle, so
    // only the URL changes.
    void start(Transfer *t)
    {
        m_free.erase(std::find(m_free.begin(), m_free.end(), t));
        const int n = m_sent++;
        t->body.clear();
        t->url = UrlOf(m_setup.ports.at(n % m_setup.ports.size()), n).toLatin1();
        curl_easy_setopt(t->easy, CURLOPT_URL, t->url.constData());
        curl_multi_add_handle(m_multi, t->easy);
    }

    // May be called several times for one answer. Returning anything other than the full number of
    // bytes would make libcurl abort the transfer.
    static size_t onBody(char *data, size_t size, size_t count, void *user)
    {
        static_cast<Transfer *>(user)->body.append(data, qsizetype(size * count));
        return size * count;
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *user, void *)
    {
        auto *self = static_cast<CurlClient *>(user);
        // A socket's notifiers stay while it is open (curl lets go of a kept
        // connection's socket between transfers) and go when curl closes it.
        Watch &watch = self->m_watches[socket];
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (!watch.read) {
            watch.read = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Read);
            QObject::connect(watch.read.get(), &QSocketNotifier::activated,
                             [self, socket] { self->act(socket, CURL_CSELECT_IN); });
            watch.write = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Write);
            QObject::connect(watch.write.get(), &QSocketNotifier::activated,
                             [self, socket] { self->act(socket, CURL_CSELECT_OUT); });
        }
        // CURL_POLL_IN enables only reading and CURL_POLL_INOUT both. CURL_POLL_REMOVE matches
        // neither, so both notifiers are switched off but kept for the connection's next request.
        // A new notifier starts enabled, so this also silences an unwanted write notifier, which
        // would otherwise fire whenever the socket could take data.
        watch.read->setEnabled(wantRead);
        watch.write->setEnabled(wantWrite);
        return 0;
    }

    // Each socket libcurl asks for counts as a connection, including one that never connects, so a
    // retry shows up as a mismatch with the number wanted. A failed call returns -1, which libcurl
    // takes as a bad socket.
    static curl_socket_t onOpen(void *user, curlsocktype, curl_sockaddr *address)
    {
        ++static_cast<CurlClient *>(user)->m_connects;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Called from within a notifier's signal: the notifiers go later.
    static int onClose(void *user, curl_socket_t socket)
    {
        auto *self = static_cast<CurlClient *>(user);
        const auto found = self->m_watches.find(socket);
        if (found != self->m_watches.end()) {
            // Disabled first, so that the event loop stops watching the descriptor before it is
            // closed. Releasing them from the unique_ptr keeps the erase below from deleting a
            // notifier whose signal is still being delivered.
            for (std::unique_ptr<QSocketNotifier> *n : {&found->second.read, &found->second.write}) {
                if (!*n)
                    continue;
                (*n)->setEnabled(false);
                n->release()->deleteLater();
            }
            // The system may give the same number to the next socket. With the entry gone,
            // onSocket builds new notifiers for it instead of finding those of the closed one.
            self->m_watches.erase(found);
        }
        return ::close(socket);
    }

    // A negative time cancels the timer. Zero still goes through the timer and fires on the next
    // turn of the loop, because libcurl must not be called again from inside its own callback.
    static int onTimer(CURLM *, long ms, void *user)
    {
        auto *self = static_cast<CurlClient *>(user);
        if (ms < 0)
            self->m_timer.stop();
        else
            self->m_timer.start(int(ms));
        return 0;
    }

    // Both notifiers and the timer end up here. Any of these calls can finish transfers, so the
    // results are collected after each one.
    void act(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, events, &running);
        collect();
        if (m_answered >= m_target)
            m_loop.quit();
    }

    // Takes the finished transfers and starts the next requests on them.
    void collect()
    {
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL *e = message->easy_handle;
            Transfer *t = nullptr;
            // Gives back the Transfer pointer that run() stored with CURLOPT_PRIVATE.
            curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            // As in RunOurs, a failed transfer counts as answered so that the run can end, and the
            // first failure supplies the text.
            if (message->data.result != CURLE_OK || status != 200 || t->body != AnswerBody) {
                if (++m_failed == 1)
                    m_problem = QStringLiteral("answer %1: %2")
                                    .arg(status)
                                    .arg(QString::fromLatin1(curl_easy_strerror(message->data.result)));
            }
            // The message is no longer valid after this call, which is why its result is read
            // above. The handle has to leave the multi handle before it can be added again; its
            // connection stays in the multi handle's cache for the next request.
            curl_multi_remove_handle(m_multi, e);
            // Must come before start(), which looks the transfer up in this list.
            m_free.push_back(t);
            ++m_answered;
            if (m_sent < m_target)
                start(t);
        }
    }

    ClientSetup m_setup;
    CURLM *m_multi = nullptr;
    QTimer m_timer;
    QEventLoop m_loop;
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    // Does not own: these point into m_transfers.
    std::vector<Transfer *> m_free;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    int m_target = 0;
    int m_sent = 0;
    int m_answered = 0;
    // Failures and connections add up over both calls of run(), unlike the three counters above,
    // so a failure during the handshakes still fails the whole round.
    int m_failed = 0;
    int m_connects = 0;
    QString m_problem;
};

ClientFigures RunCurl(const ClientSetup &run, bool ownLoop)
{
    ClientFigures figures;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    {
        // The inner block destroys the client, and with it the libcurl handles, before
        // curl_global_cleanup runs.
        CurlClient client(run, ownLoop);
        const qint64 heapBefore = HeapBytes();
        const qint64 residentBefore = ResidentBytes();
        double cpu = CpuSeconds();
        // As many requests as transfers, so each makes exactly one. The easy handles are created
        // inside this call, so their memory and setup time count towards the connections.
        client.run(run.connections, run.connections, ownLoop);
        figures.handshakeCpu = CpuSeconds() - cpu;
        figures.connectionsMade = client.connectionsMade();
        figures.heapPerConnection = (HeapBytes() - heapBefore) / run.connections;
        figures.residentPerConnection = (ResidentBytes() - residentBefore) / run.connections;

        AnnounceSteadyPhase();
        QElapsedTimer wall;
        wall.start();
        cpu = CpuSeconds();
        // Only the measured requests are passed, since run() counts from zero; RunOurs reaches the
        // same number by adding them to its running total.
        client.run(run.connections, run.requests, ownLoop);
        figures.steadyCpu = CpuSeconds() - cpu;
        figures.steadyWall = double(wall.nsecsElapsed()) / 1e9;
        figures.ok = client.failed() == 0 && client.connectionsMade() == run.connections;
        // Filled even when the round went well; Client prints it only if ok is false.
        figures.problem = client.failed()
            ? client.problem()
            : QStringLiteral("%1 connections made for %2").arg(client.connectionsMade()).arg(run.connections);
    }
    curl_global_cleanup();
    return figures;
}

// ---- The parts as processes -----------------------------------------------

int Serve(const QString &certFile, const QString &keyFile)
{
    // Runs until Compare kills the process. A failure before the port is printed ends it with 1,
    // and Compare then gives up waiting for that line.
    QFile cert(certFile), key(keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return 1;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(cert.readAll()));
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    // The server asks for no client certificate; the checking is done on the clients' side alone.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    FakeEngine engine;
    engine.setRecording(false);
    FakeEngine::Behaviour answer;
    answer.body = AnswerBody;
    engine.setBehaviour(answer);
    engine.setServerTls(tls);
    if (!engine.listen())
        return 1;
    // The port is known only after listen(), so it is handed to Compare as the first line of
    // output, flushed because that output is a pipe.
    std::printf("%u\n", unsigned(engine.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int Client(const QString &which, const ClientSetup &run)
{
    // Any name other than "ours" runs libcurl, and only "curl-poll" uses libcurl's own loop.
    const ClientFigures f = which == QLatin1String("ours") ? RunOurs(run)
                                                           : RunCurl(run, which == QLatin1String("curl-poll"));
    // Compare reads these seven values by position, so order and separators must match on both
    // sides. An example: 1 40 0.060000 1.840000 2.300000 51200 65536.
    std::printf("%d %d %.6f %.6f %.6f %lld %lld\n", f.ok ? 1 : 0, f.connectionsMade, f.handshakeCpu, f.steadyCpu,
                f.steadyWall, static_cast<long long>(f.heapPerConnection),
                static_cast<long long>(f.residentPerConnection));
    if (!f.ok)
        std::fprintf(stderr, "bench_transport: %s: %s\n", qPrintable(which), qPrintable(f.problem));
    return f.ok ? 0 : 1;
}

// One row of the table: a client at a number of connections. Both lists gain one entry per round.
struct Cell
{
    QString client;
    int connections = 0;
    QList<ClientFigures> rounds;
    QList<double> serverBusy; // the busiest server's share of a core during the measured requests
};

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

int Compare(int servers, const QList<int> &connectionCounts, int requests, int rounds)
{
    QTextStream out(stdout);
    const TestCertificates certificates = MakeTestCertificates();
    if (!certificates.problem.isEmpty()) {
        out << "bench_transport: " << certificates.problem << "\n";
        return 1;
    }
    // Removed with its files at the end of the function. It is declared before the server
    // processes and thus destroyed after them, and each client process has ended before the next
    // one starts.
    QTemporaryDir dir;
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    const QString certFile = dir.filePath(QStringLiteral("server.pem"));
    const QString keyFile = dir.filePath(QStringLiteral("server.key"));
    for (const auto &[name, bytes] :
         {std::pair {caFile, certificates.authority.toPem()}, std::pair {certFile, certificates.server.toPem()},
          std::pair {keyFile, certificates.serverKey.toPem()}}) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }

    const QString self = QCoreApplication::applicationFilePath();
    // The destructor stops the servers on every way out of the function, early returns included.
    // Its body runs before the vector deletes the QProcess objects, so they have been told to stop
    // and waited for by then.
    struct Servers : std::vector<std::unique_ptr<QProcess>>
    {
        ~Servers()
        {
            for (auto &p : *this) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    } serverProcesses;
    QList<quint16> ports;
    for (int i = 0; i < servers; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(self, {QStringLiteral("--serve"), certFile, keyFile});
        if (!process->waitForStarted(10000) || !process->waitForReadyRead(10000)) {
            out << "bench_transport: a TLS server did not start\n";
            return 1;
        }
        ports.append(quint16(process->readLine().trimmed().toUInt()));
        serverProcesses.push_back(std::move(process));
    }

    out << "TLS on 127.0.0.1 (" << QSslSocket::sslLibraryVersionString() << ", " << curl_version() << "); " << servers
        << " fake-engine TLS servers, " << requests << " keep-alive requests a round after "
        << "the handshakes, median of " << rounds << " rounds\n";
    out.flush();

    QList<Cell> cells;
    for (const int connections : connectionCounts) {
        // The service's client must come first for each number of connections, because the table
        // computes the libcurl rows' ratio from its figure.
        for (const char *client : {"ours", "curl", "curl-poll"})
            cells.append({QString::fromLatin1(client), connections, {}, {}});
    }
    // The clients take turns in an order that turns round from round to round:
    // a machine shared with other work slows them alike.
    for (int round = 0; round < rounds; ++round) {
        // Holds pointers into cells, which therefore must not grow while rounds run. With two
        // connection counts there are six cells: even rounds go from "ours" at the first count to
        // "curl-poll" at the second, odd rounds the other way.
        QList<Cell *> order;
        for (Cell &cell : cells)
            order.append(&cell);
        if (round % 2 == 1)
            std::reverse(order.begin(), order.end());
        for (Cell *turn : order) {
            Cell &cell = *turn;
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const QStringList portTexts = [&] {
                QStringList texts;
                for (const quint16 port : ports)
                    texts.append(QString::number(port));
                return texts;
            }();
            process.start(self,
                          {QStringLiteral("--client"), cell.client, QStringLiteral("--connections"),
                           QString::number(cell.connections), QStringLiteral("--requests"), QString::number(requests),
                           QStringLiteral("--ports"), portTexts.join(QLatin1Char(',')), QStringLiteral("--ca"),
                           caFile});
            QList<double> serverCpu;
            QByteArray said;
            // Ends when the handshakes are announced, or when the client exits or says nothing for
            // ten minutes. The servers' processor times are read straight afterwards, as the
            // starting point for this turn.
            while (!said.contains("steady\n") && process.waitForReadyRead(600000))
                said += process.readAllStandardOutput();
            for (const auto &p : serverProcesses)
                serverCpu.append(ProcessCpuSeconds(p->processId()));
            if (!process.waitForFinished(600000) || process.exitCode() != 0) {
                out << "bench_transport: the " << cell.client << " client failed at " << cell.connections
                    << " connections\n";
                return 1;
            }
            said += process.readAllStandardOutput();
            // The 7 is the length of the marker with its line break; what follows is the line of
            // figures. value() yields an empty text for a missing field, which converts to 0.
            const QList<QByteArray> f = said.mid(said.indexOf("steady\n") + 7).trimmed().split(' ');
            ClientFigures figures;
            figures.ok = f.value(0) == "1";
            figures.connectionsMade = f.value(1).toInt();
            figures.handshakeCpu = f.value(2).toDouble();
            figures.steadyCpu = f.value(3).toDouble();
            figures.steadyWall = f.value(4).toDouble();
            figures.heapPerConnection = f.value(5).toLongLong();
            figures.residentPerConnection = f.value(6).toLongLong();
            cell.rounds.append(figures);
            // The servers' time from the end of the handshakes to the client's
            // exit, over the measured requests' wall time.
            double busiest = 0;
            // The largest share matters, not the average: a single server near a full core would
            // already hold the clients back. A server that used 1.2 s during 2.0 s of measured
            // requests shows as 0.60.
            for (size_t i = 0; i < serverProcesses.size(); ++i)
                busiest = std::max(busiest, ProcessCpuSeconds(serverProcesses.at(i)->processId()) - serverCpu.at(i));
            cell.serverBusy.append(figures.steadyWall > 0 ? busiest / figures.steadyWall : 0);
        }
    }

    out << "\n| connections | client | CPU per request (us) | requests/s | CPU per new TLS connection (us) | heap per "
           "connection (KiB) | resident per connection (KiB) | busiest server (share of a core) |\n";
    out << "|---|---|---|---|---|---|---|---|\n";
    QHash<int, double> oursPerRequest;
    for (const Cell &cell : cells) {
        // Each column gets its own median, so the figures in one row may come from different
        // rounds.
        QList<double> perRequest, rate, perConnection, heap, resident;
        for (const ClientFigures &f : cell.rounds) {
            // 1.84 s over 40000 requests is 46 us each; below, 0.06 s over 40 connections is 1500
            // us each.
            perRequest.append(f.steadyCpu / requests * 1e6);
            rate.append(requests / f.steadyWall);
            perConnection.append(f.handshakeCpu / cell.connections * 1e6);
            heap.append(double(f.heapPerConnection) / 1024.0);
            resident.append(double(f.residentPerConnection) / 1024.0);
        }
        const double cpu = Median(perRequest);
        QString name = cell.client == QLatin1String("ours") ? QStringLiteral("OutboundClient")
            : cell.client == QLatin1String("curl") ? QStringLiteral("libcurl multi, socket interface on the loop")
                                                   : QStringLiteral("libcurl multi, its own poll loop");
        // If ours needs 46.0 us and libcurl 55.2 us, the libcurl row says 1.20x. Without a figure
        // above zero to divide by, the ratio is left out.
        if (cell.client == QLatin1String("ours"))
            oursPerRequest.insert(cell.connections, cpu);
        else if (oursPerRequest.value(cell.connections) > 0)
            name += QStringLiteral(" (%1x ours)").arg(cpu / oursPerRequest.value(cell.connections), 0, 'f', 2);
        out << "| " << cell.connections << " | " << name << " | " << QString::number(cpu, 'f', 1) << " | "
            << QString::number(Median(rate), 'f', 0) << " | " << QString::number(Median(perConnection), 'f', 0) << " | "
            << QString::number(Median(heap), 'f', 1) << " | " << QString::number(Median(resident), 'f', 1) << " | "
            << QString::number(Median(cell.serverBusy), 'f', 2) << " |\n";
    }
    return 0;
}

} // namespace

// The same executable plays three parts: started plainly it compares, and Compare starts it again
// with --serve or --client for the other processes.
int main(int argc, char *argv[])
{
    // Has to come before the application object, which would otherwise create a default dispatcher
    // of its own.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Returns the argument after the last occurrence of the name, or the fallback if the name is
    // absent or stands at the very end. With --connections 40 --connections 200 the result is 200.
    const auto value = [&args](const char *name, const QString &otherwise) {
        const qsizetype at = args.lastIndexOf(QLatin1String(name)); // the last one given counts
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : otherwise;
    };
    if (args.value(1) == QLatin1String("--serve"))
        return Serve(args.value(2), args.value(3));
    if (args.value(1) == QLatin1String("--client")) {
        ClientSetup run;
        for (const QString &port : value("--ports", QString()).split(QLatin1Char(',')))
            run.ports.append(quint16(port.toUInt()));
        run.caFile = value("--ca", QString());
        run.connections = value("--connections", QStringLiteral("40")).toInt();
        run.requests = value("--requests", QStringLiteral("40000")).toInt();
        return Client(args.value(2), run);
    }
    QList<int> counts;
    for (const QString &n : value("--connections", QStringLiteral("40,200")).split(QLatin1Char(',')))
        counts.append(n.toInt());
    return Compare(value("--servers", QStringLiteral("8")).toInt(), counts,
                   value("--requests", QStringLiteral("40000")).toInt(),
                   value("--rounds", QStringLiteral("3")).toInt());
}
