// Sites that serve what an attacker would, submitted to the whole service on
// loopback: sitemaps with tokens that never end, elements nested without
// end, compressed bombs (one, and two hundred named from robots.txt), a
// huge site, six huge sites at once, a bad byte in the middle of a file.
// Beside each, a probe submission (to a GET engine) goes every 100 ms and
// must be answered within a second; each row prints the bound it shows:
// the probes' worst time, the reading memory's peak against its budget, the
// processor time the attack took.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "IndexNowSending.h"
#include "ServiceTestKit.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SitemapParser.h"
#include "SitemapReading.h"
#include "SubmissionService.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <memory>

namespace {

using Documents = QList<QPair<QByteArray, FakeEngine::Behaviour>>;

qint64 ProcessorMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A urlset of n pages on the origin ("/p0" ...), as one string.
QByteArray Pages(const QString &origin, int from, int n)
{
    QByteArray xml;
    for (int i = from; i < from + n; ++i)
        xml += "<url><loc>" + origin.toUtf8() + "/p" + QByteArray::number(i) + "</loc></url>\n";
    return xml;
}

SitePagesInfo PagesOf(const QByteArray &response)
{
    return ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
}

// What one submission answered, when it ended.
struct Pending
{
    std::unique_ptr<QTcpSocket> socket;
    QByteArray response;
    bool closed = false;
};

} // namespace

class TestServiceHostileSites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hostileSite_data();
    void hostileSite();
    void sixHugeSitesAtOnce();

private:
    void startService(int sites, int readingMemoryMiB = 512, int bytesPerFile = 50 * 1048576);
    std::unique_ptr<Pending> submitLater(int site, int timeoutSeconds);
    // Probes every 100 ms until every pending submission has ended (or the
    // limit passed); returns the worst probe's time (ms).
    qint64 probeWhile(const QList<Pending *> &pending, int limitMs);

    QList<std::shared_ptr<FakeEngine>> m_sites;
    std::unique_ptr<FakeEngine> m_indexNow;
    std::unique_ptr<FakeEngine> m_others;
    std::unique_ptr<SubmissionService> m_service;
    ServiceConfig m_config;
    quint16 m_port = 0;
    qint64 m_budgetPeak = 0;
    int m_probes = 0;
};

void TestServiceHostileSites::init()
{
    SitemapReading::forgetResumes();
    m_budgetPeak = 0;
    m_probes = 0;
}

void TestServiceHostileSites::cleanup()
{
    m_service.reset();
    m_sites.clear();
    m_indexNow.reset();
    m_others.reset();
    // Every reading gave its room back.
    QCOMPARE(SiteReadingBudget::shared().used(), qint64(0));
}

void TestServiceHostileSites::startService(int sites, int readingMemoryMiB, int bytesPerFile)
{
    m_indexNow = std::make_unique<FakeEngine>();
    m_others = std::make_unique<FakeEngine>();
    QVERIFY(m_indexNow->listen());
    QVERIFY(m_others->listen());
    m_indexNow->setRecording(false);
    FakeEngine::Behaviour ok;
    ok.status = 200;
    m_indexNow->setBehaviour(ok);
    m_others->setBehaviour(ok);
    m_config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow),
         Engine(QStringLiteral("Get_It"), Channel::GetTemplate, m_others->url(QStringLiteral("/get?u={url}")))},
        {m_indexNow->url(QStringLiteral("/indexnow"))});
    m_config.submission.maxTimeoutMs = 10000;
    m_config.site.siteReadingMemoryMiB = readingMemoryMiB;
    m_config.site.sitemapBytesPerFile = bytesPerFile;
    for (int i = 0; i < sites; ++i) {
        auto site = std::make_shared<FakeEngine>();
        QVERIFY(site->listen());
        site->setRecording(false);
        FakeEngine::Behaviour missing;
        missing.status = 404;
        site->setBehaviour(missing);
        UseLoopbackSite(m_config, site->port());
        m_sites.append(site);
    }
    for (const auto &site : std::as_const(m_sites))
        ServeKeyFile(*site, m_config);
    m_service = std::make_unique<SubmissionService>(m_config, nullptr);
    m_service->setLogSink([](const QByteArray &) {});
    QString error;
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
}

