// The service in this process against fake engines on loopback: the status
// of each engine as the client reads it, the IndexNow call and its fallback,
// time limits, pacing and bounds, the client limit, refusals and the record.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SiteKey.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"
#include "support/FakeEngineAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

} // namespace

// Checks the submission service by running it in the test process and talking to it over loopback
// as a client would. A test first creates its fake engines, because their ports go into the
// endpoints of the configuration, then starts the service with that configuration and sends it a
// request through Exchange(). It then compares two views of the same event: the status the client
// reads in the reply, and the requests that reached the fakes. The members hold the service, its
// record and the fakes for one test; init() and cleanup() renew them around each one.
class TestServiceEngines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void statusOfEachEngine();
    void indexNowParticipantsShareOneCallAndFallBackOn429();
    void indexNowKeyRefusalEndsTheCall();
    void timeLimitIsHonoured();
    void engineThat429sIsHeldBack();
    void pacingHoldsBackASecondRequest();
    void outboundRequestsAreBounded();
    void clientLimit();
    void badInputIsRefusedAndNothingSent_data();
    void badInputIsRefusedAndNothingSent();
    void keyPageTellsTheKey();
    void otherPathsAndMethods();
    void submissionsAreRecorded();

private:
    // The pointer is borrowed: m_fakes owns the engine and cleanup() deletes it, so a test must
    // not delete it.
    FakeEngine *fake(const FakeEngine::Behaviour &behaviour);
    // Call it last, when the fakes listen and the test has set its limits in config. The service
    // stays in m_service, where tests read its outbound counters and shift its clock.
    quint16 startService(const ServiceConfig &config);
    // A site on loopback that holds its IndexNow key file, for submissions
    // with IndexNow engines (they read it before sending); the address to submit.
    QString keyedSite(ServiceConfig &config);

    // Holds the database file of m_log, so it has to outlive the record.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The service gets a raw pointer to this record, so the record has to outlive the service.
    std::unique_ptr<SubmissionRecord> m_log;
    std::unique_ptr<SubmissionService> m_service;
    // Kept in order of creation, which statusOfEachEngine() uses to pair fakes with its rows. The
    // site made by keyedSite() is in this list too.
    QList<FakeEngine *> m_fakes;
};

// Qt Test calls this before each test function and before each data row, so a test finds an empty
// record and may count entries from zero.
void TestServiceEngines::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<SubmissionRecord>();
    QString error;
    // A failure here makes Qt Test skip the test function, so no test runs with a record that did
    // not open.
    QVERIFY2(m_log->open(m_dir->filePath(QStringLiteral("record.db")), &error), qPrintable(error));
}

// Runs after a failed test as well, since a failing QCOMPARE only returns from the test function.
// The order is the reverse of the dependencies.
void TestServiceEngines::cleanup()
{
    // The service goes first: it holds the raw pointer to the record and may still have requests
    // open to the fakes.
    m_service.reset();
    qDeleteAll(m_fakes);
    m_fakes.clear();
    // The record is closed before its directory goes, because an open database file can keep the
    // directory from being removed on some platforms.
    m_log.reset();
    m_dir.reset();
}

// The engine listens before it is returned, so the caller can put its port or url() straight into
// a configuration.
FakeEngine *TestServiceEngines::fake(const FakeEngine::Behaviour &behaviour)
{
    auto *engine = new FakeEngine;
    engine->setBehaviour(behaviour);
    // QVERIFY cannot be used here, as it returns without a value and this method has to return a
    // pointer. qFatal ends the whole run instead.
    if (!engine->listen())
        qFatal("a fake engine cannot listen on 127.0.0.1");
    m_fakes.append(engine);
    return engine;
}

// Port 0 lets the system pick a free port, so parallel test runs do not collide. As a result, 0
// means that listening failed, and the caller gets the real port.
quint16 TestServiceEngines::startService(const ServiceConfig &config)
{
    // The new service is constructed before the assignment destroys an old one. A test that needs
    // the old one gone first resets m_service itself, as indexNowKeyRefusalEndsTheCall() does.
    m_service = std::make_unique<SubmissionService>(config, m_log.get());
    QString error;
    const quint16 port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    if (port == 0)
        qFatal("the service cannot listen: %s", qPrintable(error));
    return port;
}

