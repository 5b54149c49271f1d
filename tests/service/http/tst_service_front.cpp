// The service's front against clients that do not play by the rules: the
// request head and its limits, time limits, connection caps, clients that
// half-close or reset, and refusals that count and are recorded sparingly.
#include "FakeEngine.h"
#include "RequestHead.h"
#include "ServiceTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The extra argument must be whole header lines, each ending in CRLF, because the Connection field
// is appended straight after it. Asking for "Connection: close" lets tests take the end of the
// connection as the end of the answer, which is what waitClosed() waits for.
QByteArray Request(const QByteArray &target, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
}

// A connection that stays open until it is dropped or the server closes it.
struct OpenConnection
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;

    // Success means only that the TCP handshake is done, which the kernel completes on its own.
    // The service may not have taken the connection in yet, so tests that depend on its count poll
    // openConnections() afterwards.
    bool open(quint16 port)
    {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { received += socket->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket->waitForConnected(3000);
    }
    // Waits until the server closed the connection; false when it did not within the limit.
    bool waitClosed(int limitMs)
    {
        // A socket that is already disconnected has emitted its signal before the spy exists, and
        // the wait would then run to its limit for nothing.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return true;
        // The spy's wait runs the event loop, so readyRead handlers, timers and the service's own
        // work go on meanwhile, and received is filled while this waits. The state is looked at
        // once more after a timeout, so a connection that is down still counts as closed.
        QSignalSpy closed(socket.get(), &QTcpSocket::disconnected);
        return closed.wait(limitMs) || socket->state() == QAbstractSocket::UnconnectedState;
    }
};

// The same over the service's Unix socket.
struct OpenLocalConnection
{
    std::unique_ptr<QLocalSocket> socket = std::make_unique<QLocalSocket>();
    QByteArray received;

    bool open(const QString &path)
    {
        QObject::connect(socket.get(), &QLocalSocket::readyRead, socket.get(),
                         [this] { received += socket->readAll(); });
        socket->connectToServer(path);
        return socket->waitForConnected(3000);
    }
    bool waitClosed(int limitMs)
    {
        if (socket->state() == QLocalSocket::UnconnectedState)
            return true;
        QSignalSpy closed(socket.get(), &QLocalSocket::disconnected);
        return closed.wait(limitMs) || socket->state() == QLocalSocket::UnconnectedState;
    }
};

// The field goes in right behind the request line, ahead of the Host field. With "GET /
// HTTP/1.1\r\nHost: a", the CRLF is found at 14, so end is 16 and the new line starts there. The
// request must contain a CRLF. An empty forwardedFor leaves the request as it was, which the data
// rows use for a proxy that forwards for nobody.
QByteArray WithForwardedFor(const QByteArray &request, const QByteArray &forwardedFor)
{
    if (forwardedFor.isEmpty())
        return request;
    const qsizetype end = request.indexOf("\r\n") + 2;
    return request.left(end) + "X-Forwarded-For: " + forwardedFor + "\r\n" + request.mid(end);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each data row,
// so no row sees the records, counts or limits of another. Services are not started in init(): a
// test calls startService() with the configuration it needs, and the tests of ReadRequestHead()
// run without one.
class TestServiceFront : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestHead_data();
    void requestHead();
    void headLimitsAtTheirEdges();

    void refusedHeadsAreAnsweredAndClosed_data();
    void refusedHeadsAreAnsweredAndClosed();
    void slowAndSilentClientsAreTimedOut();
    void halfClosedSubmissionIsAnswered();
    void resetAfterSendingKeepsTheClientAddress();
    void connectionsPerClientAreCapped();
    void connectionsAreCountedPerForwardedClient_data();
    void connectionsAreCountedPerForwardedClient();
    void ipv6NetworkSubmissionsAreLimitedTogether();
    void unixSocketPeers_data();
    void unixSocketPeers();
    void unixSocketFile();
    void openConnectionsAreCappedWhileOthersAreServed();
    void refusalsCountAndTheirRecordsAreCapped();

private:
    quint16 startService(ServiceConfig config);
    FakeEngine *fake(int delayMs);

    // The members are declared in order of dependence: the record's database lies in the
    // directory, and the service is given a plain pointer to the record. Destruction in reverse
    // order would respect that as well.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SubmissionRecord> m_log;
    std::unique_ptr<SubmissionService> m_service;
    // The engines are held by pointer so that the addresses handed out by fake() stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<FakeEngine>> m_fakes;
};

// A fresh database per run matters because tests compare exact numbers of entries. A failed
// QVERIFY2 here makes Qt Test skip the test function.
void TestServiceFront::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<SubmissionRecord>();
    QString error;
    QVERIFY2(m_log->open(m_dir->filePath(QStringLiteral("record.db")), &error), qPrintable(error));
}

void TestServiceFront::cleanup()
{
    // The service goes first, since it holds a plain pointer to the record and may still have
    // submissions running. The record is dropped before the directory, so the database file is
    // closed by the time the directory is deleted. Resetting an empty pointer does nothing, which
    // covers tests that started no service.
    m_service.reset();
    m_fakes.clear();
    m_log.reset();
    m_dir.reset();
}