std::unique_ptr<Pending> TestServiceHostileSites::submitLater(int site, int timeoutSeconds)
{
    auto pending = std::make_unique<Pending>();
    pending->socket = std::make_unique<QTcpSocket>();
    Pending *p = pending.get();
    connect(p->socket.get(), &QTcpSocket::readyRead, this, [p] { p->response += p->socket->readAll(); });
    connect(p->socket.get(), &QTcpSocket::disconnected, this, [p] {
        p->response += p->socket->readAll();
        p->closed = true;
    });
    p->socket->connectToHost(QHostAddress::LocalHost, m_port);
    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=" + QByteArray::number(timeoutSeconds)
        + "&email=owner@site.example&Idx_A=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_sites.at(site)->port()));
    p->socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return pending;
}

qint64 TestServiceHostileSites::probeWhile(const QList<Pending *> &pending, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 worst = 0;
    // The budget's use, looked at as often as the loop turns.
    QTimer sample;
    connect(&sample, &QTimer::timeout, this,
            [this] { m_budgetPeak = qMax(m_budgetPeak, SiteReadingBudget::shared().used()); });
    sample.start(1);
    auto allDone = [&pending] {
        for (const Pending *p : pending) {
            if (!p->closed)
                return false;
        }
        return true;
    };
    const QByteArray probe = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=3&email=probe@site.example&Get_It=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_sites.at(0)->port()));
    while (!allDone() && clock.elapsed() < limitMs) {
        QElapsedTimer one;
        one.start();
        const QByteArray answer = Exchange(
            m_port, "GET " + probe + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
        const qint64 ms = one.elapsed();
        worst = qMax(worst, ms);
        ++m_probes;
        if (ClientStatuses(answer, m_config).value(QStringLiteral("Get_It")) != EngineStatus::Received)
            return 1000000; // a probe that failed counts as never answered
        QTest::qWait(100);
    }
    return worst;
}

void TestServiceHostileSites::hostileSite_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("reason");   // in the reply's problem files
    QTest::addColumn<int>("foundAtLeast"); // pages the reading must have found
    QTest::newRow("long comment") << QByteArray("comment") << QStringLiteral("a comment longer than 65536 bytes") << 1;
    QTest::newRow("long processing instruction")
        << QByteArray("pi") << QStringLiteral("a processing instruction longer than 65536 bytes") << 1;
    QTest::newRow("long CDATA") << QByteArray("cdata") << QStringLiteral("a CDATA section longer than 65536 bytes")
                                << 1;
    QTest::newRow("long text") << QByteArray("text") << QStringLiteral("a run of text longer than 65536 bytes") << 1;
    QTest::newRow("long tag") << QByteArray("tag") << QStringLiteral("a tag longer than 65536 bytes") << 1;
    QTest::newRow("deep nesting") << QByteArray("deep") << QStringLiteral("elements nested more than 16 deep") << 1;
    QTest::newRow("gzip bomb") << QByteArray("bomb") << QStringLiteral("over 8388608 bytes") << 1;
    QTest::newRow("200 gzip bombs from robots.txt") << QByteArray("bombs") << QStringLiteral("over 8388608 bytes") << 1;
    QTest::newRow("bad UTF-8 mid-file in /sitemap.xml")
        << QByteArray("utf8") << QStringLiteral("bytes that are not UTF-8") << 1 + 3000;
    QTest::newRow("huge site") << QByteArray("huge") << QString() << 200000;
    // Every entry's news looked up through as many namespace declarations of
    // prefixes as long as the reader keeps: the file is read whole in time.
    QTest::newRow("news through the most declarations") << QByteArray("xmlns") << QString() << 2 + 20000;
}