QString TestServiceEngines::keyedSite(ServiceConfig &config)
{
    // The site is a fake engine like the others, so cleanup() deletes it and a sum over m_fakes
    // would count its requests.
    FakeEngine *site = fake(Answer(404));
    UseLoopbackSite(config, site->port());
    ServeKeyFile(*site, config);
    return QStringLiteral("www.site.example:%1/").arg(site->port());
}

// One submission ticks every row at once, so the test also shows that a slow, silent or failing
// engine does not spoil the status of its neighbours.
void TestServiceEngines::statusOfEachEngine()
{
    // wire is both the engine's name in the configuration and the key under which its status is
    // looked up in the reply.
    struct Row
    {
        const char *wire;
        Channel channel;
        FakeEngine::Behaviour behaviour;
        QByteArray expected;
    };
    // Get_slow would answer 200 after 5000 ms, so TimedOut shows that the deadline came first.
    // Both Ping rows answer with HTTP 200 and differ in the XML body alone, so their statuses can
    // only come from reading that body.
    const QList<Row> rows = {
        {"Get_200", Channel::GetTemplate, Answer(200), EngineStatus::Received},
        {"Get_403", Channel::GetTemplate, Answer(403), EngineStatus::Refused},
        {"Get_404", Channel::GetTemplate, Answer(404), EngineStatus::Refused},
        {"Get_429", Channel::GetTemplate, Answer(429), EngineStatus::RateLimited},
        {"Get_500", Channel::GetTemplate, Answer(500), EngineStatus::Failed},
        {"Get_slow", Channel::GetTemplate, Delayed(Answer(200), 5000), EngineStatus::TimedOut},
        {"Get_silent", Channel::GetTemplate, Silent(), EngineStatus::TimedOut},
        {"Ping_ok", Channel::XmlRpc,
         Answer(200, FakeEngine::xmlRpcAnswer(false, QStringLiteral("Thanks for the ping."))), EngineStatus::Received},
        {"Ping_refused", Channel::XmlRpc, Answer(200, FakeEngine::xmlRpcAnswer(true, QStringLiteral("Not a weblog."))),
         EngineStatus::Refused},
    };
    QList<EngineConfig> engines;
    for (const Row &row : rows) {
        FakeEngine *engine = fake(row.behaviour);
        // The GET endpoint is a template with places for the address and the e-mail; the XML-RPC
        // endpoint is a plain URL, because its values travel in the body.
        const QString endpoint = row.channel == Channel::GetTemplate
            ? engine->url(QStringLiteral("/add?url={url}&mail={email}"))
            : engine->url(QStringLiteral("/rpc"));
        engines.append(Engine(QString::fromLatin1(row.wire), row.channel, endpoint));
    }
    // An engine whose server is gone: a port that was listening and is closed.
    quint16 closedPort = 0;
    {
        // The inner block destroys the server at its end, which frees the port while closedPort
        // keeps the number. A connection to it is then refused, which gives Unreachable and not a
        // time-out.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        closedPort = gone.serverPort();
    }
    engines.append(Engine(QStringLiteral("Get_gone"), Channel::GetTemplate,
                          QStringLiteral("http://127.0.0.1:%1/add?u={url}").arg(closedPort)));
    // These two engines differ only in being ticked or not. The ticked one must be reported as
    // NoChannel, and the other must be absent from the reply.
    engines.append(Engine(QStringLiteral("No_channel"), Channel::None));
    engines.append(Engine(QStringLiteral("Not_ticked"), Channel::None));
    const ServiceConfig config = TestConfig(engines);
    const quint16 port = startService(config);

    QStringList ticked;
    for (const EngineConfig &e : engines) {
        if (e.wireName != QLatin1String("Not_ticked"))
            ticked.append(e.wireName);
    }
    const QByteArray response = Exchange(port, ClientSubmissionRequest(port, config, ticked));
    QCOMPARE(StatusCodeOf(response), 200);
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, config);
    for (const Row &row : rows)
        QCOMPARE(statuses.value(QString::fromLatin1(row.wire)), row.expected);
    QCOMPARE(statuses.value(QStringLiteral("Get_gone")), EngineStatus::Unreachable);
    QCOMPARE(statuses.value(QStringLiteral("No_channel")), EngineStatus::NoChannel);
    QVERIFY(!statuses.contains(QStringLiteral("Not_ticked")));
    // Nine rows, Get_gone and No_channel make 11 statuses; a larger number would mean that an
    // engine nobody ticked was reported.
    QCOMPARE(statuses.size(), rows.size() + 2);

    // Each engine got exactly one request, at its configured path, with the
    // submitted values percent-encoded into the query or the body.
    for (int i = 0; i < rows.size(); ++i) {
        // Index i fits both lists because fake() was called once per row and nowhere else in this
        // test; Get_gone and the engines without a channel have no fake. Another fake created
        // before the loop over the rows would shift the pairs.
        const FakeEngine *engine = m_fakes.at(i);
        // The count is also 1 for the rows that timed out, so their requests were really sent. For
        // 429 and 500 it shows that nothing was tried again.
        QCOMPARE(engine->requestCount(), 1);
        const FakeEngine::Received request = engine->received().constFirst();
        if (rows.at(i).channel == Channel::GetTemplate) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.target, QByteArray("/add?url=http%3A%2F%2Fwww.site.example%2F&mail=owner%40site.example"));
        } else {
            QCOMPARE(request.method, QByteArray("POST"));
            QVERIFY(request.body.contains("<methodName>weblogUpdates.ping</methodName>"));
            // In the XML body the address stands as it is, since it holds no character that XML
            // has to escape.
            QVERIFY(request.body.contains("<string>http://www.site.example/</string>"));
        }
    }
}

