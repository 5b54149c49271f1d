// What a site costs the service and what the service costs a site, against a
// site server of the test's own on loopback (answers with or without
// validators, 304s, bodies that trickle, counts of what it served), with a
// probe submission from another network beside each attack that must keep
// succeeding within a second: a dry run of a third party's site twice within
// a minute (304s; without validators the site's hourly bytes), the bytes of
// one reading, a slow site, and 45 slow sites of one client network.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SubmissionService.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// A site that answers each path with a body, with an ETag when asked to (and
// a 304 to a request naming it), or trickles its answer a few bytes at a
// time. Every answer closes its connection.
class TestSite : public QTcpServer
{
public:
    struct Page
    {
        QByteArray body;
        QByteArray contentType = "application/xml";
        bool etag = false;
        int trickleBytes = 0; // per 100 ms; 0 = all at once
    };

    TestSite() { connect(this, &QTcpServer::newConnection, this, &TestSite::accept); }
    void setPage(const QByteArray &path, const Page &page) { m_pages.insert(path, page); }
    // The answer to every other path (else a 404).
    void setOtherPages(const Page &page)
    {
        m_other = page;
        m_pages.insert("*", page);
    }

    qint64 bodyBytes = 0; // body bytes written
    int requests = 0;
    int notModified = 0; // 304s answered
    int openNow = 0;     // connections open at this moment
    int mostOpen = 0;

private:
    void accept()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++openNow;
            mostOpen = qMax(mostOpen, openNow);
            auto *buffer = new QByteArray;
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                --openNow;
                delete buffer;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->contains("\r\n\r\n") && !buffer->isEmpty() && !buffer->startsWith("done")) {
                    answer(socket, *buffer);
                    *buffer = "done";
                }
            });
        }
    }

    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        ++requests;
        const QByteArray path = head.split(' ').value(1);
        auto found = m_pages.constFind(path);
        if (found == m_pages.cend() && !m_other.body.isEmpty())
            found = m_pages.constFind("*");
        if (found == m_pages.cend()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const Page page = found.value();
        const QByteArray tag = '"' + QByteArray::number(qHash(page.body), 16) + '"';
        if (page.etag && head.contains("If-None-Match: " + tag + "\r\n")) {
            ++notModified;
            socket->write("HTTP/1.1 304 Not Modified\r\nETag: " + tag + "\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + page.contentType
                      + "\r\nContent-Length: " + QByteArray::number(page.body.size()) + "\r\n"
                      + (page.etag ? "ETag: " + tag + "\r\n" : "") + "Connection: close\r\n\r\n");
        if (page.trickleBytes <= 0) {
            bodyBytes += page.body.size();
            socket->write(page.body);
            socket->disconnectFromHost();
            return;
        }
        auto *timer = new QTimer(socket);
        auto at = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, page, timer, at] {
            const QByteArray part = page.body.mid(*at, page.trickleBytes);
            *at += part.size();
            bodyBytes += part.size();
            socket->write(part);
            if (*at >= page.body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(100);
    }

    QHash<QByteArray, Page> m_pages;
    Page m_other;
};

SitePagesInfo PagesOf(const QByteArray &response)
{
    return ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
}

} // namespace

class TestServiceSiteTraffic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void attack_data();
    void attack();
    void ownedPace_data();
    void ownedPace();
    void robotsOnShortLimits();

private:
    // The submission request of a site from a client (X-Forwarded-For).
    QByteArray request(const QString &site, const QStringList &engines, const QByteArray &client, bool dryRun) const;
    // Starts a submission and leaves it running; its reply lands in m_replies.
    void startSubmission(const QByteArray &requestText);
    // One probe: another network's submission of another site to a GET
    // engine and a WebSub hub (which reads the probe site's home page).
    qint64 probe();

    std::unique_ptr<TestSite> m_site;
    std::unique_ptr<FakeEngine> m_probeSite;
    std::unique_ptr<FakeEngine> m_engines;
    std::unique_ptr<SubmissionService> m_service;
    ServiceConfig m_config;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
    QList<QByteArray> m_replies;
};