void TestServiceHostileSites::hostileSite()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, reason);
    QFETCH(int, foundAtLeast);
    // Files inflate to 8 MiB at most here: a bomb of the default 50 MiB
    // shows the same bound, only slower.
    startService(1, 512, 8 << 20);
    FakeEngine &site = *m_sites.at(0);
    const QString origin = LoopbackSiteOrigin(site.port());
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset "
                            "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
        + Pages(origin, 0, 1);
    const QByteArray tail = Pages(origin, 1, 1) + "</urlset>\n";
    const QByteArray huge(16 << 20, 'x');
    QByteArray body;
    int files = 1;
    if (kind == "comment")
        body = head + "<!--" + huge + "-->" + tail;
    else if (kind == "pi")
        body = head + "<?x " + huge + "?>" + tail;
    else if (kind == "cdata")
        body = head + "<url><![CDATA[" + huge + "]]></url>" + tail;
    else if (kind == "text")
        body = head + "<url><priority>" + huge + "</priority></url>" + tail;
    else if (kind == "tag")
        body = head + "<url a=\"" + huge + "\">" + tail;
    else if (kind == "deep")
        body = head + QByteArray("<x>").repeated(100000) + tail;
    else if (kind == "bomb" || kind == "bombs")
        body = head + QByteArray(64 << 20, ' ') + tail;
    else if (kind == "utf8")
        body = head + Pages(origin, 100, 3000) + "<url><loc>" + origin.toUtf8() + "/bad\xff</loc></url>" + tail;
    else if (kind == "xmlns") {
        // The news prefix declared first, then others of the same length
        // up to the bound: each look-up compares them all.
        const QByteArray stem(SitemapParser::MaxPrefixBytes - 2, 'n');
        QByteArray declarations = " xmlns:" + stem + "00=\"" + SitemapParser::NewsNamespace.toByteArray() + "\"";
        for (int i = 1; i < SitemapParser::MaxDeclarations - 1; ++i)
            declarations += " xmlns:" + stem + QByteArray::number(i).rightJustified(2, '0') + "=\"urn:x\"";
        const QByteArray p = stem + "00:";
        QByteArray entries;
        for (int i = 0; i < 20000; ++i)
            entries += "<url><loc>" + origin.toUtf8() + "/n" + QByteArray::number(i) + "</loc><" + p + "news><" + p
                + "publication_date>2026-12-01</" + p + "publication_date></" + p + "news></url>\n";
        body = head.left(head.indexOf("\">") + 1) + declarations + head.mid(head.indexOf("\">") + 1) + entries + tail;
    }
    if (kind == "huge") {
        ServeGeneratedSite(site, origin, 4, 50000);
    } else if (kind == "utf8") {
        // No robots.txt: the default /sitemap.xml, plain.
        site.setBehaviour("/sitemap.xml", Document(body));
    } else {
        const QByteArray compressed = GzipBytes(body, 9);
        body.clear();
        files = kind == "bombs" ? 200 : 1;
        QByteArray robots = "User-agent: *\n";
        for (int f = 0; f < files; ++f) {
            const QByteArray path = "/sitemap-" + QByteArray::number(f) + ".xml.gz";
            robots += "Sitemap: " + origin.toUtf8() + path + "\n";
            site.setBehaviour(path, Document(compressed, "application/gzip"));
        }
        site.setBehaviour("/robots.txt", Document(robots, "text/plain"));
    }

    const qint64 cpuBefore = ProcessorMs();
    QElapsedTimer clock;
    clock.start();
    const int timeoutSeconds = 6;
    std::unique_ptr<Pending> attack = submitLater(0, timeoutSeconds);
    const qint64 worst = probeWhile({attack.get()}, 20000);
    const qint64 took = clock.elapsed();
    const qint64 cpu = ProcessorMs() - cpuBefore;
    qInfo("%s: probes %d, worst %lld ms (bound 1000); reading memory peak %.1f MiB (budget 512); processor %lld ms "
          "in %lld ms",
          kind.constData(), m_probes, worst, double(m_budgetPeak) / 1048576.0, cpu, took);

    QVERIFY(attack->closed);
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("a probe took %1 ms").arg(worst)));
    QVERIFY(m_probes >= 1);
    // The attack's submission ends within its own time.
    QVERIFY2(took < timeoutSeconds * 1000 + 1000, qPrintable(QString::number(took)));
    // The reading's processor time is bounded by its time, whatever it read
    // (one worker on its file at a time; the probes and the site's server
    // take a little too).
    QVERIFY2(cpu < IndexNowSending::ReadTimeoutMs(timeoutSeconds * 1000) + 3000, qPrintable(QString::number(cpu)));
    QVERIFY(m_budgetPeak <= qint64(512) << 20);

    const QMap<QString, QByteArray> statuses = ClientStatuses(attack->response, m_config);
    QCOMPARE(statuses.value(QStringLiteral("Idx_A")), EngineStatus::Received);
    const SitePagesInfo pages = PagesOf(attack->response);
    // What came before the attack is read (pages without a recent lastmod
    // are not due on a first submission: the site's address went).
    QVERIFY2(pages.found >= foundAtLeast, qPrintable(QString::number(pages.found)));
    QVERIFY(pages.sent >= 1);
    QCOMPARE(pages.noSitemap, false);
    if (!reason.isEmpty()) {
        const QString problems = pages.problemFiles.join(QLatin1Char('\n'));
        QVERIFY2(problems.contains(reason), qPrintable(problems));
    }
}

