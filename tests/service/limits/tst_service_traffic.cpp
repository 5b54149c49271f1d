// The traffic the service makes: how many page addresses it sends to
// IndexNow per submission, per site a day, per client network a day and for
// the whole service an hour. A site on loopback lists more pages than a cap
// lets go; the test crosses each cap, sees what was POSTed, that the engines
// read "rate" with when the rest go, and that the rest go once the window
// has moved on. The counts kept in Redis hold across two instances.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "Pages.h"
#include "RedisLimits.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"
#include "SiteFetcher.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"
#include "TrafficCaps.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 Day = 86400;

QString W3cTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

SitePagesInfo PagesOf(const QByteArray &response)
{
    return ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
}

QStringList PostedUrls(const FakeEngine &endpoint)
{
    QStringList urls;
    for (const FakeEngine::Received &request : endpoint.received())
        urls += UrlListOf(request);
    return urls;
}

// The start of the next UTC day or hour after now, offset by the test's clock.
QDateTime NextWindow(qint64 windowSeconds, qint64 offsetSeconds)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch() + offsetSeconds;
    return QDateTime::fromSecsSinceEpoch((now / windowSeconds + 1) * windowSeconds - offsetSeconds, Qt::UTC);
}

// Limits that pace the engines and never have a turn for them within the
// time limit, as a busy shared pace in Redis answers.
class NoTurnLimits : public LocalLimits
{
public:
    NoTurnLimits()
        : LocalLimits(0)
    {
    }
    void admit(const QString &client, const QStringList &origins, qint64 maxWaitMs, AdmitCallback done) override
    {
        LocalLimits::admit(client, origins, maxWaitMs, [done](const Admission &given) {
            Admission admission = given;
            for (qint64 &delay : admission.delaysMs)
                delay = NoRoom;
            done(admission);
        });
    }
    bool pacesEngines() const override { return true; }
};

} // namespace

class TestServiceTraffic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void capCrossed_data();
    void capCrossed();
    void sharedAcrossInstances();
    void timeRanOutBeforeAnythingWent();
    void settingsFromTheConfiguration();
    void networkKeys_data();
    void networkKeys();

private:
    void configure();
    SubmissionService *startService(SharedLimits *limits = nullptr);
    // A submission of the loopback site to Idx_A from the given client (an
    // X-Forwarded-For the service trusts from 127.0.0.1).
    QByteArray submit(SubmissionService &service, const QByteArray &client, const QByteArray &extra = {});
    QString page(int i) const { return LoopbackSiteOrigin(m_site->port()) + QStringLiteral("/p/%1.html").arg(i); }

    std::unique_ptr<FakeEngine> m_site;
    std::unique_ptr<FakeEngine> m_indexNow;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SubmissionRecord>> m_logs;
    std::vector<std::unique_ptr<SubmissionService>> m_services;
    QHash<SubmissionService *, quint16> m_ports;
    qint64 m_worstProbeMs = 0; // the slowest probe beside a submission
    ServiceConfig m_config;
};

void TestServiceTraffic::init()
{
    m_site = std::make_unique<FakeEngine>();
    m_indexNow = std::make_unique<FakeEngine>();
    QVERIFY(m_site->listen());
    QVERIFY(m_indexNow->listen());
    FakeEngine::Behaviour ok;
    ok.status = 200;
    m_indexNow->setBehaviour(ok);
    // Thirty pages changed yesterday: with the site's address, 31 due.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<QPair<QString, QString>> pages;
    for (int i = 0; i < 30; ++i)
        pages.append({page(i), W3cTime(now - Day)});
    m_site->setBehaviour("/sitemap.xml", Document(UrlSetXml(pages)));
    configure();
}

void TestServiceTraffic::cleanup()
{
    m_services.clear();
    m_logs.clear();
    m_ports.clear();
    m_worstProbeMs = 0;
    m_site.reset();
    m_indexNow.reset();
}