// Starts the service on a port chosen by the system, so runs side by side do not collide, and
// returns that port. A test that wants a listener on a Unix socket adds it afterwards through
// m_service.
quint16 TestServiceFront::startService(ServiceConfig config)
{
    m_service = std::make_unique<SubmissionService>(config, m_log.get());
    // The limits are shortened to keep the tests quick, and they bound the timing elsewhere: a
    // test that holds a connection idle has 300 ms, and a head has one second to arrive. They are
    // set before listening so that the first connection already gets them.
    HttpConnection::Limits limits;
    limits.idleTimeoutMs = 300;
    limits.readTimeoutMs = 1000;
    limits.lingerMs = 300;
    m_service->setConnectionLimits(limits);
    QString error;
    // Port 0 asks for a free port; as a return value it means failure. That ends the program
    // through qFatal, because QVERIFY expands to a plain return, which a function with a result
    // cannot use.
    const quint16 port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    if (port == 0)
        qFatal("the service cannot listen: %s", qPrintable(error));
    return port;
}

// The engine answers 200 after delayMs. Tests use the delay to hold a submission open while they
// look at counts or disturb the connection; with 0 only the outcome matters. The pointer returned
// is owned by m_fakes and is valid until cleanup().
FakeEngine *TestServiceFront::fake(int delayMs)
{
    auto engine = std::make_unique<FakeEngine>();
    FakeEngine::Behaviour behaviour;
    behaviour.status = 200;
    behaviour.delayMs = delayMs;
    engine->setBehaviour(behaviour);
    if (!engine->listen())
        qFatal("a fake engine cannot listen on 127.0.0.1");
    // The engine is moved into the vector first and its address taken from there, since the local
    // pointer is empty after the move.
    m_fakes.push_back(std::move(engine));
    return m_fakes.back().get();
}

