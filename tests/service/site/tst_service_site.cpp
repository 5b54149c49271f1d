// The site reader: which redirects it follows, streamed answers and their
// bounds, the origin table of its transport shrinking back after a flood
// of names, and its own budget: stalled site reads never hold an engine
// request back. Names are answered by the lookup seam; all on loopback.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "PublicAddress.h"
#include "ServiceTestKit.h"
#include "SiteFetcher.h"
#include "SubmissionService.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Every name leads to 127.0.0.1, from the event loop.
void LoopbackNames(SiteFetcher &site)
{
    // The answer is posted with a zero timer, so `done` runs after the call that asked has
    // returned, as a real lookup would. The timer is tied to `context`: if that object is
    // destroyed first, the callback is dropped. The empty second argument means no error.
    site.setHostLookup([](const QString &, QObject *context, OutboundConnection::LookupDone done) {
        QTimer::singleShot(0, context, [done] { done({QHostAddress(QHostAddress::LocalHost)}, {}); });
    });
}

SiteFetcher::Settings Settings(const QList<int> &ports)
{
    // The loopback address counts as private, so `allowPrivate` has to be set or the reads of the
    // fake site would be turned away. The caller passes the fake's port in `ports`, as it is known
    // only once the fake listens.
    SiteFetcher::Settings settings;
    settings.allowedPorts = ports;
    settings.allowPrivate = true;
    settings.perSiteRate = 0;
    return settings;
}

} // namespace

class TestServiceSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redirectAllowed_data();
    void redirectAllowed();
    void streamedAnswers();
    void originTableShrinksBack();
    void stalledSiteReadsLeaveEnginesAlone();
};

// Each row is a pair of URLs with the verdict expected for the port list 80, 443 and 8443 that
// `redirectAllowed` passes. Column names and types must match its QFETCH lines.
void TestServiceSite::redirectAllowed_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");
    const QString site = QStringLiteral("http://www.site.example/");
    QTest::newRow("same host, path") << site << QStringLiteral("http://www.site.example/home") << true;
    QTest::newRow("host case") << site << QStringLiteral("http://WWW.SITE.EXAMPLE/") << true;
    // Port 80 written out and no port at all are the same origin for http, so the comparison must
    // use the effective port.
    QTest::newRow("default port written") << site << QStringLiteral("http://www.site.example:80/") << true;
    // The target port may differ from the one the redirect came from, as long as it is in the
    // list.
    QTest::newRow("allowed port") << site << QStringLiteral("http://www.site.example:8443/") << true;
    for (const char *port : {"22", "6379", "8080", "25", "0"})
        QTest::newRow(qPrintable(QStringLiteral("port %1").arg(QLatin1String(port))))
            << site << QStringLiteral("http://www.site.example:%1/").arg(QLatin1String(port)) << false;
    // Port 443 is in the list, so it is the change of scheme alone that makes this row false; the
    // next row holds the same for the way back.
    QTest::newRow("https from http") << site << QStringLiteral("https://www.site.example/") << false;
    QTest::newRow("http from https") << QStringLiteral("https://www.site.example/")
                                     << QStringLiteral("http://www.site.example/") << false;
    // Dropping the www makes another host: names are compared whole, not by their shared domain.
    QTest::newRow("bare twin") << site << QStringLiteral("http://site.example/") << false;
    QTest::newRow("other host") << site << QStringLiteral("http://intranet.example/") << false;
    QTest::newRow("address") << site << QStringLiteral("http://169.254.169.254/") << false;
    // Host, scheme and port all match here; the user part by itself is enough to refuse.
    QTest::newRow("user") << site << QStringLiteral("http://me@www.site.example/") << false;
    QTest::newRow("scheme") << site << QStringLiteral("file:///etc/passwd") << false;
}

void TestServiceSite::redirectAllowed()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(RedirectAllowed(QUrl(from), QUrl(to), {80, 443, 8443}), allowed);
}