void TestServiceTraffic::configure()
{
    m_config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow),
         Engine(QStringLiteral("Probe_Get"), Channel::GetTemplate, m_indexNow->url(QStringLiteral("/get?u={url}")))},
        {m_indexNow->url(QStringLiteral("/indexnow"))});
    m_config.submission.maxTimeoutMs = 10000;
    m_config.limits.submissionsPerMinute = 0;
    AddressRange local;
    QVERIFY(ParseAddressRange(QStringLiteral("127.0.0.1"), &local));
    m_config.http.trustedProxies = {local};
    UseLoopbackSite(m_config, m_site->port());
    ServeKeyFile(*m_site, m_config);
}

SubmissionService *TestServiceTraffic::startService(SharedLimits *limits)
{
    // Each instance its own record, so that what one took is due again for the other.
    auto log = std::make_unique<SubmissionRecord>();
    QString error;
    static int records = 0;
    if (!log->open(m_dir.filePath(QStringLiteral("record-%1.db").arg(++records)), &error))
        qFatal("the record cannot be opened: %s", qPrintable(error));
    auto service = std::make_unique<SubmissionService>(m_config, log.get(), limits);
    m_logs.push_back(std::move(log));
    service->setLogSink([](const QByteArray &) {});
    m_services.push_back(std::move(service));
    return m_services.back().get();
}

QByteArray TestServiceTraffic::submit(SubmissionService &service, const QByteArray &client, const QByteArray &extra)
{
    QString error;
    quint16 port = m_ports.value(&service);
    if (!port) {
        port = service.listenOn(QHostAddress::LocalHost, 0, &error);
        m_ports.insert(&service, port);
    }
    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=10&email=owner@site.example&Idx_A=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port())) + extra;
    QSignalSpy stored(&service, &SubmissionService::sitePagesStored);
    const qsizetype before = PostedUrls(*m_indexNow).size();
    // Sent, and while it runs a probe from another network: a submission to
    // a GET engine, answered within a second.
    QTcpSocket socket;
    QByteArray response;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { response += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + client
                 + "\r\nConnection: close\r\n\r\n");
    do {
        QElapsedTimer clock;
        clock.start();
        const QByteArray probe = Exchange(
            port,
            "GET /cgi-bin/quillo/quillomat.cgi?submit&timeout=5&email=probe@site.example&Probe_Get=1&url="
                + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port()))
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.50\r\nConnection: close\r\n\r\n",
            5000);
        const bool ok = ClientStatuses(probe, m_config).value(QStringLiteral("Probe_Get")) == EngineStatus::Received;
        m_worstProbeMs = qMax(m_worstProbeMs, ok ? clock.elapsed() : 100000);
        // Until the submission's connection closes (a new probe every 50 ms meanwhile).
    } while (closed.isEmpty() && socket.state() != QAbstractSocket::UnconnectedState && !closed.wait(50));
    if (closed.isEmpty() && socket.state() != QAbstractSocket::UnconnectedState)
        closed.wait(20000);
    response += socket.readAll();
    // What IndexNow took is in the record before the next submission reads it.
    if (PostedUrls(*m_indexNow).size() > before && stored.isEmpty())
        stored.wait(2000);
    return response;
}

void TestServiceTraffic::capCrossed_data()
{
    QTest::addColumn<QString>("cap");
    QTest::addColumn<QByteArray>("secondClient"); // who submits the second time
    QTest::addColumn<int>("secondPosted");        // addresses the second submission (same window) sends
    QTest::addColumn<qint64>("window");           // seconds after which the rest go (0: the next submission)
    QTest::addColumn<QString>("words");           // in the engines' answer

    QTest::newRow("per submission") << "submission" << QByteArray("198.51.100.7") << 10 << qint64(0)
                                    << "one submission sends at most 10 addresses";
    QTest::newRow("per site a day") << "site" << QByteArray("203.0.113.9") << 0 << Day
                                    << "the service sends at most 25 addresses of one site a day";
    QTest::newRow("per network a day, the same /24")
        << "network" << QByteArray("198.51.100.200") << 0 << Day
        << "the service sends at most 25 addresses a day for the clients of one network";
    QTest::newRow("per service an hour") << "service" << QByteArray("203.0.113.9") << 0 << qint64(3600)
                                         << "the service sends at most 25 addresses an hour for all sites";
}