void TestServiceSiteTraffic::init()
{
    m_site = std::make_unique<TestSite>();
    QVERIFY(m_site->listen(QHostAddress::LocalHost, 0));
    m_probeSite = std::make_unique<FakeEngine>();
    m_engines = std::make_unique<FakeEngine>();
    QVERIFY(m_probeSite->listen());
    QVERIFY(m_engines->listen());
    m_probeSite->setBehaviour("/",
                              Document("<html><head><link rel=\"alternate\" type=\"application/rss+xml\" "
                                       "href=\"/feed.xml\"></head></html>",
                                       "text/html"));
    FakeEngine::Behaviour ok;
    ok.status = 200;
    m_engines->setBehaviour(ok);
    m_config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow),
         Engine(QStringLiteral("Probe_Get"), Channel::GetTemplate, m_engines->url(QStringLiteral("/get?u={url}"))),
         Engine(QStringLiteral("Probe_Hub"), Channel::WebSub, m_engines->url(QStringLiteral("/hub")))},
        {m_engines->url(QStringLiteral("/indexnow"))});
    m_config.submission.maxTimeoutMs = 4000;
    m_config.http.maxConnectionsPerClient = 1000;
    m_config.http.maxConnections = 2000;
    AddressRange local;
    QVERIFY(ParseAddressRange(QStringLiteral("127.0.0.1"), &local));
    m_config.http.trustedProxies = {local};
    UseLoopbackSite(m_config, m_site->serverPort());
    m_config.site.siteHosts.insert(QStringLiteral("www.probe.example"), QHostAddress(QHostAddress::LocalHost));
    m_config.site.sitePorts.append(m_probeSite->port());
}

void TestServiceSiteTraffic::cleanup()
{
    m_clients.clear();
    m_replies.clear();
    m_service.reset();
    m_site.reset();
    m_probeSite.reset();
    m_engines.reset();
}

QByteArray TestServiceSiteTraffic::request(const QString &site, const QStringList &engines, const QByteArray &client,
                                           bool dryRun) const
{
    QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=4&email=owner@site.example&url="
        + QUrl::toPercentEncoding(site) + (dryRun ? "&dryrun=1" : "");
    for (const QString &engine : engines)
        target += '&' + engine.toLatin1() + "=1";
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + client
        + "\r\nConnection: close\r\n\r\n";
}

void TestServiceSiteTraffic::startSubmission(const QByteArray &requestText)
{
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket *raw = socket.get();
    const qsizetype slot = m_replies.size();
    m_replies.append(QByteArray());
    connect(raw, &QTcpSocket::readyRead, raw, [this, raw, slot] { m_replies[slot] += raw->readAll(); });
    raw->connectToHost(QHostAddress::LocalHost, m_port);
    raw->write(requestText);
    m_clients.push_back(std::move(socket));
}

qint64 TestServiceSiteTraffic::probe()
{
    QElapsedTimer clock;
    clock.start();
    const qsizetype before = m_engines->requestCount();
    const QByteArray reply = Exchange(m_port,
                                      request(QStringLiteral("http://www.probe.example:%1/").arg(m_probeSite->port()),
                                              {QStringLiteral("Probe_Get"), QStringLiteral("Probe_Hub")},
                                              "203.0.113.77", false),
                                      5000);
    const qint64 ms = clock.elapsed();
    const QMap<QString, QByteArray> statuses = ClientStatuses(reply, m_config);
    // Both engines were asked (the hub with the feed the probe site's home page names).
    if (m_engines->requestCount() != before + 2 || statuses.value(QStringLiteral("Probe_Get")) != EngineStatus::Received
        || statuses.value(QStringLiteral("Probe_Hub")) != EngineStatus::Received)
        return 100000 + ms; // failed: counts as far too slow
    return ms;
}