void TestServiceSite::streamedAnswers()
{
    FakeEngine site;
    QVERIFY(site.listen());
    FakeEngine::Behaviour big;
    // 307200 bytes in chunks of 4000 make 76 full chunks and a last one of 3200, so the body
    // cannot arrive as one chunk.
    big.body = QByteArray(300 * 1024, 'x');
    big.chunked = true;
    big.chunkSize = 4000;
    site.setBehaviour("/big", big);
    FakeEngine::Behaviour missing;
    missing.status = 404;
    missing.body = QByteArray(100, 'n');
    site.setBehaviour("/missing", missing);
    FakeEngine::Behaviour moved;
    moved.status = 301;
    moved.headers = {{"Location", "/big"}};
    site.setBehaviour("/moved", moved);
    SiteFetcher fetcher(Settings({80, 443, site.port()}));
    QStringList log;
    fetcher.setLogSink([&log](const QString &line) { log.append(line); });
    LoopbackNames(fetcher);
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(site.port());

    // Filled by the two callbacks of one read. `answer` stays unset until the read has ended,
    // which is what the waits below poll.
    struct Result
    {
        std::optional<SiteAnswer> answer;
        qint64 streamed = 0;
        int chunks = 0;
    };
    // Starts a read and returns before it has ended. Both callbacks hold the shared result, so it
    // outlives this call and even a test function that returns early on a failed check. Passing 1
    // << 30 as `stopAfter` means the reader never stops, as no body here is that long.
    const auto stream = [&](const QString &path, qint64 maxBytes, qint64 stopAfter) {
        auto result = std::make_shared<Result>();
        SiteFetchOptions options;
        options.maxBytes = maxBytes;
        options.timeoutMs = 5000;
        options.acceptGzip = true;
        fetcher.fetchStream(
            QUrl(origin + path), options,
            [result, stopAfter](const SiteAnswer &head, const char *, qsizetype size) {
                // QCOMPARE and QVERIFY leave with a plain return, which does not fit a callback
                // that returns bool, hence the abort.
                if (head.httpStatus != 200)
                    qFatal("a body that is not 2xx reached the reader");
                result->streamed += size;
                ++result->chunks;
                // False ends the read. With a limit of 10000 and pieces of 4000 bytes the totals
                // would be 4000, 8000 and 12000, so the third piece is still counted and then the
                // read stops.
                return result->streamed < stopAfter;
            },
            [result](const SiteAnswer &answer) { result->answer = answer; });
        return result;
    };

    // Whole, through a redirect on the site: every byte comes in pieces and
    // none is kept in the answer.
    auto whole = stream(QStringLiteral("/moved"), 1 << 20, 1 << 30);
    QTRY_VERIFY(whole->answer.has_value());
    QCOMPARE(whole->answer->problem, SiteProblem::None);
    QCOMPARE(whole->answer->httpStatus, 200);
    QCOMPARE(whole->streamed, qint64(300 * 1024));
    // Only more than one piece is asked for: TCP may join or split the chunks sent, so an exact
    // count would not be stable.
    QVERIFY(whole->chunks > 1);
    QVERIFY(whole->answer->body.isEmpty());
    QCOMPARE(whole->answer->finalUrl, QUrl(origin + QStringLiteral("/big")));
    // The last request received is the one for /big, so this also shows that the gzip option is
    // carried over the redirect.
    QCOMPARE(site.received().constLast().header("Accept-Encoding"), QByteArray("gzip"));

    // Over the bound: the bytes up to it, then the read ends as too large.
    auto bounded = stream(QStringLiteral("/big"), 100 * 1024, 1 << 30);
    QTRY_VERIFY(bounded->answer.has_value());
    QCOMPARE(bounded->answer->problem, SiteProblem::TooLarge);
    // The bound of 102400 falls inside a chunk, as 25 chunks make 100000 bytes. The exact total
    // shows that data crossing the bound is cut there, neither dropped nor passed on whole.
    QCOMPARE(bounded->streamed, qint64(100 * 1024));

    // The reader stops: the read ends at once, marked so.
    auto stopped = stream(QStringLiteral("/big"), 1 << 20, 10000);
    QTRY_VERIFY(stopped->answer.has_value());
    QVERIFY(stopped->answer->stopped);
    // An upper limit only, since the piece that reaches 10000 may carry the total past it.
    QVERIFY(stopped->streamed < 300 * 1024);

    // Not 2xx: the status, and nothing streamed.
    auto missingRead = stream(QStringLiteral("/missing"), 1 << 20, 1 << 30);
    QTRY_VERIFY(missingRead->answer.has_value());
    // An HTTP error status is still an answer, so `problem` stays None and callers have to look at
    // `httpStatus` as well.
    QCOMPARE(missingRead->answer->problem, SiteProblem::None);
    QCOMPARE(missingRead->answer->httpStatus, 404);
    QCOMPARE(missingRead->streamed, qint64(0));

    // A port the site may not use is never connected to.
    const int before = site.connectionCount();
    std::optional<SiteAnswer> refused;
    fetcher.fetch(QUrl(QStringLiteral("http://www.site.example:6379/")), {},
                  [&refused](const SiteAnswer &answer) { refused = answer; });
    QTRY_VERIFY(refused.has_value());
    QCOMPARE(refused->problem, SiteProblem::OffSite);
    QCOMPARE(site.connectionCount(), before);
    QVERIFY(log.constLast().contains(QLatin1String(":6379/")));
    // Reads that ended whole, too large, stopped, with 404 or refused must all have left the
    // count.
    QCOMPARE(fetcher.reads(), 0);
}