void TestServiceFront::requestHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state"); // 0 incomplete, 1 complete, else the refusal's status
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");

    // The query is expected without its question mark and otherwise untouched: "/cgi?submit&a=1"
    // gives the path "/cgi" and the query "submit&a=1".
    QTest::newRow("client request") << QByteArray(
        "GET /cgi?submit&a=1 HTTP/1.1\r\nHost: s.example\r\nConnection: close\r\n\r\n")
                                    << 1 << QByteArray("/cgi") << QByteArray("submit&a=1");
    QTest::newRow("bare LF line ends") << QByteArray("GET /x HTTP/1.1\nHost: s\n\n") << 1 << QByteArray("/x")
                                       << QByteArray();
    // The blank lines ahead of the request line still count towards headSize, because
    // requestHead() compares it with the size of the whole input. The row also shows that HTTP/1.0
    // may come without a Host field.
    QTest::newRow("empty lines before") << QByteArray("\r\n\r\nGET /x HTTP/1.0\r\n\r\n") << 1 << QByteArray("/x")
                                        << QByteArray();
    QTest::newRow("later 1.x read as 1.1")
        << QByteArray("GET /x HTTP/1.2\r\nHost: s\r\n\r\n") << 1 << QByteArray("/x") << QByteArray();
    // The host in the target and the Host field differ only in case here, and the port is the
    // same, so they count as one host. Scheme and authority are then dropped, leaving "/p" and
    // "q".
    QTest::newRow("absolute form for its own host")
        << QByteArray("GET http://S.example:8080/p?q HTTP/1.1\r\nHost: s.example:8080\r\n\r\n") << 1 << QByteArray("/p")
        << QByteArray("q");
    QTest::newRow("fragment dropped") << QByteArray("GET /p?q#f HTTP/1.1\r\nHost: s\r\n\r\n") << 1 << QByteArray("/p")
                                      << QByteArray("q");
    // An incomplete head is no refusal: more bytes may still complete it. These two rows stop
    // inside the request line and just before the closing empty line.
    QTest::newRow("half a request line") << QByteArray("GET /cgi-bin/qu") << 0 << QByteArray() << QByteArray();
    QTest::newRow("head without its empty line")
        << QByteArray("GET / HTTP/1.1\r\nHost: s\r\n") << 0 << QByteArray() << QByteArray();
    QTest::newRow("no version (0.9)") << QByteArray("GET /\r\n\r\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\nHost: s\r\n\r\n") << 400 << QByteArray()
                                << QByteArray();
    // There is no empty line after this input, so a reader that waited for the whole head would
    // call it incomplete. Expecting 400 pins down that the request line is judged as soon as its
    // line end is there.
    QTest::newRow("garbage line refused before the fields")
        << QByteArray("\x16\x03\x01\x02\x01\xfc\x03\x03 x y\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("control character in target")
        << QByteArray("GET /a\x01 HTTP/1.1\r\nHost: s\r\n\r\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("version not a version")
        << QByteArray("GET / HTTP/1.1x\r\nHost: s\r\n\r\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("HTTP/9.9") << QByteArray("GET / HTTP/9.9\r\nHost: s\r\n\r\n") << 505 << QByteArray() << QByteArray();
    // Like the garbage line, this head is unfinished, yet the version alone settles the answer.
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n") << 505 << QByteArray() << QByteArray();
    QTest::newRow("1.1 without host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << QByteArray() << QByteArray();
    // The second name is in lower case, so the duplicate is found only if field names are compared
    // without regard to case.
    QTest::newRow("host twice") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n") << 400 << QByteArray()
                                << QByteArray();
    QTest::newRow("folded field") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n x: y\r\n\r\n") << 400 << QByteArray()
                                  << QByteArray();
    QTest::newRow("blank before colon") << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << 400 << QByteArray()
                                        << QByteArray();
    QTest::newRow("absolute form for another host")
        << QByteArray("GET http://other.example/x HTTP/1.1\r\nHost: s.example\r\n\r\n") << 400 << QByteArray()
        << QByteArray();
    QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: s\r\n\r\n") << 400 << QByteArray()
                              << QByteArray();
    QTest::newRow("authority form") << QByteArray("CONNECT s.example:443 HTTP/1.1\r\nHost: s.example:443\r\n\r\n")
                                    << 400 << QByteArray() << QByteArray();
    // Two empty lines before the request line are accepted above, but forty are refused, so a
    // client cannot keep a head incomplete by sending line ends for ever.
    QTest::newRow("many empty lines") << QByteArray(40, '\n') << 400 << QByteArray() << QByteArray();
}

// The state column decides which checks apply: 0 and 1 stand for incomplete and complete, and
// other values are the status expected with a refusal. Path and query are compared only for
// complete heads.
void TestServiceFront::requestHead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    const RequestHead head = ReadRequestHead(bytes);
    if (state == 0) {
        QCOMPARE(head.state, RequestHead::State::Incomplete);
    } else if (state == 1) {
        QCOMPARE(head.state, RequestHead::State::Complete);
        QTEST(head.path, "path");
        QTEST(head.query, "query");
        // Equality holds because the complete rows contain nothing after the head. It would catch
        // a reader that stops short of the closing empty line or forgets skipped lines in front.
        QCOMPARE(head.headSize, bytes.size());
    } else {
        QCOMPARE(head.state, RequestHead::State::Refused);
        QCOMPARE(head.status, state);
        QVERIFY(!head.problem.isEmpty());
    }
}

// Takes the limits from a default RequestLimits, so the test follows when they change, and checks
// the last accepted and the first refused value of each.
void TestServiceFront::headLimitsAtTheirEdges()
{
    const RequestLimits limits;
    const QByteArray prefix = "GET /";
    const QByteArray suffix = " HTTP/1.1";
    // Builds a request line of exactly the given length, line end not counted: 5 bytes of prefix,
    // 9 of suffix, and the rest filled with 'a'. For a length of 100 that is 86 letters. Lengths
    // below 14 would make the fill negative.
    auto line = [&](qsizetype length) {
        return prefix + QByteArray(length - prefix.size() - suffix.size(), 'a') + suffix;
    };
    const QByteArray host = "\r\nHost: s\r\n\r\n";
    QCOMPARE(ReadRequestHead(line(limits.maxRequestLine) + host).state, RequestHead::State::Complete);
    QCOMPARE(ReadRequestHead(line(limits.maxRequestLine + 1) + host).status, 414);
    // Without its line end, a request line is refused as soon as it is too long.
    QCOMPARE(ReadRequestHead(QByteArray(limits.maxRequestLine, 'a')).state, RequestHead::State::Incomplete);
    // With no line end in sight, one byte over the limit is enough to refuse. At exactly the limit
    // the line end could still follow, so that input is merely incomplete.
    QCOMPARE(ReadRequestHead(QByteArray(limits.maxRequestLine + 1, 'a')).status, 414);

    QByteArray fields;
    // One line fewer than the limit, because the Host field takes the remaining place. The extra
    // "X: v" below is then the first line too many.
    for (int i = 0; i < limits.maxHeaderLines - 1; ++i)
        fields += "X-" + QByteArray::number(i) + ": v\r\n";
    QCOMPARE(ReadRequestHead("GET / HTTP/1.1\r\nHost: s\r\n" + fields + "\r\n").state, RequestHead::State::Complete);
    QCOMPARE(ReadRequestHead("GET / HTTP/1.1\r\nHost: s\r\n" + fields + "X: v\r\n\r\n").status, 431);

    const QByteArray big = "X-Big: " + QByteArray(limits.maxHeaderBytes - 11 - 9, 'b') + "\r\n";
    const QByteArray head = "GET / HTTP/1.1\r\nHost: s\r\n" + big + "\r\n";
    QCOMPARE(big.size() + 9, limits.maxHeaderBytes - 2);
    QCOMPARE(ReadRequestHead(head).state, RequestHead::State::Complete);
    // Putting "X: " in front makes the same field three bytes longer, which takes the total from
    // the limit to three above it.
    QCOMPARE(ReadRequestHead("GET / HTTP/1.1\r\nHost: s\r\nX: " + big + "\r\n").status, 431);
    // A field that never ends is refused once it passes the limit.
    QCOMPARE(ReadRequestHead("GET / HTTP/1.1\r\nHost: s\r\nX: " + QByteArray(limits.maxHeaderBytes, 'b')).status, 431);
}

void TestServiceFront::refusedHeadsAreAnsweredAndClosed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::newRow("malformed line") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::newRow("unknown version") << QByteArray(
        "GET /cgi-bin/quillo/quillomat.cgi HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n")
                                     << 505;
    QTest::newRow("proxy request") << QByteArray("GET http://other.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                   << 400;
    // No line end is sent, so the service must refuse while still reading the request line instead
    // of waiting for the rest.
    QTest::newRow("request line without end") << QByteArray(64 * 1024, 'a') << 414;
    QByteArray fields;
    for (int i = 0; i < 200; ++i)
        fields += "X-" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("header lines") << Request("/cgi-bin/quillo/quillomat.cgi", fields) << 431;
    // The 600 extra fields take 4090 bytes: 10 of 5 bytes, 90 of 6 and 500 of 7. With the 87 bytes
    // before them the target is 4177 bytes long. It has to stay within the request line's limit,
    // or the answer would be 414 and the number of fields would never be tested.
    QByteArray many = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=a@b.example&url=http://s.example/";
    for (int i = 0; i < 600; ++i)
        many += "&N" + QByteArray::number(i) + "=1";
    QTest::newRow("too many fields") << Request(many) << 400;
    QTest::newRow("not GET") << QByteArray(
        "POST /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde")
                             << 405;
    // The head lacks its empty line, so the test half-closes this connection to tell the service
    // that nothing more is coming. Without that the idle limit would end it with 408 instead of
    // 400.
    QTest::newRow("ended before the head")
        << QByteArray("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: a\r\n") << 400;
}

void TestServiceFront::refusedHeadsAreAnsweredAndClosed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const quint16 port = startService(TestConfig({}));
    OpenConnection c;
    QVERIFY(c.open(port));
    c.socket->write(bytes);
    // Hands the buffered bytes to the kernel before the descriptor is shut down below. The
    // shutdown goes past Qt's write buffer, so bytes still held there could no longer be sent.
    c.socket->flush();
    // A head that ends early is answered once the client stops sending.
    if (QTest::currentDataTag() == QByteArray("ended before the head"))
        QCOMPARE(::shutdown(int(c.socket->socketDescriptor()), SHUT_WR), 0);
    QVERIFY(c.waitClosed(3000));
    // The whole answer is in received by now, since the connection has ended. The Content-Length
    // check below compares the announced size with the body that really arrived, so an answer cut
    // off by the close would fail.
    QCOMPARE(StatusCodeOf(c.received), status);
    QVERIFY(c.received.contains("\r\nConnection: close\r\n"));
    QVERIFY(c.received.contains("\r\nContent-Length: " + QByteArray::number(BodyOf(c.received).size()) + "\r\n"));
    // The service keeps answering.
    QCOMPARE(StatusCodeOf(Get(port, "/cgi-bin/quillo/quillomat.cgi")), 200);
    // Polled, because the service may let go of its side slightly later than the client sees the
    // close.
    QTRY_COMPARE(m_service->openConnections(), 0);
}

// Three clients run at once: one sends nothing, one stops in the middle of its head, and one keeps
// sending too slowly. The first two meet the idle limit, the last the limit for reading the whole
// head.
void TestServiceFront::slowAndSilentClientsAreTimedOut()
{
    const quint16 port = startService(TestConfig({}));
    OpenConnection silent;
    OpenConnection half;
    OpenConnection trickle;
    QVERIFY(silent.open(port));
    QVERIFY(half.open(port));
    QVERIFY(trickle.open(port));
    half.socket->write("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: 12");
    QElapsedTimer clock;
    clock.start();
    // One byte every 100 ms never pauses long enough for the idle limit (300
    // ms), but the whole head must come within a second.
    const QByteArray slow = Request("/cgi-bin/quillo/quillomat.cgi");
    QTimer drip;
    qsizetype sent = 0;
    // The timer fires only while the event loop runs, which the waits below take care of. It must
    // keep going during the waits for the other two clients, or the trickling one would pause and
    // run into the idle limit instead.
    connect(&drip, &QTimer::timeout, this, [&] {
        if (sent < slow.size())
            trickle.socket->write(slow.mid(sent++, 1));
    });
    drip.start(100);
    QVERIFY(half.waitClosed(3000));
    QVERIFY(silent.waitClosed(3000));
    QVERIFY(trickle.waitClosed(3000));
    drip.stop();
    // The limits are 300 ms and one second, so this leaves room for a slow machine while still
    // showing that the trickling client did not go on for long.
    QVERIFY(clock.elapsed() < 2500);
    QCOMPARE(StatusCodeOf(half.received), 408);
    QCOMPARE(StatusCodeOf(trickle.received), 408);
    // Proves that the timeout struck before the head was complete. The request has 82 bytes, which
    // at one per 100 ms take over eight seconds, while about ten can be sent before the read
    // limit.
    QVERIFY(sent < slow.size());
    // A connection that asked nothing is closed without a word.
    QVERIFY(silent.received.isEmpty());
}

// The client shuts down its sending side while the engine is still working. The service reads an
// end of stream but must not take the client for gone: the answer can still be delivered.
void TestServiceFront::halfClosedSubmissionIsAnswered()
{
    FakeEngine *engine = fake(200);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Slow"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    const quint16 port = startService(config);
    OpenConnection c;
    QVERIFY(c.open(port));
    c.socket->write(ClientSubmissionRequest(port, config, {QStringLiteral("Slow")}));
    c.socket->flush();
    // Closes only the sending direction. Closing the socket would also give up receiving, and
    // there would be no answer to check.
    QCOMPARE(::shutdown(int(c.socket->socketDescriptor()), SHUT_WR), 0);
    QVERIFY(c.waitClosed(5000));
    QCOMPARE(StatusCodeOf(c.received), 200);
    QCOMPARE(ClientStatuses(c.received, config).value(QStringLiteral("Slow")), QByteArray("succ"));
}

void TestServiceFront::resetAfterSendingKeepsTheClientAddress()
{
    FakeEngine *engine = fake(100);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Slow"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    const quint16 port = startService(config);
    // The spy is set up before the request goes out so that the signal cannot be missed.
    QSignalSpy recorded(m_service.get(), &SubmissionService::submissionRecorded);
    {
        OpenConnection c;
        QVERIFY(c.open(port));
        c.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        c.socket->write(ClientSubmissionRequest(port, config, {QStringLiteral("Slow")}));
        c.socket->flush();
        // The reset may come only after the service has read the request and started on it. Sent
        // earlier, it could make the kernel throw away bytes not yet read, and nothing would be
        // submitted or recorded.
        QTRY_COMPARE(m_service->runningSubmissions(), 1);
        // Lingering switched on with a time of zero makes the close send a reset instead of an
        // orderly end.
        linger reset {1, 0};
        ::setsockopt(int(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        c.socket->abort();
    }
    QTRY_COMPARE(recorded.size(), 1);
    const QList<SubmissionRecord::Entry> entries = m_log->find(QString());
    QCOMPARE(entries.size(), 1);
    // After a reset the peer's address can no longer be asked from the socket, so the service must
    // have kept it from earlier. The submission itself runs on and is recorded as submitted
    // although nobody is left to read the answer.
    QCOMPARE(entries.first().client, QStringLiteral("127.0.0.1"));
    QCOMPARE(entries.first().outcome, QStringLiteral("submitted"));
    QTRY_COMPARE(m_service->openConnections(), 0);
}

void TestServiceFront::connectionsPerClientAreCapped()
{
    ServiceConfig config = TestConfig({});
    config.http.maxConnectionsPerClient = 3;
    const quint16 port = startService(config);
    // The connections say nothing yet: they count against the cap just by being open. The fourth
    // is likewise refused without having sent a byte.
    std::vector<OpenConnection> open(3);
    for (OpenConnection &c : open)
        QVERIFY(c.open(port));
    QTRY_COMPARE(m_service->openConnections(), 3);
    OpenConnection fourth;
    QVERIFY(fourth.open(port));
    QVERIFY(fourth.waitClosed(3000));
    QCOMPARE(StatusCodeOf(fourth.received), 503);
    // Once one of the three is gone, the client is served again.
    open.front().socket->write(Request("/cgi-bin/quillo/quillomat.cgi"));
    QVERIFY(open.front().waitClosed(3000));
    QCOMPARE(StatusCodeOf(open.front().received), 200);
    // At most two rather than exactly two, because the remaining connections are idle and may
    // reach their 300 ms limit in the meantime.
    QTRY_VERIFY(m_service->openConnections() <= 2);
    QCOMPARE(StatusCodeOf(Get(port, "/cgi-bin/quillo/quillomat.cgi")), 200);
}

// Slow submissions held open at once, each with its X-Forwarded-For, from
// 127.0.0.1: behind a trusted proxy each forwarded client (an IPv6 one also
// its /48) has its own cap and the proxy none; a peer that is no trusted
// proxy is one client whatever it forwards for.
void TestServiceFront::connectionsAreCountedPerForwardedClient_data()
{
    QTest::addColumn<bool>("localTrusted");
    QTest::addColumn<QList<QByteArray>>("forwarded"); // one connection each, opened in order
    QTest::addColumn<QList<int>>("refused");          // the connections answered 503

    QList<QByteArray> seventeen;
    for (int i = 1; i <= 17; ++i)
        seventeen << "198.51.100." + QByteArray::number(i);
    QTest::newRow("17 clients behind the proxy") << true << seventeen << QList<int>();
    QTest::newRow("one client behind the proxy over its cap")
        << true << QList<QByteArray> {"198.51.100.1", "198.51.100.2", "198.51.100.1", "198.51.100.1"} << QList<int> {3};
    QTest::newRow("a chain: the last trusted hop's client")
        << true << QList<QByteArray> {"192.0.2.1, 198.51.100.1", "192.0.2.2, 198.51.100.1", "198.51.100.1"}
        << QList<int> {2};
    // An empty entry sends no X-Forwarded-For at all. The first two requests fill the proxy's own
    // cap, the third is refused, and the forwarded client after it is still served, so the two
    // counts are separate.
    QTest::newRow("the proxy forwarding for nobody counts as itself")
        << true << QList<QByteArray> {"", "", "", "198.51.100.1"} << QList<int> {2};
    // Five different /64s have one connection apiece, well under the client cap of 2, but they
    // share 2001:db8:5::/48, whose cap is 4. The fifth is refused. The sixth lies in
    // 2001:db8:6::/48 and is served.
    QTest::newRow("one /48 over its cap, from five /64s")
        << true << QList<QByteArray> {"2001:db8:5:1::1", "2001:db8:5:2::1", "2001:db8:5:3::1",
                                      "2001:db8:5:4::1", "2001:db8:5:5::1", "2001:db8:6:1::1"}
        << QList<int> {4};
    QTest::newRow("local peer not trusted: counted as itself")
        << false << QList<QByteArray> {"198.51.100.1", "198.51.100.2", "203.0.113.9"} << QList<int> {2};
}

void TestServiceFront::connectionsAreCountedPerForwardedClient()
{
    QFETCH(bool, localTrusted);
    QFETCH(QList<QByteArray>, forwarded);
    QFETCH(QList<int>, refused);

    // The delay must outlast the opening of the whole row, 17 connections at most. If an early
    // submission were answered meanwhile, its place would be free again and a connection expected
    // to be refused would get through.
    FakeEngine *engine = fake(1500);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Slow"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.submission.maxTimeoutMs = 5000;
    config.http.maxConnectionsPerClient = 2;
    config.http.maxConnectionsPer48 = 4;
    AddressRange range;
    QVERIFY(ParseAddressRange(localTrusted ? QStringLiteral("127.0.0.1") : QStringLiteral("10.0.0.0/8"), &range));
    config.http.trustedProxies = {range};
    const quint16 port = startService(config);
    const QByteArray request = ClientSubmissionRequest(port, config, {QStringLiteral("Slow")});

    std::vector<OpenConnection> open(size_t(forwarded.size()));
    int running = 0;
    for (qsizetype i = 0; i < forwarded.size(); ++i) {
        OpenConnection &c = open[size_t(i)];
        QVERIFY(c.open(port));
        // A peer that is no trusted proxy is turned away as it connects,
        // before it sends anything.
        if (localTrusted || !refused.contains(int(i)))
            c.socket->write(WithForwardedFor(request, forwarded.at(i)));
        if (refused.contains(int(i))) {
            QVERIFY2(c.waitClosed(3000), qPrintable(QString::number(i)));
            QCOMPARE(StatusCodeOf(c.received), 503);
            QVERIFY(c.received.contains("Too many connections"));
        } else {
            ++running;
            // Waiting until the submission runs before opening the next connection fixes the order
            // in which they are counted. The indices in the refused column depend on it.
            QTRY_COMPARE(m_service->runningSubmissions(), running);
        }
    }
    for (qsizetype i = 0; i < forwarded.size(); ++i) {
        if (refused.contains(int(i)))
            continue;
        OpenConnection &c = open[size_t(i)];
        QVERIFY2(c.waitClosed(6000), qPrintable(QString::number(i)));
        QCOMPARE(StatusCodeOf(c.received), 200);
    }
    QTRY_COMPARE(m_service->openConnections(), 0);
}

// The service's own limits hold a /48 together: its /64s behind the proxy
// share submissions-per-minute-per-48, and the refusal names the wait.
void TestServiceFront::ipv6NetworkSubmissionsAreLimitedTogether()
{
    FakeEngine *engine = fake(0);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Counted"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.limits.submissionsPerMinute = 1;
    config.limits.submissionsPerMinutePer48 = 2;
    AddressRange range;
    QVERIFY(ParseAddressRange(QStringLiteral("127.0.0.1"), &range));
    config.http.trustedProxies = {range};
    const quint16 port = startService(config);
    const QByteArray request = ClientSubmissionRequest(port, config, {QStringLiteral("Counted")});
    // Sends the same submission for the given client over a connection of its own and returns the
    // whole answer. The connections come one after another, so only the submission limits are at
    // work, not the connection caps.
    const auto submit = [&](const QByteArray &forwardedFor) {
        return Exchange(port, WithForwardedFor(request, forwardedFor));
    };
    // The first three clients lie in different /64s, so the limit of one submission for a single
    // client is not what stops the third. It is the limit of two for their common /48.
    QCOMPARE(StatusCodeOf(submit("2001:db8:9:1::1")), 200);
    QCOMPARE(StatusCodeOf(submit("2001:db8:9:2::1")), 200);
    const QByteArray third = submit("2001:db8:9:3::1");
    QCOMPARE(StatusCodeOf(third), 429);
    // Until the /48's first submission leaves the window: about a minute.
    const qsizetype at = third.indexOf("Retry-After: ");
    QVERIFY(at > 0);
    // 13 is the length of "Retry-After: ". With the value 59 the line end is found 15 bytes after
    // at, which leaves 15 - 13 = 2 digits. The range below allows for up to about five seconds
    // spent on the earlier submissions.
    const int retryAfter = third.mid(at + 13, third.indexOf("\r\n", at) - at - 13).toInt();
    QVERIFY2(retryAfter >= 55 && retryAfter <= 60, qPrintable(QString::number(retryAfter)));
    // Another /48 and an IPv4 client are still served, so the refusal was not a limit on the proxy
    // as a whole.
    QCOMPARE(StatusCodeOf(submit("2001:db8:a:3::1")), 200);
    QCOMPARE(StatusCodeOf(submit("192.0.2.1")), 200);
}

// A peer on the Unix socket: with "trusted-proxy = unix" a proxy whose
// forwarded clients are counted and recorded each on their own (its
// connections not capped before their heads); without it one client, "unix",
// whatever it forwards for.
void TestServiceFront::unixSocketPeers_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted-proxy = unix") << true;
    QTest::newRow("not trusted") << false;
}

void TestServiceFront::unixSocketPeers()
{
    QFETCH(bool, trusted);
    FakeEngine *engine = fake(0);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Counted"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.limits.submissionsPerMinute = 1;
    config.http.maxConnectionsPerClient = 2;
    config.http.trustUnixPeers = trusted;
    // The returned port is not needed: the service also listens on TCP, but the clients of this
    // test come through the Unix socket.
    startService(config);
    const QString path = m_dir->filePath(QStringLiteral("http.sock"));
    QString error;
    QVERIFY2(m_service->listenOnUnix(path, &error), qPrintable(error));

    // Three idle connections: a trusted proxy is not capped before the head.
    std::vector<OpenLocalConnection> idle(3);
    for (OpenLocalConnection &c : idle)
        QVERIFY(c.open(path));
    if (trusted) {
        QTRY_COMPARE(m_service->openConnections(), 3);
        // Long enough for a refusal to arrive if one had been sent, and short enough to stay under
        // the 300 ms idle limit that would close the connections.
        QTest::qWait(100);
        for (OpenLocalConnection &c : idle)
            QVERIFY(c.received.isEmpty());
    } else {
        QVERIFY(idle.back().waitClosed(3000));
        QCOMPARE(StatusCodeOf(idle.back().received), 503);
    }
    // The idle connections must be gone before the submissions start. For the untrusted peer they
    // would otherwise take up the cap of two, and the submissions would get 503.
    idle.clear();
    QTRY_COMPARE(m_service->openConnections(), 0);

    const QByteArray request = ClientSubmissionRequest(8080, config, {QStringLiteral("Counted")});
    // Returns the status, or 0 when connecting or waiting failed. No answer carries the status 0,
    // so a comparison with an expected one then fails.
    const auto submit = [&](const QByteArray &forwardedFor) {
        OpenLocalConnection c;
        if (!c.open(path))
            return 0;
        c.socket->write(WithForwardedFor(request, forwardedFor));
        return c.waitClosed(5000) ? StatusCodeOf(c.received) : 0;
    };
    QSignalSpy recorded(m_service.get(), &SubmissionService::submissionRecorded);
    // One submission a minute is allowed per client. With trust, .7 and .8 are two clients, the
    // second request of .7 is refused, and the request without the field counts for "unix" itself.
    // Without trust the four come from the single client "unix", so only the first gets through.
    QCOMPARE(submit("198.51.100.7"), 200);
    QCOMPARE(submit("203.0.113.5, 198.51.100.8"), trusted ? 200 : 429);
    QCOMPARE(submit("198.51.100.7"), 429);
    QCOMPARE(submit(""), trusted ? 200 : 429);
    // Four entries in both cases, because refused submissions are recorded as well as accepted
    // ones.
    QTRY_COMPARE(recorded.size(), 4);
    QStringList clients;
    const QList<SubmissionRecord::Entry> entries = m_log->find(QString());
    // The entries come newest first, so walking backwards gives the clients in the order they
    // submitted.
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        clients << entries.at(i).client;
    if (trusted)
        QCOMPARE(clients,
                 (QStringList {QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.8"),
                               QStringLiteral("198.51.100.7"), QStringLiteral("unix")}));
    else
        QCOMPARE(clients, QStringList(4, QStringLiteral("unix")));
}

// The socket file: made with mode 0660; a stale socket is replaced, a socket
// in use or any other file is not; removed when the service stops listening.
void TestServiceFront::unixSocketFile()
{
    startService(TestConfig({}));
    const QString path = m_dir->filePath(QStringLiteral("http.sock"));
    QString error;

    // Left behind by an earlier run: bound, never listened on, so nobody answers.
    {
        // Binding creates the file, and closing the descriptor does not remove it. What is left is
        // a socket file that refuses connections, which is how the service can tell it from one in
        // use.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray file = QFile::encodeName(path);
        // The path is copied without its terminator. The structure was zeroed, so the string still
        // ends properly as long as the path is shorter than sun_path.
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    QVERIFY2(m_service->listenOnUnix(path, &error), qPrintable(error));
    // Declares a zeroed variable named made, not a new type. The word struct is needed because a
    // function called stat exists too.
    struct stat made
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &made), 0);
    QVERIFY(S_ISSOCK(made.st_mode));
    // The mask drops the bits for the file type and keeps the permissions together with setuid,
    // setgid and sticky, so none of those may be set either.
    QCOMPARE(made.st_mode & 07777, mode_t(0660));
    OpenLocalConnection c;
    QVERIFY(c.open(path));
    c.socket->write(Request("/cgi-bin/quillo/quillomat.cgi"));
    QVERIFY(c.waitClosed(3000));
    QCOMPARE(StatusCodeOf(c.received), 200);

    // In use by this service: a second one is refused and leaves it alone.
    SubmissionService second(TestConfig({}), nullptr);
    QVERIFY(!second.listenOnUnix(path, &error));
    QVERIFY2(error.contains(QStringLiteral("listens")), qPrintable(error));
    QVERIFY(QFile::exists(path));

    // The file must be gone when the call returns; the check below does not poll for it.
    m_service->stopListening();
    QVERIFY(!QFile::exists(path));

    const QString plain = m_dir->filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!second.listenOnUnix(plain, &error));
    QVERIFY2(error.contains(QStringLiteral("not a socket")), qPrintable(error));
    // The refusal alone is not enough: the file must still be there, since replacing a stale
    // socket involves removing what is at the path.
    QVERIFY(QFile::exists(plain));
    QVERIFY(!second.listenOnUnix(QStringLiteral("relative.sock"), &error));
}