void TestServiceSiteTraffic::attack_data()
{
    QTest::addColumn<QString>("attack");
    QTest::newRow("a dry run twice within a minute, validators: 304s") << "dry run, etag";
    QTest::newRow("a dry run twice within a minute, no validators: the site's hourly bytes") << "dry run, hour";
    QTest::newRow("the bytes of one reading") << "reading bytes";
    QTest::newRow("a slow site") << "slow site";
    QTest::newRow("45 slow sites of one network") << "45 slow sites";
}

void TestServiceSiteTraffic::attack()
{
    QFETCH(QString, attack);
    // A sitemap of 4,000 pages (about 300 kB) named by robots.txt.
    QList<QPair<QString, QString>> entries;
    const QString origin = LoopbackSiteOrigin(m_site->serverPort());
    for (int i = 0; i < 4000; ++i)
        entries.append({origin + QStringLiteral("/articles/a-long-page-name-%1.html").arg(i), QString()});
    TestSite::Page sitemap;
    sitemap.body = UrlSetXml(entries);
    TestSite::Page robots;
    robots.body = "User-agent: *\nSitemap: " + origin.toUtf8() + "/sitemap.xml\n";
    robots.contentType = "text/plain";
    const qint64 siteBytes = sitemap.body.size() + robots.body.size();
    const bool validators = attack == QLatin1String("dry run, etag");
    sitemap.etag = robots.etag = validators;
    if (attack == QLatin1String("dry run, hour"))
        m_config.site.siteBytesPerSiteHour = int(siteBytes * 3 / 2);
    if (attack == QLatin1String("reading bytes"))
        m_config.site.siteBytesPerReading = int(sitemap.body.size() / 3);
    const bool slow = attack.contains(QLatin1String("slow"));
    if (slow) {
        // robots.txt and the key file trickle at 30 bytes a second.
        robots.trickleBytes = 3;
        robots.body = robots.body.repeated(20);
        // So do the key file and every other page of the slow sites.
        TestSite::Page other;
        other.body = QByteArray(200, 'k');
        other.trickleBytes = 3;
        m_site->setOtherPages(other);
    }
    m_site->setPage("/robots.txt", robots);
    m_site->setPage("/sitemap.xml", sitemap);
    const bool many = attack == QLatin1String("45 slow sites");
    if (attack == QLatin1String("slow site")) {
        m_config.site.siteReadMinBytesPerSecond = 1024;
        m_config.site.siteReadMinRateAfterMs = 1000;
    }
    if (many) {
        // 45 sites of one client network: at most a quarter of the places.
        m_config.site.maxSiteReads = 64;
        m_config.site.siteReadsSharePerNetwork = 25;
        for (int i = 0; i < 45; ++i)
            m_config.site.siteHosts.insert(QStringLiteral("slow%1.example").arg(i),
                                           QHostAddress(QHostAddress::LocalHost));
    }
    m_service = std::make_unique<SubmissionService>(m_config, nullptr);
    m_service->setLogSink([](const QByteArray &) {});
    m_service->siteFetcher().setLogSink([](const QString &) {});
    QString error;
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));

    const QString site = LoopbackSiteAddress(m_site->serverPort());
    const QStringList idx {QStringLiteral("Idx_A")};
    const int submissions = many ? 45 : attack.startsWith(QLatin1String("dry run")) ? 2 : 1;
    QElapsedTimer clock;
    clock.start();
    qint64 worst = 0;
    int probes = 0;
    for (int i = 0; i < submissions; ++i) {
        const QString name = many ? QStringLiteral("http://slow%1.example:%2/").arg(i).arg(m_site->serverPort()) : site;
        startSubmission(request(name, idx, "198.51.100." + QByteArray::number(1 + i), !many && !slow));
        if (attack.startsWith(QLatin1String("dry run"))) {
            // One after the other, the second within the same minute; probes meanwhile.
            while (!m_replies.constLast().contains("</html>") && clock.elapsed() < 10000) {
                worst = qMax(worst, probe());
                ++probes;
            }
            QVERIFY(m_replies.constLast().contains("</html>"));
        }
    }
    if (many) {
        // Every slow site's reads have started or wait; the network holds its share only.
        QTRY_VERIFY_WITH_TIMEOUT(m_site->openNow >= 16, 5000);
    }
    // Probes from another network while the attack runs, each within a second.
    auto running = [this] {
        for (const QByteArray &reply : std::as_const(m_replies))
            if (!reply.contains("</html>"))
                return true;
        return false;
    };
    do {
        worst = qMax(worst, probe());
        ++probes;
        QTest::qWait(50); // the probes' pace, not a wait for an outcome
        if (many)
            QVERIFY2(m_site->openNow <= 16, qPrintable(QString::number(m_site->openNow)));
    } while (running() && clock.elapsed() < 15000);
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("worst probe %1 ms of %2").arg(worst).arg(probes)));
    QTRY_VERIFY_WITH_TIMEOUT(!running(), 15000);
    const SiteFetcher::Traffic &traffic = m_service->siteFetcher().traffic();

    if (attack == QLatin1String("dry run, etag")) {
        // The second reading cost the site two 304s and no body byte, and
        // still yields every page.
        QCOMPARE(m_site->notModified, 2);
        QCOMPARE(m_site->bodyBytes, siteBytes);
        QCOMPARE(traffic.notModified, 2);
        QCOMPARE(PagesOf(m_replies.at(1)).due, PagesOf(m_replies.at(0)).due);
        QCOMPARE(PagesOf(m_replies.at(1)).found, 4000);
    } else if (attack == QLatin1String("dry run, hour")) {
        // The second reading stops where the site's hour is spent (what the
        // site had written into the connection before the close is not
        // counted: the service took no more).
        QVERIFY2(traffic.bodyBytes <= m_config.site.siteBytesPerSiteHour + 64 * 1024,
                 qPrintable(QString::number(traffic.bodyBytes)));
        QVERIFY(traffic.overBudget >= 1);
        QCOMPARE(PagesOf(m_replies.at(0)).found, 4000);
        QVERIFY(PagesOf(m_replies.at(1)).found < 4000);
    } else if (attack == QLatin1String("reading bytes")) {
        QVERIFY(traffic.bodyBytes <= m_config.site.siteBytesPerReading + 64 * 1024);
        QVERIFY(traffic.overBudget >= 1);
        const SitePagesInfo pages = PagesOf(m_replies.at(0));
        QVERIFY(pages.found < 4000);
        QVERIFY2(pages.problemFiles.join(QLatin1Char('\n')).contains(QLatin1String("the rest not read")),
                 qPrintable(pages.problemFiles.join(QLatin1Char('\n'))));
    } else if (attack == QLatin1String("slow site")) {
        // Both trickling reads were dropped after a second, not at the time limit.
        QCOMPARE(traffic.tooSlow, 2);
    } else {
        QVERIFY(m_site->mostOpen <= 16);
        QVERIFY(traffic.waitedForNetwork > 0);
    }
    qInfo("%s: worst probe %lld ms of %d; the site served %lld body bytes in %d requests (%d 304s)", qPrintable(attack),
          worst, probes, m_site->bodyBytes, m_site->requests, m_site->notModified);
}