// Six sites of 100,000 pages each, submitted at once with a reading memory
// of 64 MiB: the budget holds all the while; the readings that find no room
// wait for it or stop, and their engines read why; every submission still
// sends the site's address, and the probes keep their second.
void TestServiceHostileSites::sixHugeSitesAtOnce()
{
    const int memoryMiB = 64;
    startService(6, memoryMiB);
    for (const auto &site : std::as_const(m_sites))
        ServeGeneratedSite(*site, LoopbackSiteOrigin(site->port()), 2, 50000);
    std::vector<std::unique_ptr<Pending>> attacks;
    QList<Pending *> pending;
    for (int i = 0; i < 6; ++i) {
        attacks.push_back(submitLater(i, 8));
        pending.append(attacks.back().get());
    }
    const qint64 worst = probeWhile(pending, 30000);
    qInfo("six huge sites: probes %d, worst %lld ms (bound 1000); reading memory peak %.1f MiB (budget %d MiB)",
          m_probes, worst, double(m_budgetPeak) / 1048576.0, memoryMiB);
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("a probe took %1 ms").arg(worst)));
    QVERIFY(m_budgetPeak <= qint64(memoryMiB) << 20);
    int whole = 0;
    int short_ = 0;
    for (const Pending *attack : std::as_const(pending)) {
        QVERIFY(attack->closed);
        const QMap<QString, QByteArray> statuses = ClientStatuses(attack->response, m_config);
        QCOMPARE(statuses.value(QStringLiteral("Idx_A")), EngineStatus::Received);
        const SitePagesInfo pages = PagesOf(attack->response);
        QVERIFY(pages.sent >= 1);
        if (pages.found == 100000) {
            ++whole;
        } else {
            ++short_;
            QVERIFY2(pages.problemFiles.join(QLatin1Char(' '))
                         .contains(QLatin1String("the service is reading other large sites; your pages go next time")),
                     qPrintable(QString::number(pages.found) + QLatin1Char(' ')
                                + pages.problemFiles.join(QLatin1Char('\n'))));
        }
    }
    // How many overlap, and so how many the budget cuts short, depends on how
    // fast each is read: each was checked above to be whole or cut short with
    // the reason, and together they stayed within the budget.
    qInfo("six huge sites: %d read whole, %d cut short by the budget", whole, short_);
}

QTEST_GUILESS_MAIN(TestServiceHostileSites)
#include "tst_service_hostile_sites.moc"