// Three ticked engines make one IndexNow call, and its result becomes the status of all three. A
// 429 from the first endpoint moves the call on to the second.
void TestServiceEngines::indexNowParticipantsShareOneCallAndFallBackOn429()
{
    FakeEngine::Behaviour busy = Answer(429);
    busy.headers = {{"Retry-After", "120"}};
    // The endpoints are tried in the order of the list given to TestConfig, so first must come
    // before second there.
    FakeEngine *first = fake(busy);
    FakeEngine *second = fake(Answer(200));
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow), Engine(QStringLiteral("Idx_B"), Channel::IndexNow),
         Engine(QStringLiteral("Idx_C"), Channel::IndexNow)},
        {first->url(QStringLiteral("/indexnow")), second->url(QStringLiteral("/indexnow"))});
    // This has to stand before startService(), because it changes the configuration the service is
    // started with.
    const QString address = keyedSite(config);
    const QString site = QStringLiteral("http://") + address;
    const quint16 port = startService(config);
    const QStringList ticked {QStringLiteral("Idx_A"), QStringLiteral("Idx_B"), QStringLiteral("Idx_C")};
    const QString email = QStringLiteral("owner@site.example");

    const QByteArray response = Exchange(port, ClientSubmissionRequest(port, config, ticked, email, address));
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, config);
    QCOMPARE(statuses.size(), 3);
    // The second endpoint answered 200, so the three engines count as received; the earlier 429
    // does not show in the client's statuses.
    for (const QString &wire : ticked)
        QCOMPARE(statuses.value(wire), EngineStatus::Received);
    // Two requests in all for three engines: one refused with 429 and one accepted. A call per
    // engine would have raised these counts.
    QCOMPARE(first->requestCount(), 1);
    QCOMPARE(second->requestCount(), 1);

    const FakeEngine::Received call = second->received().constFirst();
    QCOMPARE(call.method, QByteArray("POST"));
    QCOMPARE(call.target, QByteArray("/indexnow"));
    const QJsonObject json = QJsonDocument::fromJson(call.body).object();
    // The key is computed again here from the secret and the host name. The host is given without
    // its port, although the submitted address has one.
    const QString key = SiteKey(config.secret, QStringLiteral("www.site.example"), config.submission.indexNowKeyLength);
    QCOMPARE(json.value(QStringLiteral("host")).toString(), QStringLiteral("www.site.example"));
    QCOMPARE(json.value(QStringLiteral("key")).toString(), key);
    // site ends in a slash, so the file name follows directly. Unlike the host field, keyLocation
    // keeps the port, because the key file has to be fetched from there.
    QCOMPARE(json.value(QStringLiteral("keyLocation")).toString(), site + key + QStringLiteral(".txt"));
    QCOMPARE(json.value(QStringLiteral("urlList")).toArray(), QJsonArray {site});
    // The page tells the owner which key file to place.
    QVERIFY(response.contains((site + key + ".txt").toUtf8()));

    // The first endpoint asked for two minutes: the next call goes straight to the second.
    const QByteArray again = Exchange(port, ClientSubmissionRequest(port, config, ticked, email, address));
    QCOMPARE(ClientStatuses(again, config).value(QStringLiteral("Idx_B")), EngineStatus::Received);
    // Still 1 after the second submission, so the service kept the hold of 120 seconds between two
    // client requests.
    QCOMPARE(first->requestCount(), 1);
    QCOMPARE(second->requestCount(), 2);
}

