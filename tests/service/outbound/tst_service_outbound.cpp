// The service's own HTTP client against fake engines on loopback: answers in
// each framing, kept-alive connections and their bounds, connections that an
// engine closes, time limits, cancelling, redirects, and TLS with the
// engine's certificate verified.
#include "FakeEngine.h"
#include "OutboundClient.h"
#include "support/FakeEngineAnswers.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The limits most tests start from. Fields not set here keep their defaults, and a test that needs
// a tighter bound changes its own copy.
OutboundClient::Limits Unpaced()
{
    OutboundClient::Limits limits;
    limits.perOriginRate = 0;
    limits.requestTimeoutMs = 5000;
    return limits;
}

// Sets nothing but the address; the method stays at its default, which requestAsSent() shows to be
// GET.
OutboundRequest Get(const QString &url)
{
    OutboundRequest request;
    request.url = QUrl(url);
    return request;
}

OutboundRequest Post(const QString &url, const QByteArray &body)
{
    OutboundRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.contentType = "application/x-www-form-urlencoded";
    request.body = body;
    return request;
}

// Sends one request and waits for its answer.
std::optional<HttpAnswer> Fetch(OutboundClient &client, const OutboundRequest &request, int waitMs = 5000)
{
    // Shared with the handler, which can outlive this function: when the wait runs out, the
    // request is still with the client and may be answered later. A reference to a local variable
    // would then dangle.
    auto answer = std::make_shared<std::optional<HttpAnswer>>();
    client.send(request, [answer](const HttpAnswer &a) { *answer = a; });
    // Runs the event loop while it waits. The client and the fake engine share this thread, so
    // neither would get anywhere without it.
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, waitMs))
        qWarning("no answer within %d ms", waitMs);
    // Empty if no answer came in time, so callers check it before they look inside.
    return *answer;
}

} // namespace

class TestServiceOutbound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersInEachFraming_data();
    void answersInEachFraming();
    void requestAsSent();
    void keptAliveConnectionIsReused();
    void connectionsPerOriginAreBounded();
    void engineClosesMidAnswer_data();
    void engineClosesMidAnswer();
    void keptAliveConnectionClosedBeforeTheAnswerIsRetried();
    void timeLimit();
    void cancelledRequestIsNeverAnswered();
    void heldBackOriginAnswersUnsentUnlessCancelled();
    void redirectsOnlyWithinTheOrigin();
    void unusableAddresses_data();
    void unusableAddresses();
    void tlsWithVerifiedCertificate();
};

// chunkSize matters only where chunked is true, and closeAfter decides how many connections the
// test expects.
void TestServiceOutbound::answersInEachFraming_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("closeAfter");

    const QByteArray text = FakeEngine::xmlRpcAnswer(false, QStringLiteral("Thanks for the ping."));
    QTest::newRow("content-length") << 200 << text << false << 0 << false;
    QTest::newRow("chunked in small pieces") << 200 << text << true << 7 << false;
    // Eight chunks, one for each letter of "accepted".
    QTest::newRow("chunked one byte each") << 200 << QByteArray("accepted") << true << 1 << false;
    // With no body there is only the closing chunk, and the answer must still be complete.
    QTest::newRow("chunked empty") << 202 << QByteArray() << true << 7 << false;
    QTest::newRow("no content") << 204 << QByteArray() << false << 0 << false;
    QTest::newRow("connection close") << 403 << QByteArray("key not valid") << false << 0 << true;
    // 204800 bytes will hardly arrive in one read, so the body has to be put together from
    // several.
    QTest::newRow("large body") << 200 << QByteArray(200 * 1024, 'x') << false << 0 << false;
}