void TestServiceSiteTraffic::ownedPace_data()
{
    QTest::addColumn<bool>("owned");
    QTest::newRow("a site read at the pace of every site") << false;
    QTest::newRow("a site whose owner placed the key") << true;
}

// Twenty reads of one site at 2 a second after a burst of one: nine seconds
// at the pace of every site, one at the owner's 20 a second. Within 1.5 s
// the owned site has had them all, the other three at most.
void TestServiceSiteTraffic::ownedPace()
{
    QFETCH(bool, owned);
    FakeEngine site;
    QVERIFY(site.listen());
    site.setBehaviour(Document("x", "text/plain"));
    SiteFetcher::Settings settings;
    settings.allowedPorts = {site.port()};
    settings.allowPrivate = true;
    settings.fixedHosts.insert(QStringLiteral("www.site.example"), QHostAddress(QHostAddress::LocalHost));
    settings.perSiteRate = 2;
    settings.perSiteBurst = 1;
    settings.ownedRate = 20;
    SiteFetcher fetcher(settings);
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(site.port());
    if (owned)
        fetcher.raisePace(origin, 60000);
    int answered = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        SiteFetchOptions options;
        options.timeoutMs = 20000;
        fetcher.fetch(QUrl(origin + QStringLiteral("/p%1").arg(i)), options,
                      [&answered](const SiteAnswer &answer) { answered += answer.httpStatus == 200 ? 1 : 0; });
    }
    if (owned) {
        QTRY_COMPARE_WITH_TIMEOUT(answered, 20, 1500);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1500, 3000);
        QVERIFY2(answered <= 4, qPrintable(QString::number(answered)));
    }
}