void TestServiceFront::openConnectionsAreCappedWhileOthersAreServed()
{
    FakeEngine *engine = fake(400);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Slow"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.http.maxConnections = 8;
    config.http.maxConnectionsPerClient = 100;
    config.submission.maxTimeoutMs = 3000;
    const quint16 port = startService(config);
    QCOMPARE(m_service->connectionCap(), 8);

    // Eight idle connections fill the cap; a new client takes the place of
    // the one that has waited longest, and is served at once.
    std::vector<OpenConnection> idle(8);
    for (OpenConnection &c : idle) {
        QVERIFY(c.open(port));
        const int before = m_service->openConnections();
        // Waiting for the count after each open makes the service take the connections in this
        // order, so idle.front() is the one that has waited longest and must be the one to go.
        QTRY_COMPARE(m_service->openConnections(), before + 1);
    }
    QCOMPARE(StatusCodeOf(Get(port, "/cgi-bin/quillo/quillomat.cgi")), 200);
    QVERIFY(idle.front().waitClosed(3000));
    // The place was taken back without an answer, since this client had asked for nothing.
    QVERIFY(idle.front().received.isEmpty());
    idle.clear();
    QTRY_COMPARE(m_service->openConnections(), 0);

    // Eight running submissions fill it: the ninth client waits in the
    // listen queue until one of them is answered.
    const QByteArray request = ClientSubmissionRequest(port, config, {QStringLiteral("Slow")});
    std::vector<OpenConnection> busy(8);
    for (OpenConnection &c : busy) {
        QVERIFY(c.open(port));
        c.socket->write(request);
    }
    QTRY_COMPARE(m_service->runningSubmissions(), 8);
    OpenConnection waiting;
    // Connecting succeeds although the service is full, because the kernel completes the handshake
    // for connections in the listen queue. The request is sent too and lies unread until a place
    // is free.
    QVERIFY(waiting.open(port));
    waiting.socket->write(Request("/cgi-bin/quillo/quillomat.cgi"));
    // Well below the engine's 400 ms, so the eight submissions are still running when the next
    // lines check that the ninth client got nothing and is not counted.
    QTest::qWait(100);
    QVERIFY(waiting.received.isEmpty());
    QCOMPARE(m_service->openConnections(), 8);
    for (OpenConnection &c : busy) {
        QVERIFY(c.waitClosed(5000));
        QCOMPARE(StatusCodeOf(c.received), 200);
    }
    QVERIFY(waiting.waitClosed(3000));
    QCOMPARE(StatusCodeOf(waiting.received), 200);
}