void TestServiceOutbound::answersInEachFraming()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);
    QFETCH(int, chunkSize);
    QFETCH(bool, closeAfter);
    FakeEngine engine;
    FakeEngine::Behaviour b = Answer(status, body);
    b.chunked = chunked;
    b.chunkSize = chunkSize;
    b.closeAfterAnswer = closeAfter;
    // Sent with every status, because the client has to pass the header on whatever the answer is.
    b.headers = {{"Retry-After", "7"}};
    engine.setBehaviour(b);
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());
    // Twice: the second request goes on the kept connection unless the engine closed it.
    for (int round = 0; round < 2; ++round) {
        const auto answer = Fetch(client, Get(engine.url(QStringLiteral("/a"))));
        QVERIFY(answer);
        // These flags mark the ways to fail without a usable answer; an HTTP error status such as
        // 403 sets none of them.
        QVERIFY2(!answer->networkError && !answer->broken && !answer->timedOut, qPrintable(answer->errorText));
        QCOMPARE(answer->httpStatus, status);
        QCOMPARE(answer->body, body);
        QCOMPARE(answer->retryAfter, QByteArray("7"));
    }
    // Two rounds need two connections if the engine closes after each answer, and one if it does
    // not.
    QCOMPARE(engine.connectionCount(), closeAfter ? 2 : 1);
    QCOMPARE(client.inFlight(), 0);
}

void TestServiceOutbound::requestAsSent()
{
    FakeEngine engine;
    engine.setBehaviour(Answer(200));
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());
    // The escapes in the query and in the body must reach the engine as written, neither decoded
    // nor encoded a second time.
    QVERIFY(
        Fetch(client,
              Post(engine.url(QStringLiteral("/hub?x=a%20b")), "hub.mode=publish&hub.url=http%3A%2F%2Fa.example%2F")));
    // An address without a path; the engine must see "/" as the target, since a request line
    // cannot leave it empty.
    QVERIFY(Fetch(client, Get(engine.url(QStringLiteral("")))));
    QCOMPARE(engine.requestCount(), 2);
    const FakeEngine::Received post = engine.received().at(0);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.target, QByteArray("/hub?x=a%20b"));
    // The port belongs in the Host header because it is not the default one for http.
    QCOMPARE(post.header("Host"), QStringLiteral("127.0.0.1:%1").arg(engine.port()).toLatin1());
    QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(post.body, QByteArray("hub.mode=publish&hub.url=http%3A%2F%2Fa.example%2F"));
    QCOMPARE(post.header("Content-Length"), QByteArray::number(post.body.size()));
    QVERIFY(post.header("User-Agent").startsWith("QuillomatService/"));
    QVERIFY(post.header("Cookie").isEmpty());
    const FakeEngine::Received get = engine.received().at(1);
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.target, QByteArray("/"));
    // A GET without a body announces no length either.
    QVERIFY(get.header("Content-Length").isEmpty());
}

void TestServiceOutbound::keptAliveConnectionIsReused()
{
    FakeEngine engine;
    engine.setBehaviour(Answer(200, "ok"));
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());
    for (int i = 0; i < 20; ++i) {
        // The query differs each time, so the connection is found again by its origin and not by
        // the full address.
        const auto answer = Fetch(client, Get(engine.url(QStringLiteral("/a?n=%1").arg(i))));
        QVERIFY(answer);
        QCOMPARE(answer->httpStatus, 200);
    }
    QCOMPARE(engine.requestCount(), 20);
    // Counted on both sides: the engine accepted one connection, and the client made one and still
    // holds it.
    QCOMPARE(engine.connectionCount(), 1);
    QCOMPARE(client.connectionsMade(), 1);
    QCOMPARE(client.openConnections(), 1);
}