void TestServiceSite::originTableShrinksBack()
{
    // Ten thousand submissions naming fresh names that all fail: the table
    // of origins grows while they run and shrinks back once they are over.
    SiteFetcher::Settings settings;
    settings.perSiteRate = 5;
    settings.perSiteBurst = 5;
    SiteFetcher fetcher(settings);
    fetcher.setLogSink([](const QString &) {});
    // An empty address list with an error text is a failed lookup. It is answered from the event
    // loop, so no fetch can end inside the loop that starts them.
    fetcher.setHostLookup([](const QString &, QObject *context, OutboundConnection::LookupDone done) {
        QTimer::singleShot(0, context, [done] { done({}, QStringLiteral("Host not found")); });
    });
    int answered = 0;
    int refused = 0;
    int highest = 0;
    for (int i = 0; i < 10000; ++i) {
        fetcher.fetch(QUrl(QStringLiteral("http://h%1.flood.example/").arg(i)), {}, [&](const SiteAnswer &answer) {
            ++answered;
            refused += answer.problem == SiteProblem::Refused ? 1 : 0;
            highest = qMax(highest, fetcher.client().origins());
        });
    }
    // No event has been handled since the first fetch, so the table is sampled here before any
    // lookup has been answered.
    highest = qMax(highest, fetcher.client().origins());
    QTRY_COMPARE_WITH_TIMEOUT(answered, 10000, 60000);
    QCOMPARE(refused, 10000);
    // Without this lower limit the check for zero below would also pass on a table that had never
    // grown.
    QVERIFY2(highest >= 1000, qPrintable(QString::number(highest)));
    QTRY_COMPARE_WITH_TIMEOUT(fetcher.client().origins(), 0, 5000);
    QCOMPARE(fetcher.client().openConnections(), 0);
    QCOMPARE(fetcher.reads(), 0);
}