// The first submission sends what the cap lets go; the engines read "rate"
// and the page says how many wait and when they go. Within the same window
// nothing more goes (the per-submission cap: the next ten); after it the
// rest go, and what went once does not go again.
void TestServiceTraffic::capCrossed()
{
    QFETCH(QString, cap);
    QFETCH(QByteArray, secondClient);
    QFETCH(int, secondPosted);
    QFETCH(qint64, window);
    QFETCH(QString, words);
    m_config.submission.indexNowUrlsPerSubmission = cap == QLatin1String("submission") ? 10 : 0;
    m_config.submission.indexNowUrlsPerSiteDay = cap == QLatin1String("site") ? 25 : 0;
    m_config.submission.indexNowUrlsPerNetworkDay = cap == QLatin1String("network") ? 25 : 0;
    m_config.submission.indexNowUrlsPerHour = cap == QLatin1String("service") ? 25 : 0;
    SubmissionService &service = *startService();
    const int first = cap == QLatin1String("submission") ? 10 : 25;

    const QByteArray one = submit(service, "198.51.100.7");
    QCOMPARE(ClientStatuses(one, m_config).value(QStringLiteral("Idx_A")), EngineStatus::RateLimited);
    QCOMPARE(PostedUrls(*m_indexNow).size(), first);
    QVERIFY2(BodyOf(one).contains(words.toUtf8()), BodyOf(one).constData());
    SitePagesInfo pages = PagesOf(one);
    QCOMPARE(pages.due, 31);
    QCOMPARE(pages.sent, first);
    QCOMPARE(pages.waiting, 31 - first);
    if (window > 0) {
        // "the day they go": the start of the next window, on the page and in its markers.
        const QDateTime from = NextWindow(window, 0);
        QVERIFY2(BodyOf(one).contains(UtcText(from).toUtf8()), qPrintable(UtcText(from)));
        QCOMPARE(pages.retryAfter, UtcText(from));
    } else {
        QVERIFY(pages.retryAfter.isEmpty());
    }

    const QByteArray two = submit(service, secondClient);
    QCOMPARE(PostedUrls(*m_indexNow).size(), first + secondPosted);
    QCOMPARE(ClientStatuses(two, m_config).value(QStringLiteral("Idx_A")), EngineStatus::RateLimited);
    if (secondPosted == 0)
        QVERIFY2(BodyOf(two).contains("nothing sent: 7 addresses are due"), BodyOf(two).constData());

    // The window moved on: the rest go, each page once.
    service.setClockOffsetMs(qMax<qint64>(window, 60) * 1000);
    const QByteArray three = submit(service, "198.51.100.7");
    QStringList posted = PostedUrls(*m_indexNow);
    if (cap == QLatin1String("submission")) {
        QCOMPARE(posted.size(), 30);
        QCOMPARE(ClientStatuses(three, m_config).value(QStringLiteral("Idx_A")), EngineStatus::RateLimited);
        submit(service, "198.51.100.7");
        posted = PostedUrls(*m_indexNow);
    } else {
        QCOMPARE(ClientStatuses(three, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
    }
    QVERIFY2(m_worstProbeMs < 1000, qPrintable(QString::number(m_worstProbeMs)));
    QStringList pagesPosted = posted;
    pagesPosted.removeAll(LoopbackSiteAddress(m_site->port()));
    pagesPosted.removeDuplicates();
    QCOMPARE(pagesPosted.size(), 30);
}

// Two instances sharing one Redis count against the same caps: what one
// took, the other cannot take again within the window.
void TestServiceTraffic::sharedAcrossInstances()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    m_config.submission.indexNowUrlsPerSubmission = 0;
    m_config.submission.indexNowUrlsPerSiteDay = 25;
    m_config.submission.indexNowUrlsPerNetworkDay = 0;
    m_config.submission.indexNowUrlsPerHour = 0;
    RedisLimits::Settings settings;
    QString problem;
    QVERIFY2(ParseRedisAddress(TestRedisAddress(), &settings.address, &problem), qPrintable(problem));
    settings.keyPrefix = RandomName(QStringLiteral("traffic:")).toLatin1() + ':';
    settings.submissionsPerMinute = 0;
    settings.engineRequestsPerSecond = 0;
    RedisLimits a(settings);
    RedisLimits b(settings);
    SubmissionService &one = *startService(&a);
    SubmissionService &two = *startService(&b);

    const QByteArray first = submit(one, "198.51.100.7");
    QCOMPARE(ClientStatuses(first, m_config).value(QStringLiteral("Idx_A")), EngineStatus::RateLimited);
    QCOMPARE(PostedUrls(*m_indexNow).size(), 25);
    const QByteArray second = submit(two, "203.0.113.9");
    QCOMPARE(ClientStatuses(second, m_config).value(QStringLiteral("Idx_A")), EngineStatus::RateLimited);
    QCOMPARE(PostedUrls(*m_indexNow).size(), 25);
    QVERIFY2(BodyOf(second).contains("of one site a day"), BodyOf(second).constData());
}

// The time runs out before the first POST had its turn: nothing went to
// IndexNow, and the engines' lines say so rather than that the submission
// may have arrived.
void TestServiceTraffic::timeRanOutBeforeAnythingWent()
{
    NoTurnLimits limits;
    SubmissionService &service = *startService(&limits);
    QString error;
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);
    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=1&email=owner@site.example&Idx_A=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port()));
    const QByteArray response = Exchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 10000);
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), EngineStatus::TimedOut);
    QCOMPARE(m_indexNow->requestCount(), 0);
    const QByteArray body = BodyOf(response);
    QVERIFY2(body.contains("nothing sent: the time limit of 1000 ms ran out before the first POST could go"),
             body.constData());
    QVERIFY(body.contains("The time limit ran out before anything was sent to the engine: nothing was sent."));
    QVERIFY(!body.contains("may or may not have arrived"));
}