// A 403 is final for the call, unlike a 429: both engines become KeyInvalid and the next endpoint
// is not asked. The second half shows that a 202 is reported as KeyPending, not as Received.
void TestServiceEngines::indexNowKeyRefusalEndsTheCall()
{
    FakeEngine *first = fake(Answer(403));
    FakeEngine *second = fake(Answer(200));
    FakeEngine *pending = fake(Answer(202));
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow), Engine(QStringLiteral("Idx_B"), Channel::IndexNow)},
        {first->url(QStringLiteral("/in")), second->url(QStringLiteral("/in"))});
    const QString address = keyedSite(config);
    const QString email = QStringLiteral("owner@site.example");
    const quint16 port = startService(config);
    const QByteArray response = Exchange(
        port,
        ClientSubmissionRequest(port, config, {QStringLiteral("Idx_A"), QStringLiteral("Idx_B")}, email, address));
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, config);
    QCOMPARE(statuses.value(QStringLiteral("Idx_A")), EngineStatus::KeyInvalid);
    QCOMPARE(statuses.value(QStringLiteral("Idx_B")), EngineStatus::KeyInvalid);
    // The second endpoint would have answered 200, so a fallback would show both here and in the
    // statuses above.
    QCOMPARE(second->requestCount(), 0);

    // Ends the first service before another one is set up with the same record. The fakes of the
    // first half stay alive until cleanup().
    m_service.reset();
    ServiceConfig pendingConfig = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                                             {pending->url(QStringLiteral("/in"))});
    // A second site with its own port, since pendingConfig has not been given a site or key file
    // yet.
    const QString pendingAddress = keyedSite(pendingConfig);
    const quint16 port2 = startService(pendingConfig);
    const QByteArray reply = Exchange(
        port2, ClientSubmissionRequest(port2, pendingConfig, {QStringLiteral("Idx_A")}, email, pendingAddress));
    QCOMPARE(ClientStatuses(reply, pendingConfig).value(QStringLiteral("Idx_A")), EngineStatus::KeyPending);
}

// Two engines share a submission, one silent and one quick. The reply has to come at the
// configured cap, with the quick engine's result intact.
void TestServiceEngines::timeLimitIsHonoured()
{
    FakeEngine *silent = fake(Silent());
    FakeEngine *quick = fake(Answer(200));
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Silent"), Channel::GetTemplate, silent->url(QStringLiteral("/a?u={url}"))),
         Engine(QStringLiteral("Quick"), Channel::GetTemplate, quick->url(QStringLiteral("/a?u={url}")))});
    config.submission.maxTimeoutMs = 200;
    const quint16 port = startService(config);
    // Started before the request is built and sent, so the measured time can only be longer than
    // the wait inside the service, not shorter.
    QElapsedTimer clock;
    clock.start();
    // The client asks for 15 seconds; the configuration caps it at 200 ms.
    const QByteArray response = Exchange(
        port, ClientSubmissionRequest(port, config, {QStringLiteral("Silent"), QStringLiteral("Quick")}));
    const qint64 elapsed = clock.elapsed();
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, config);
    QCOMPARE(statuses.value(QStringLiteral("Silent")), EngineStatus::TimedOut);
    QCOMPARE(statuses.value(QStringLiteral("Quick")), EngineStatus::Received);
    // The deadline is a coarse timer, which may fire up to 5 % early, and the
    // clock counts whole milliseconds.
    QVERIFY2(elapsed >= 185, qPrintable(QString::number(elapsed)));
    // The lower bound follows from 200 ms less 5 %, which is 190, less one for rounding; 185
    // leaves a little room. The upper bound is generous for a busy machine but far below the 15
    // seconds the client asked for.
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    // QTRY_COMPARE keeps the event loop running while it waits, so the silent request may finish
    // closing after the client has its reply.
    QTRY_COMPARE(m_service->outbound().inFlight(), 0);
}