void TestServiceOutbound::connectionsPerOriginAreBounded()
{
    FakeEngine first;
    FakeEngine second;
    for (FakeEngine *engine : {&first, &second}) {
        FakeEngine::Behaviour b = Answer(200);
        // Keeps each request open for a while, so that requests pile up and the bounds are
        // reached.
        b.delayMs = 20;
        engine->setBehaviour(b);
        QVERIFY(engine->listen());
    }
    OutboundClient::Limits limits = Unpaced();
    // Two engines with three connections each would make six, so the total of five takes effect
    // before both origins are full.
    limits.maxPerOrigin = 3;
    limits.maxInFlight = 5;
    OutboundClient client(limits);
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        // Even numbers go to the first engine, odd ones to the second: 15 requests each.
        FakeEngine &engine = i % 2 ? second : first;
        client.send(Get(engine.url(QStringLiteral("/a"))), [&answered](const HttpAnswer &a) {
            if (a.httpStatus == 200)
                ++answered;
        });
    }
    // The event loop has not run since the first send(), so nothing can be answered yet and every
    // request is either queued or under way.
    QCOMPARE(client.queued() + client.inFlight(), 30);
    QTRY_COMPARE(answered, 30);
    // Exactly five: the bound was reached, and never passed.
    QCOMPARE(client.highestInFlight(), 5);
    QVERIFY(first.connectionCount() <= 3);
    QVERIFY(second.connectionCount() <= 3);
    // Nothing was opened that an engine did not see, and 30 requests were served by six
    // connections at the most.
    QCOMPARE(client.connectionsMade(), first.connectionCount() + second.connectionCount());
    QCOMPARE(client.inFlight(), 0);
    QCOMPARE(client.queued(), 0);
}

// cutAfter is the number of bytes the engine sends before it closes. The later the cut, the more
// the client knows: the status is 0 until the whole status line has arrived.
void TestServiceOutbound::engineClosesMidAnswer_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<bool>("networkError"); // else an answer cut short
    QTest::addColumn<int>("status");

    // Without a single byte there is no answer to call broken, so this row alone is a network
    // error.
    QTest::newRow("before a byte") << false << 0 << true << 0;
    // "HTTP/1.1 " takes nine bytes, so the tenth is only the first digit of the status, which must
    // not be reported as a number.
    QTest::newRow("in the status line") << false << 10 << false << 0;
    QTest::newRow("in the header") << false << 22 << false << 200;
    QTest::newRow("in the body") << false << 50 << false << 200;
    QTest::newRow("in a chunk") << true << 60 << false << 200;
}

void TestServiceOutbound::engineClosesMidAnswer()
{
    QFETCH(bool, chunked);
    QFETCH(int, cutAfter);
    QFETCH(bool, networkError);
    QFETCH(int, status);
    FakeEngine engine;
    FakeEngine::Behaviour b = Answer(200, QByteArray(100, 'b'));
    b.chunked = chunked;
    // Splits the 100 bytes into chunks of 40, 40 and 20; used in the chunked row only.
    b.chunkSize = 40;
    b.cutAfterBytes = cutAfter;
    engine.setBehaviour(b);
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());
    const auto answer = Fetch(client, Get(engine.url(QStringLiteral("/a"))));
    QVERIFY(answer);
    QCOMPARE(answer->networkError, networkError);
    // Exactly one of the two is set: either nothing came, or something came and broke off.
    QCOMPARE(answer->broken, !networkError);
    QCOMPARE(answer->httpStatus, status);
    QVERIFY(!answer->errorText.isEmpty());
    // The part of the body that did arrive is not handed on, so that nobody takes it for the
    // whole.
    QVERIFY(answer->body.isEmpty());
    // A fresh connection that closed without a word is not tried again.
    QCOMPARE(engine.requestCount(), 1);
    // A connection that ended in the middle of an answer must not stay among the kept ones.
    QCOMPARE(client.openConnections(), 0);
}

void TestServiceOutbound::keptAliveConnectionClosedBeforeTheAnswerIsRetried()
{
    FakeEngine engine;
    FakeEngine::Behaviour b = Answer(200, "ok");
    // The engine answers once on each connection and closes it when a second request comes in.
    b.answersPerConnection = 1;
    engine.setBehaviour(b);
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());
    QCOMPARE(Fetch(client, Get(engine.url(QStringLiteral("/a"))))->httpStatus, 200);
    // The second request goes on the kept connection, which the engine
    // closes on reading it; it goes again on a new connection.
    const auto second = Fetch(client, Get(engine.url(QStringLiteral("/b"))));
    QVERIFY(second);
    QVERIFY2(!second->networkError, qPrintable(second->errorText));
    QCOMPARE(second->httpStatus, 200);
    QCOMPARE(engine.connectionCount(), 2);
    // "/a" once and "/b" twice, the second time on the new connection. A fresh connection that
    // closes without an answer gets no such second try, as engineClosesMidAnswer() checks.
    QCOMPARE(engine.requestCount(), 3);
    QCOMPARE(client.connectionsMade(), 2);
}