// robots.txt has a time and a size limit of its own, shorter than the
// reading's: a site that trickles it or serves a large one gives up its
// read within the limit.
void TestServiceSiteTraffic::robotsOnShortLimits()
{
    TestSite::Page slow;
    slow.body = QByteArray(600, 'r');
    slow.trickleBytes = 10;
    slow.contentType = "text/plain";
    m_site->setPage("/robots.txt", slow);
    TestSite::Page large;
    large.body = QByteArray(700 * 1024, 'r');
    large.contentType = "text/plain";
    m_site->setPage("/big/robots.txt", large);
    SiteFetcher::Settings settings;
    settings.allowedPorts = {m_site->serverPort()};
    settings.allowPrivate = true;
    settings.fixedHosts.insert(QStringLiteral("www.site.example"), QHostAddress(QHostAddress::LocalHost));
    settings.perSiteRate = 0;
    settings.minBytesPerSecond = 0;
    settings.robotsTimeoutMs = 500;
    settings.robotsMaxBytes = 512 * 1024;
    SiteFetcher fetcher(settings);
    fetcher.setLogSink([](const QString &) {});
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(m_site->serverPort());
    std::optional<SiteAnswer> slowAnswer;
    SiteFetchOptions options;
    options.timeoutMs = 10000;
    options.maxBytes = 4 * 1024 * 1024;
    QElapsedTimer clock;
    clock.start();
    fetcher.fetch(QUrl(origin + QStringLiteral("/robots.txt")), options,
                  [&slowAnswer](const SiteAnswer &answer) { slowAnswer = answer; });
    QTRY_VERIFY_WITH_TIMEOUT(slowAnswer.has_value(), 5000);
    QCOMPARE(slowAnswer->problem, SiteProblem::TimedOut);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // A robots.txt path elsewhere than the root is no robots.txt: the read's own limits hold.
    std::optional<SiteAnswer> largeAnswer;
    fetcher.fetch(QUrl(origin + QStringLiteral("/big/robots.txt")), options,
                  [&largeAnswer](const SiteAnswer &answer) { largeAnswer = answer; });
    QTRY_VERIFY_WITH_TIMEOUT(largeAnswer.has_value(), 5000);
    QCOMPARE(largeAnswer->problem, SiteProblem::None);
    QCOMPARE(largeAnswer->body.size(), 700 * 1024);
    m_site->setPage("/robots.txt", large);
    std::optional<SiteAnswer> rootAnswer;
    fetcher.fetch(QUrl(origin + QStringLiteral("/robots.txt")), options,
                  [&rootAnswer](const SiteAnswer &answer) { rootAnswer = answer; });
    QTRY_VERIFY_WITH_TIMEOUT(rootAnswer.has_value(), 5000);
    QCOMPARE(rootAnswer->problem, SiteProblem::TooLarge);
    QVERIFY(rootAnswer->body.size() <= 512 * 1024);
}

QTEST_GUILESS_MAIN(TestServiceSiteTraffic)
#include "tst_service_site_traffic.moc"