// The client sees RateLimited twice for different reasons: first the engine answers 429, then the
// service holds the request back by itself.
void TestServiceEngines::engineThat429sIsHeldBack()
{
    FakeEngine::Behaviour busy = Answer(429);
    busy.headers = {{"Retry-After", "120"}};
    FakeEngine *engine = fake(busy);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Busy"), Channel::GetTemplate, engine->url(QStringLiteral("/add?u={url}")))});
    const quint16 port = startService(config);
    for (int i = 0; i < 2; ++i) {
        const QByteArray response = Exchange(port, ClientSubmissionRequest(port, config, {QStringLiteral("Busy")}));
        QCOMPARE(ClientStatuses(response, config).value(QStringLiteral("Busy")), EngineStatus::RateLimited);
    }
    // The statuses of both rounds are equal, so this count alone tells that the second request was
    // not sent.
    QCOMPARE(engine->requestCount(), 1);
}

// The burst of one is used up by the first submission. At 0.5 requests per second the next would
// have to wait about two seconds, and its deadline comes before that.
void TestServiceEngines::pacingHoldsBackASecondRequest()
{
    FakeEngine *engine = fake(Answer(200));
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Paced"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.outbound.engineRequestsPerSecond = 0.5; // one request every two seconds
    config.outbound.engineBurst = 1;
    const quint16 port = startService(config);
    const QByteArray first = Exchange(port, ClientSubmissionRequest(port, config, {QStringLiteral("Paced")}));
    QCOMPARE(ClientStatuses(first, config).value(QStringLiteral("Paced")), EngineStatus::Received);
    const QByteArray second = Exchange(port, ClientSubmissionRequest(port, config, {QStringLiteral("Paced")}));
    QCOMPARE(ClientStatuses(second, config).value(QStringLiteral("Paced")), EngineStatus::TimedOut);
    // The engine would have answered 200 at once, so the time-out above was spent waiting for a
    // turn, not for an answer.
    QCOMPARE(engine->requestCount(), 1);
    // A request whose deadline has passed must leave the queue; otherwise it would be sent later,
    // after the client was told it timed out.
    QCOMPARE(m_service->outbound().queued(), 0);
}

// Six silent engines compete for two places. Two requests go out and keep their places until the
// deadline, while the other four wait in the queue and time out unsent.
void TestServiceEngines::outboundRequestsAreBounded()
{
    QList<EngineConfig> engines;
    for (int i = 0; i < 6; ++i) {
        FakeEngine *engine = fake(Silent());
        engines.append(Engine(QStringLiteral("Silent_%1").arg(i), Channel::GetTemplate,
                              engine->url(QStringLiteral("/a?u={url}"))));
    }
    ServiceConfig config = TestConfig(engines);
    config.outbound.maxOutboundRequests = 2;
    const quint16 port = startService(config);
    QStringList ticked;
    for (const EngineConfig &e : engines)
        ticked.append(e.wireName);
    const QByteArray response = Exchange(port, ClientSubmissionRequest(port, config, ticked));
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, config);
    QCOMPARE(statuses.size(), 6);
    // The client cannot tell the sent requests from the unsent ones, so the counts below have to.
    for (const QByteArray &status : statuses)
        QCOMPARE(status, EngineStatus::TimedOut);
    int sent = 0;
    // std::as_const keeps the range loop from detaching the Qt list, which would copy it if it
    // were shared.
    for (const FakeEngine *engine : std::as_const(m_fakes))
        sent += engine->requestCount();
    // With highestInFlight() alone, queued requests could still have gone out one after another as
    // places came free. A total of 2 rules that out.
    QCOMPARE(sent, 2);
    QCOMPARE(m_service->outbound().highestInFlight(), 2);
    QCOMPARE(m_service->outbound().inFlight(), 0);
    QCOMPARE(m_service->outbound().queued(), 0);
}