void TestServiceOutbound::timeLimit()
{
    FakeEngine silent;
    FakeEngine::Behaviour b;
    // The engine reads the request and never answers, so only the client's own limit can end it.
    b.silent = true;
    silent.setBehaviour(b);
    QVERIFY(silent.listen());
    OutboundClient::Limits limits = Unpaced();
    // Far below the 5000 ms that Fetch() waits, so the answer comes from the client's limit and
    // not from the helper giving up.
    limits.requestTimeoutMs = 150;
    OutboundClient client(limits);
    QElapsedTimer clock;
    clock.start();
    const auto answer = Fetch(client, Get(silent.url(QStringLiteral("/a"))));
    QVERIFY(answer);
    QVERIFY(answer->timedOut);
    // Running out of time is reported by its own flag and not as a network error as well.
    QVERIFY(!answer->networkError);
    // The limit is 150 ms; 10 ms are allowed for inexact timers.
    QVERIFY(clock.elapsed() >= 140);
    // The connection is given up with the request: a late answer on it would be taken for the
    // answer to the next one.
    QCOMPARE(client.openConnections(), 0);
    QCOMPARE(client.inFlight(), 0);
    // A request that ran out of time is not sent again.
    QCOMPARE(silent.requestCount(), 1);

    // An idle kept connection is closed once its idle time is over.
    FakeEngine quick;
    quick.setBehaviour(Answer(200));
    QVERIFY(quick.listen());
    OutboundClient::Limits idleLimits = Unpaced();
    idleLimits.idleTimeoutMs = 50;
    OutboundClient idleClient(idleLimits);
    QCOMPARE(Fetch(idleClient, Get(quick.url(QStringLiteral("/a"))))->httpStatus, 200);
    // Looked at right after the answer, while the 50 ms of idle time are still running.
    QCOMPARE(idleClient.openConnections(), 1);
    QTRY_COMPARE(idleClient.openConnections(), 0);
}

void TestServiceOutbound::cancelledRequestIsNeverAnswered()
{
    FakeEngine engine;
    FakeEngine::Behaviour slow = Answer(200);
    // Leaves time to cancel after the request has reached the engine and before its answer is due.
    slow.delayMs = 100;
    engine.setBehaviour(slow);
    QVERIFY(engine.listen());
    OutboundClient::Limits limits = Unpaced();
    // With room for one request, "/a" goes out and "/b" has to queue, so both states of a request
    // can be cancelled.
    limits.maxInFlight = 1;
    OutboundClient client(limits);
    int answers = 0;
    const quint64 running = client.send(Get(engine.url(QStringLiteral("/a"))),
                                        [&answers](const HttpAnswer &) { ++answers; });
    const quint64 queued = client.send(Get(engine.url(QStringLiteral("/b"))),
                                       [&answers](const HttpAnswer &) { ++answers; });
    QCOMPARE(client.inFlight(), 1);
    QCOMPARE(client.queued(), 1);
    // Waits until "/a" has been read by the engine; the cancel then meets a request that can no
    // longer be taken back.
    QTRY_COMPARE(engine.requestCount(), 1);
    // The queued one goes first, so that the place freed by the running one cannot send it after
    // all.
    client.cancel(queued);
    client.cancel(running);
    QCOMPARE(client.inFlight(), 0);
    QCOMPARE(client.queued(), 0);
    // The connection of the running request is closed, since its answer could still arrive there.
    QCOMPARE(client.openConnections(), 0);
    // The next request is answered (after the engine's delay, by when the
    // first one's answer would have come); the cancelled ones never are.
    const auto next = Fetch(client, Get(engine.url(QStringLiteral("/c"))));
    QVERIFY(next);
    QCOMPARE(next->httpStatus, 200);
    QCOMPARE(answers, 0);
    // "/a" and "/c"; "/b" was cancelled in the queue and never reached the engine.
    QCOMPARE(engine.requestCount(), 2);
}