void TestServiceSite::stalledSiteReadsLeaveEnginesAlone()
{
    // Two hundred submissions of sites that take every connection and never
    // answer, on a service whose engines may have only fifty requests in
    // flight; then one submission to a GET engine. Its request goes out
    // while every site read is still waiting.
    QTcpServer stalled;
    QVERIFY(stalled.listen(QHostAddress::LocalHost, 0));
    // The sockets are kept but never read, answered or closed, so each site read stays pending.
    // They remain children of the server, which deletes them.
    QList<QTcpSocket *> held;
    connect(&stalled, &QTcpServer::newConnection, this, [&] {
        // One signal may stand for several pending connections, so the queue is emptied each time.
        while (QTcpSocket *socket = stalled.nextPendingConnection())
            held.append(socket);
    });
    FakeEngine hub;
    FakeEngine get;
    QVERIFY(hub.listen());
    QVERIFY(get.listen());
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Hub_A"), Channel::WebSub, hub.url(QStringLiteral("/hub"))),
         Engine(QStringLiteral("Get_engine"), Channel::GetTemplate, get.url(QStringLiteral("/a?u={url}")))});
    config.site.allowPrivateSites = true;
    config.submission.maxTimeoutMs = 8000;
    // Well below the 200 site reads: if those drew on this budget, nothing would be left for the
    // engine request.
    config.outbound.maxOutboundRequests = 50;
    config.http.maxConnections = 1000;
    config.http.maxConnectionsPerClient = 1000;
    config.site.sitePorts.append(stalled.serverPort());
    SubmissionService service(config, nullptr);
    service.setLogSink([](const QByteArray &) {});
    service.siteFetcher().setLogSink([](const QString &) {});
    LoopbackNames(service.siteFetcher());
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);

    QList<QTcpSocket *> clients;
    for (int i = 0; i < 200; ++i) {
        auto *client = new QTcpSocket(this);
        client->connectToHost(QHostAddress::LocalHost, port);
        const QString site = QStringLiteral("site%1.example:%2/").arg(i).arg(stalled.serverPort());
        // Written before the connection is up: QTcpSocket buffers the bytes and sends them once
        // connected.
        client->write(ClientSubmissionRequest(port, config, {QStringLiteral("Hub_A")},
                                              QStringLiteral("owner@site.example"), site));
        clients.append(client);
    }
    QTRY_COMPARE_WITH_TIMEOUT(service.siteFetcher().reads(), 200, 10000);
    // All 200 reads count as started, but only `maxInFlight` of them hold a connection; the others
    // queue behind those. The engines' own transport must show nothing in flight.
    QTRY_COMPARE_WITH_TIMEOUT(int(held.size()), service.siteFetcher().settings().maxInFlight, 5000);
    QCOMPARE(service.siteFetcher().client().inFlight(), service.siteFetcher().settings().maxInFlight);
    QCOMPARE(service.outbound().inFlight(), 0);

    QTcpSocket engineClient;
    QByteArray reply;
    connect(&engineClient, &QTcpSocket::readyRead, this, [&] { reply += engineClient.readAll(); });
    engineClient.connectToHost(QHostAddress::LocalHost, port);
    engineClient.write(ClientSubmissionRequest(port, config, {QStringLiteral("Get_engine")}));
    QTRY_COMPARE_WITH_TIMEOUT(get.requestCount(), 1, 5000);
    // Sent while all two hundred site reads still wait.
    QCOMPARE(service.siteFetcher().reads(), 200);
    QCOMPARE(int(held.size()), service.siteFetcher().settings().maxInFlight);
    // The reply is complete when the page's end tag has come or the service has closed the
    // connection, whichever is first.
    QTRY_VERIFY_WITH_TIMEOUT(reply.contains("</html>") || engineClient.state() != QAbstractSocket::ConnectedState,
                             5000);
    QCOMPARE(ClientStatuses(reply, config).value(QStringLiteral("Get_engine")), EngineStatus::Received);
    // The hub's submissions are still waiting for their site reads, so nothing may have been sent
    // to it.
    QCOMPARE(hub.requestCount(), 0);
    // Their parent is the test object, which outlives this function, so they are deleted here
    // rather than left connected.
    qDeleteAll(clients);
}

// Sockets and timers need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestServiceSite)
#include "tst_service_site.moc"