void TestServiceEngines::clientLimit()
{
    FakeEngine *engine = fake(Answer(200));
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Counted"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    config.limits.submissionsPerMinute = 2;
    const quint16 port = startService(config);
    const QByteArray request = ClientSubmissionRequest(port, config, {QStringLiteral("Counted")});
    QCOMPARE(StatusCodeOf(Exchange(port, request)), 200);
    QCOMPARE(StatusCodeOf(Exchange(port, request)), 200);
    const QByteArray limited = Exchange(port, request);
    QCOMPARE(StatusCodeOf(limited), 429);
    QVERIFY(limited.contains("\r\nRetry-After: "));
    QVERIFY(BodyOf(limited).contains("Too many submissions"));
    // The refusal is a page without engine statuses, so a client cannot take it for the result of
    // a submission.
    QVERIFY(ClientStatuses(limited, config).isEmpty());
    QCOMPARE(engine->requestCount(), 2);
    // A minute later the address may submit again.
    m_service->setClockOffsetMs(61000);
    // The clock was moved on by 61000 ms, just over a minute, so the test need not wait for real
    // time to pass.
    QCOMPARE(StatusCodeOf(Exchange(port, request)), 200);
    QCOMPARE(engine->requestCount(), 3);
}

// The last column is a phrase that must stand in the reply, so a row cannot pass by being refused
// for another reason. A %1 in an address is replaced later by the port of the fake engine, which
// is not known yet here.
void TestServiceEngines::badInputIsRefusedAndNothingSent_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("explanation");
    QTest::newRow("e-mail without @") << "owner.site.example"
                                      << "www.site.example/" << QByteArray("e-mail address is not a valid address");
    // The line break would begin a new header line if the value were ever put into a mail header,
    // so the whole value is refused and not cut at the break.
    QTest::newRow("e-mail with header") << "a@b.example\r\nBcc: c@d.example"
                                        << "www.site.example/" << QByteArray("e-mail address is not a valid address");
    // Both loopback rows point at a port where a fake really listens, so a request sent there by
    // mistake would be counted.
    QTest::newRow("address on loopback") << "owner@site.example"
                                         << "127.0.0.1:%1/" << QByteArray("public host name");
    QTest::newRow("address localhost") << "owner@site.example"
                                       << "localhost:%1/" << QByteArray("public host name");
    QTest::newRow("address empty") << "owner@site.example"
                                   << "" << QByteArray("public host name");
}

void TestServiceEngines::badInputIsRefusedAndNothingSent()
{
    QFETCH(QString, email);
    QFETCH(QString, address);
    QFETCH(QByteArray, explanation);
    FakeEngine *engine = fake(Answer(200));
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Target"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}")))});
    const quint16 port = startService(config);
    // arg() is called only for addresses with a %1, because QString prints a warning when there is
    // no place to fill.
    const QByteArray response = Exchange(
        port,
        ClientSubmissionRequest(port, config, {QStringLiteral("Target")}, email,
                                address.contains(QLatin1String("%1")) ? address.arg(engine->port()) : address));
    QCOMPARE(StatusCodeOf(response), 400);
    QVERIFY2(BodyOf(response).contains(explanation), BodyOf(response).constData());
    QVERIFY(!CutReplyHeader(response).ok);
    // Zero covers two things: the engine got no submission, and in the loopback rows nobody
    // fetched the submitted address either.
    QCOMPARE(engine->requestCount(), 0);
    // The refusal is recorded with what was given (by the record's thread).
    QTRY_COMPARE(m_log->find(QString()).size(), 1);
    // The empty search text also finds the entry whose address is empty. As init() opened a new
    // record, the one entry can only be this refusal.
    const QList<SubmissionRecord::Entry> entries = m_log->find(QString());
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.constFirst().outcome.startsWith(QLatin1String("refused: ")));
    // No engine was asked, so the entry has no results; the reason stands in the outcome after the
    // prefix.
    QVERIFY(entries.constFirst().results.isEmpty());
}