void TestServiceFront::refusalsCountAndTheirRecordsAreCapped()
{
    FakeEngine *engine = fake(0);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Counted"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    // Two separate limits are at work: three submissions a minute decide between 400 and 429, and
    // two records a minute decide how many refusals are written down.
    config.limits.submissionsPerMinute = 3;
    config.record.refusalRecordsPerMinute = 2;
    const quint16 port = startService(config);
    // The email has no @ sign, which makes the submission invalid, while the site and the engine
    // field are in order. The values reappear in the checks of the recorded entries.
    const QByteArray bad = Request(
        "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=nobody&url=http://www.site.example/&Counted=1");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(StatusCodeOf(Exchange(port, bad)), 400);
    // Three refusals used up the minute: a good submission now waits.
    QCOMPARE(StatusCodeOf(Exchange(port, ClientSubmissionRequest(port, config, {QStringLiteral("Counted")}))), 429);
    // The same bad request now gets 429 instead of 400, so the rate limit takes precedence over
    // the faulty field. No engine was contacted for any of the five requests.
    QCOMPARE(StatusCodeOf(Exchange(port, bad)), 429);
    QCOMPARE(engine->requestCount(), 0);
    // Two of the five refusals are recorded, with what was given; the rest are counted.
    QTRY_COMPARE(m_log->find(QString(), 100).size(), 2);
    const QList<SubmissionRecord::Entry> entries = m_log->find(QString(), 100);
    for (const SubmissionRecord::Entry &entry : entries) {
        QVERIFY(entry.outcome.startsWith(QLatin1String("refused: ")));
        QCOMPARE(entry.email, QStringLiteral("nobody"));
        QCOMPARE(entry.site, QStringLiteral("http://www.site.example/"));
        QCOMPARE(entry.client, QStringLiteral("127.0.0.1"));
    }
    // Five refusals, three with 400 and two with 429, less the two recorded ones.
    QCOMPARE(m_service->refusalsNotRecorded(), qint64(3));
    // The next minute's first refusal is recorded after a line telling how many were not.
    m_service->setClockOffsetMs(61000);
    QCOMPARE(StatusCodeOf(Exchange(port, bad)), 400);
    // The two earlier entries, the line with the number left out, and the new refusal.
    QTRY_COMPARE(m_log->find(QString(), 100).size(), 4);
    const QList<SubmissionRecord::Entry> later = m_log->find(QString(), 100);
    bool summary = false;
    for (const SubmissionRecord::Entry &entry : later)
        summary = summary || entry.outcome.contains(QLatin1String("not recorded: 3 more refusals"));
    QVERIFY(summary);
}

// Runs the tests under a QCoreApplication, which provides the event loop that sockets, timers and
// the waiting macros need, without requiring a display.
QTEST_GUILESS_MAIN(TestServiceFront)
#include "tst_service_front.moc"