// An origin that answered 429 is held back: a request that waited for it and
// one sent to it meanwhile are answered unsent, from the event loop, and a
// cancel that comes before such an answer stops it.
void TestServiceOutbound::heldBackOriginAnswersUnsentUnlessCancelled()
{
    FakeEngine engine;
    FakeEngine::Behaviour limited = Answer(429);
    // Much longer than the test runs, so the origin stays held back to its end.
    limited.headers = {{"Retry-After", "60"}};
    limited.delayMs = 50;
    engine.setBehaviour(limited);
    QVERIFY(engine.listen());
    OutboundClient::Limits limits = Unpaced();
    // Only "/a" is sent; "/b" and "/c" wait behind it and are still queued when the 429 arrives.
    limits.maxPerOrigin = 1;
    OutboundClient client(limits);
    QList<QByteArray> answered;
    // Makes a handler that notes the name with the outcome, such as "a 429" or "b held". The name
    // is captured by value because the parameter is gone by the time the handler runs.
    const auto record = [&answered](const QByteArray &name) {
        return [&answered, name](const HttpAnswer &answer) {
            answered.append(name + ' '
                            + (answer.heldBack ? QByteArray("held") : QByteArray::number(answer.httpStatus)));
        };
    };
    // Declared before the first send(), whose handler refers to it. It gets its value further
    // down, before the event loop can deliver any answer.
    quint64 waiting = 0;
    client.send(Get(engine.url(QStringLiteral("/a"))), [&](const HttpAnswer &answer) {
        record("a")(answer);
        // Posted before the unsent answers of the requests that waited, so it
        // comes first: the one it cancels is already answered, not yet delivered.
        QMetaObject::invokeMethod(
            &client, [&client, &waiting] { client.cancel(waiting); }, Qt::QueuedConnection);
    });
    client.send(Get(engine.url(QStringLiteral("/b"))), record("b"));
    waiting = client.send(Get(engine.url(QStringLiteral("/c"))), record("c"));
    QCOMPARE(client.queued(), 2);
    // "c" is missing: its unsent answer was due in the same way as that of "b", but the cancel
    // came first.
    QTRY_COMPARE(answered, (QList<QByteArray> {"a 429", "b held"}));

    const quint64 cancelled = client.send(Get(engine.url(QStringLiteral("/d"))), record("d"));
    // Cancelled before the event loop runs again, so the answer that was due to "d" must not be
    // delivered.
    client.cancel(cancelled);
    client.send(Get(engine.url(QStringLiteral("/e"))), record("e"));
    QVERIFY(answered.size() == 2); // never answered while it is sent
    QTRY_COMPARE(answered, (QList<QByteArray> {"a 429", "b held", "e held"}));
    // Only "/a" reached the engine; the others were settled without being sent.
    QCOMPARE(engine.requestCount(), 1);
    QCOMPARE(client.queued(), 0);
    QCOMPARE(client.inFlight(), 0);
}