// The key page is a plain GET that derives the key from the host in the url parameter. It needs no
// submission and calls no endpoint.
void TestServiceEngines::keyPageTellsTheKey()
{
    FakeEngine *endpoint = fake(Answer(200));
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Idx"), Channel::IndexNow)},
                                            {endpoint->url(QStringLiteral("/in"))});
    const quint16 port = startService(config);
    const QByteArray response = Get(port,
                                    "/cgi-bin/quillo/quillomat.cgi?key=1&url=https%3A%2F%2Fshop.site.example%2Fx");
    QCOMPARE(StatusCodeOf(response), 200);
    const QString key = SiteKey(config.secret, QStringLiteral("shop.site.example"),
                                config.submission.indexNowKeyLength);
    QVERIFY(BodyOf(response).contains(("https://shop.site.example/" + key + ".txt").toUtf8()));
    QCOMPARE(endpoint->requestCount(), 0);
    QCOMPARE(StatusCodeOf(Get(port, "/cgi-bin/quillo/quillomat.cgi?key=1&url=http%3A%2F%2F10.0.0.1%2F")), 400);
}

void TestServiceEngines::otherPathsAndMethods()
{
    // No engine is needed, because these requests are answered from the path, query and method
    // alone.
    const ServiceConfig config = TestConfig({});
    const quint16 port = startService(config);
    QCOMPARE(StatusCodeOf(Get(port, "/elsewhere")), 404);
    // The path is known here but the query is not, hence 400; an unknown path gives 404.
    QCOMPARE(StatusCodeOf(Get(port, "/cgi-bin/quillo/quillomat.cgi?frobnicate")), 400);
    const QByteArray icon = Get(port, "/quillo/status/succ.svg");
    QCOMPARE(StatusCodeOf(icon), 200);
    QVERIFY(BodyOf(icon).startsWith("<svg"));
    QCOMPARE(StatusCodeOf(Get(port, "/quillo/status/nope.svg")), 404);
    const QByteArray post = Exchange(port,
                                     "POST /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                     "Content-Length: 0\r\n\r\n");
    // The request is complete, with a length of zero, and its path is the one that serves GET, so
    // the 405 is about the method.
    QCOMPARE(StatusCodeOf(post), 405);
}

// Follows one submission into the record with an engine that fails and one without a channel. The
// apostrophes in the address and the e-mail would end a quoted SQL string early if the values were
// pasted into the statement.
void TestServiceEngines::submissionsAreRecorded()
{
    FakeEngine *engine = fake(Answer(500));
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Broken"), Channel::GetTemplate, engine->url(QStringLiteral("/a?u={url}"))),
         Engine(QStringLiteral("Crawler"), Channel::None)});
    const quint16 port = startService(config);
    // The spy has to exist before the exchange, or a signal sent in the meantime would be missed.
    QSignalSpy recorded(m_service.get(), &SubmissionService::submissionRecorded);
    Exchange(port,
             ClientSubmissionRequest(port, config, {QStringLiteral("Broken"), QStringLiteral("Crawler")},
                                     QStringLiteral("o'brien@site.example"), QStringLiteral("www.site.example/it's")));
    // The entry may be written after the client has its reply, so the test waits for the signal
    // before it searches the record.
    QTRY_COMPARE(recorded.size(), 1);
    const QList<SubmissionRecord::Entry> entries = m_log->find(QStringLiteral("www.site.example"));
    QCOMPARE(entries.size(), 1);
    const SubmissionRecord::Entry &entry = entries.constFirst();
    QCOMPARE(entry.site, QStringLiteral("http://www.site.example/it's"));
    QCOMPARE(entry.email, QStringLiteral("o'brien@site.example"));
    QCOMPARE(entry.client, QStringLiteral("127.0.0.1"));
    QCOMPARE(entry.outcome, QStringLiteral("submitted"));
    QCOMPARE(entry.results.size(), 2);
    // The results stand in the order of the engines, here the same in the configuration and in the
    // ticked list.
    QCOMPARE(entry.results.at(0).wireName, QStringLiteral("Broken"));
    QCOMPARE(entry.results.at(0).status, EngineStatus::Failed);
    // The status the engine sent is kept beside the service's own reading of it, so 500 and Failed
    // are both found.
    QCOMPARE(entry.results.at(0).httpStatus, 500);
    QCOMPARE(entry.results.at(1).status, EngineStatus::NoChannel);
    // Both times are in UTC, so the local time zone does not matter. qAbs is needed because
    // secsTo() is negative when the entry's time is the later one.
    QVERIFY(qAbs(entry.time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

// Runs the tests with a QCoreApplication: there is an event loop for the sockets, but no display
// is needed. The .moc file is included below because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestServiceEngines)
#include "tst_service_engines.moc"