// The traffic settings: their defaults (the sample configuration names each
// with its default), values given, and values refused.
void TestServiceTraffic::settingsFromTheConfiguration()
{
    QByteArray engines;
    for (int i = 0; i < EngineCount; ++i)
        engines += "engine = E" + QByteArray::number(i) + " none\n";
    const ConfigResult defaults = ParseServiceConfig(engines, {});
    QVERIFY(defaults.ok);
    const ServiceConfig &d = defaults.config;
    QCOMPARE(d.submission.indexNowUrlsPerSubmission, 50000);
    QCOMPARE(d.submission.indexNowUrlsPerSiteDay, 200000);
    QCOMPARE(d.submission.indexNowUrlsPerNetworkDay, 500000);
    QCOMPARE(d.submission.indexNowUrlsPerHour, 1000000);
    const SiteFetcher::Settings f = SiteFetcherSettings(d.site, d.submission.maxTimeoutMs);
    QCOMPARE(f.bytesPerReading, qint64(128) * 1048576);
    QCOMPARE(f.bytesPerSiteHour, qint64(256) * 1048576);
    QCOMPARE(f.networkSharePercent, 25);
    QCOMPARE(f.minBytesPerSecond, qint64(1024));
    QCOMPARE(f.minRateAfterMs, 5000);
    QCOMPARE(f.robotsTimeoutMs, 3000);
    QCOMPARE(f.robotsMaxBytes, qint64(512) * 1024);
    QCOMPARE(f.ownedRate, 20.0);
    QCOMPARE(f.validatorBytes, qint64(64) * 1048576);
    QCOMPARE(d.submission.keyFileTimeLimitMs, 3000);

    QFile sample(QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/sample.conf"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const ConfigResult fromSample = ParseServiceConfig(sample.readAll(), "sample-secret-0123456789abcdef");
    QVERIFY2(fromSample.ok, qPrintable(fromSample.errors.join(QLatin1Char('\n'))));
    const ServiceConfig &c = fromSample.config;
    QCOMPARE(c.submission.indexNowUrlsPerSubmission, d.submission.indexNowUrlsPerSubmission);
    QCOMPARE(c.submission.indexNowUrlsPerSiteDay, d.submission.indexNowUrlsPerSiteDay);
    QCOMPARE(c.submission.indexNowUrlsPerNetworkDay, d.submission.indexNowUrlsPerNetworkDay);
    QCOMPARE(c.submission.indexNowUrlsPerHour, d.submission.indexNowUrlsPerHour);
    QCOMPARE(c.site.siteBytesPerReading, d.site.siteBytesPerReading);
    QCOMPARE(c.site.siteBytesPerSiteHour, d.site.siteBytesPerSiteHour);
    QCOMPARE(c.site.siteReadsSharePerNetwork, d.site.siteReadsSharePerNetwork);
    QCOMPARE(c.site.siteReadMinBytesPerSecond, d.site.siteReadMinBytesPerSecond);
    QCOMPARE(c.site.siteReadMinRateAfterMs, d.site.siteReadMinRateAfterMs);
    QCOMPARE(c.site.robotsTimeLimitMs, d.site.robotsTimeLimitMs);
    QCOMPARE(c.site.robotsMaxBytes, d.site.robotsMaxBytes);
    QCOMPARE(c.submission.keyFileTimeLimitMs, d.submission.keyFileTimeLimitMs);
    QCOMPARE(c.site.siteReadsPerSecondOwned, d.site.siteReadsPerSecondOwned);
    QCOMPARE(c.site.siteCacheBytes, d.site.siteCacheBytes);

    const ConfigResult set = ParseServiceConfig(
        "indexnow-urls-per-submission = 0\nindexnow-urls-per-site-per-day = 7\n"
        "indexnow-urls-per-network-per-day = 8\nindexnow-urls-per-hour = 9\nsite-bytes-per-reading = 1000\n"
        "site-bytes-per-site-per-hour = 2000\nsite-reads-share-per-network = 50\n"
        "site-read-min-bytes-per-second = 10\nsite-read-min-rate-after-ms = 700\nrobots-time-limit-ms = 800\n"
        "robots-max-bytes = 4096\nkey-file-time-limit-ms = 900\nsite-reads-per-second-owned = 7.5\n"
        "site-cache-bytes = 0\n"
            + engines,
        {});
    QVERIFY2(set.ok, qPrintable(set.errors.join(QLatin1Char('\n'))));
    QCOMPARE(set.config.submission.indexNowUrlsPerSubmission, 0);
    QCOMPARE(set.config.submission.indexNowUrlsPerSiteDay, 7);
    QCOMPARE(set.config.submission.indexNowUrlsPerNetworkDay, 8);
    QCOMPARE(set.config.submission.indexNowUrlsPerHour, 9);
    QCOMPARE(set.config.submission.keyFileTimeLimitMs, 900);
    const SiteFetcher::Settings g = SiteFetcherSettings(set.config.site, set.config.submission.maxTimeoutMs);
    QCOMPARE(g.bytesPerReading, qint64(1000));
    QCOMPARE(g.bytesPerSiteHour, qint64(2000));
    QCOMPARE(g.networkSharePercent, 50);
    QCOMPARE(g.minBytesPerSecond, qint64(10));
    QCOMPARE(g.minRateAfterMs, 700);
    QCOMPARE(g.robotsTimeoutMs, 800);
    QCOMPARE(g.robotsMaxBytes, qint64(4096));
    QCOMPARE(g.ownedRate, 7.5);
    QCOMPARE(g.validatorBytes, qint64(0));
    for (const QByteArray &bad :
         {QByteArray("indexnow-urls-per-submission = -1"), QByteArray("indexnow-urls-per-hour = many"),
          QByteArray("site-reads-share-per-network = 101"), QByteArray("robots-time-limit-ms = 0"),
          QByteArray("site-reads-per-second-owned = -2"), QByteArray("site-bytes-per-reading = 1e9x")})
        QVERIFY2(!ParseServiceConfig(bad + "\n" + engines, {}).ok, bad.constData());
}

void TestServiceTraffic::networkKeys_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("network");
    QTest::newRow("IPv4: its /24") << "198.51.100.77"
                                   << "198.51.100.0/24";
    QTest::newRow("IPv6 /64: its /48") << "2001:db8:1:2::/64"
                                       << "2001:db8:1::/48";
    QTest::newRow("the Unix socket's client") << "unix"
                                              << "unix";
}

// The network a client's IndexNow addresses and site reads count under.
void TestServiceTraffic::networkKeys()
{
    QFETCH(QString, client);
    QTEST(TrafficNetworkKey(client), "network");
}

QTEST_GUILESS_MAIN(TestServiceTraffic)
#include "tst_service_traffic.moc"