void TestServiceOutbound::redirectsOnlyWithinTheOrigin()
{
    FakeEngine engine;
    FakeEngine other;
    // Must listen before its address is used in the redirect below, as the port is part of it.
    QVERIFY(other.listen());
    other.setBehaviour(Answer(200, "elsewhere"));
    FakeEngine::Behaviour moved = Answer(302);
    moved.headers = {{"Location", "/final?x=1"}};
    FakeEngine::Behaviour seeOther = Answer(303);
    // A relative target, resolved against "/see" and so leading to "/final".
    seeOther.headers = {{"Location", "final"}};
    FakeEngine::Behaviour away = Answer(301);
    away.headers = {{"Location", other.url(QStringLiteral("/")).toLatin1()}};
    FakeEngine::Behaviour loop = Answer(307);
    // Points to itself, so that only the client's own count of steps can end it.
    loop.headers = {{"Location", "/loop"}};
    engine.setBehaviour(QByteArray("/moved"), moved);
    engine.setBehaviour(QByteArray("/see"), seeOther);
    engine.setBehaviour(QByteArray("/away"), away);
    engine.setBehaviour(QByteArray("/loop"), loop);
    // Chosen by the path alone, so it also serves "/final?x=1".
    engine.setBehaviour(QByteArray("/final"), Answer(200, "final"));
    QVERIFY(engine.listen());
    OutboundClient client(Unpaced());

    auto answer = Fetch(client, Get(engine.url(QStringLiteral("/moved"))));
    QCOMPARE(answer->httpStatus, 200);
    QCOMPARE(answer->body, QByteArray("final"));
    // The query comes from the redirect and has to be part of the request that follows it.
    QCOMPARE(engine.received().constLast().target, QByteArray("/final?x=1"));

    // A POST answered with 303 is followed with a GET, without the body.
    answer = Fetch(client, Post(engine.url(QStringLiteral("/see")), "a=1"));
    QCOMPARE(answer->httpStatus, 200);
    QCOMPARE(engine.received().constLast().method, QByteArray("GET"));
    QCOMPARE(engine.received().constLast().target, QByteArray("/final"));
    QVERIFY(engine.received().constLast().body.isEmpty());

    // Another origin is not followed: the redirect itself is the answer.
    answer = Fetch(client, Get(engine.url(QStringLiteral("/away"))));
    QCOMPARE(answer->httpStatus, 301);
    // The other engine was not contacted at all, so nothing of the request got out to another
    // origin.
    QCOMPARE(other.requestCount(), 0);

    // A loop ends after the allowed number of steps.
    const int before = engine.requestCount();
    answer = Fetch(client, Get(engine.url(QStringLiteral("/loop"))));
    QCOMPARE(answer->httpStatus, 307);
    // The first request and one more for each step allowed: with a limit of 3 that would make 4.
    // Unpaced() leaves maxRedirects alone, so the default limits give the number.
    QCOMPARE(engine.requestCount() - before, 1 + OutboundClient::Limits().maxRedirects);
    // Every request to this engine, redirected ones included, went over one kept connection.
    QCOMPARE(engine.connectionCount(), 1);
}

// Addresses that can be turned down without any connection: a scheme other than http or https, or
// nothing to connect to.
void TestServiceOutbound::unusableAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
    QTest::newRow("no host") << QStringLiteral("http:///x");
    QTest::newRow("not an address") << QString();
}

void TestServiceOutbound::unusableAddresses()
{
    QFETCH(QString, url);
    OutboundClient client(Unpaced());
    bool answeredInside = false;
    std::optional<HttpAnswer> answer;
    // True only while send() is on the stack. The handler copies it, so answeredInside tells
    // whether it was called before send() returned.
    bool inSend = true;
    client.send(Get(url), [&](const HttpAnswer &a) {
        answeredInside = inSend;
        answer = a;
    });
    inSend = false;
    QTRY_VERIFY(answer.has_value());
    // Even a refusal that is known at once has to come through the event loop; a caller could
    // otherwise get the answer before it holds the id of the request.
    QVERIFY(!answeredInside);
    QVERIFY(answer->networkError);
    QVERIFY(!answer->errorText.isEmpty());
    QCOMPARE(client.inFlight(), 0);
}

void TestServiceOutbound::tlsWithVerifiedCertificate()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed: no certificate can be made for the test");
    // A throw-away self-signed certificate for localhost.
    QTemporaryDir dir;
    QProcess make;
    // An unencrypted EC key and a certificate valid for two days. The name is also given as a
    // subjectAltName, which is where names are looked for when a certificate is checked against a
    // host.
    make.start(openssl,
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-keyout"),
                dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                dir.filePath(QStringLiteral("cert.pem"))});
    QVERIFY(make.waitForFinished(20000));
    QCOMPARE(make.exitCode(), 0);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
    QCOMPARE(certificates.size(), 1);
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The algorithm has to match the key made above, or the key comes out null.
    const QSslKey key(&keyFile, QSsl::Ec);
    QVERIFY(!key.isNull());

    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificates.constFirst());
    server.setPrivateKey(key);
    // The engine does not ask the client for a certificate; only the client verifies its peer.
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    FakeEngine engine;
    engine.setServerTls(server);
    engine.setBehaviour(Answer(200, "over TLS"));
    QVERIFY(engine.listen());

    // Trusting the certificate: answered, and the connection is kept.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities with this one certificate. Being self-signed, it vouches
    // for itself.
    trusting.setCaCertificates(certificates);
    OutboundClient client(Unpaced());
    client.setSslConfiguration(trusting);
    for (int i = 0; i < 2; ++i) {
        // Longer than usual, as a TLS handshake comes before the first answer.
        const auto answer = Fetch(client, Get(engine.url(QStringLiteral("/a"))), 10000);
        QVERIFY(answer);
        QVERIFY2(!answer->networkError, qPrintable(answer->errorText));
        QCOMPARE(answer->httpStatus, 200);
        QCOMPARE(answer->body, QByteArray("over TLS"));
    }
    // The second request went over the first connection, without another handshake.
    QCOMPARE(client.connectionsMade(), 1);
    QCOMPARE(engine.requestCount(), 2);

    // Not trusting it (the system's authorities only): nothing is sent.
    OutboundClient strict(Unpaced());
    const auto refused = Fetch(strict, Get(engine.url(QStringLiteral("/a"))), 10000);
    QVERIFY(refused);
    QVERIFY(refused->networkError);
    QVERIFY2(refused->errorText.contains(QLatin1String("TLS")), qPrintable(refused->errorText));
    // Still the two from before: the handshake failed first, so the request never reached the
    // engine.
    QCOMPARE(engine.requestCount(), 2);

    // Trusted, but reached under a name the certificate does not carry.
    OutboundClient wrongName(Unpaced());
    wrongName.setSslConfiguration(trusting);
    const auto mismatch = Fetch(wrongName, Get(QStringLiteral("https://127.0.0.1:%1/a").arg(engine.port())), 10000);
    QVERIFY(mismatch);
    QVERIFY(mismatch->networkError);
    QCOMPARE(engine.requestCount(), 2);

    // Looked up by the client and connected to by address: the certificate is
    // still checked against the name in the address.
    OutboundClient lookedUp(Unpaced());
    lookedUp.setSslConfiguration(trusting);
    // Stands in for the name lookup and gives the loopback address for every name, with no error.
    // It replies from the event loop, and not at all if the context object is gone by then.
    lookedUp.setHostLookup([](const QString &, QObject *context, OutboundConnection::LookupDone done) {
        QTimer::singleShot(0, context, [done] { done({QHostAddress(QHostAddress::LocalHost)}, {}); });
    });
    OutboundRequest byAddress = Get(engine.url(QStringLiteral("/a")));
    // Makes the client use the lookup set above and connect to the address it returns.
    byAddress.addressRule = AddressRule::LookedUp;
    const auto checked = Fetch(lookedUp, byAddress, 10000);
    QVERIFY(checked);
    QVERIFY2(!checked->networkError, qPrintable(checked->errorText));
    QCOMPARE(checked->httpStatus, 200);
    // This name also leads to the engine through the lookup, so the connection itself succeeds and
    // only the check of the name can refuse it.
    OutboundRequest otherName = Get(QStringLiteral("https://www.site.example:%1/a").arg(engine.port()));
    otherName.addressRule = AddressRule::LookedUp;
    const auto notTheirs = Fetch(lookedUp, otherName, 10000);
    QVERIFY(notTheirs);
    QVERIFY(notTheirs->networkError);
    // One more than before, from the request to localhost; the one under the other name was never
    // sent.
    QCOMPARE(engine.requestCount(), 3);
}

// These tests need an event loop for sockets and timers, but no windows.
QTEST_GUILESS_MAIN(TestServiceOutbound)
#include "tst_service_outbound.moc"
