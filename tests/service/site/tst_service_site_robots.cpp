// A site's robots.txt in its submission: the service against a site on
// loopback whose robots.txt nests Allow and Disallow, uses wildcards and a
// tie, names our agent, disallows the submitted address, or cannot be read.
// What each submission posts to IndexNow, what the engines read, and what
// the reply counts.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The site's pages, all changed yesterday, so a first submission sends each
// one robots.txt allows.
const QStringList Paths = {
    QStringLiteral("/a.html"),        QStringLiteral("/private/x.html"),    QStringLiteral("/private/public/y.html"),
    QStringLiteral("/shop/cart.php"), QStringLiteral("/shop/list.php?x=1"), QStringLiteral("/tie.html"),
};

// Worked through with Paths: /private/x.html matches only the Disallow and is blocked;
// /private/public/y.html matches both and the longer Allow wins. The $ ties .php to the end, so
// /shop/cart.php is blocked while /shop/list.php?x=1 goes. /tie.html matches two rules of equal
// length, and Allow wins. That makes two blocked.
const QByteArray Nested = "User-agent: *\n"
                          "Disallow: /private/\n"
                          "Allow: /private/public/\n"
                          "Disallow: /*.php$\n"
                          "Disallow: /tie\n"
                          "Allow: /tie\n";

// The status is set after Document has built the answer, so one helper serves the 200, 404 and 503
// cases; the status alone gives an empty text body.
FakeEngine::Behaviour Answer(int status, const QByteArray &body = {}, const QByteArray &type = "text/plain")
{
    FakeEngine::Behaviour behaviour = Document(body, type);
    behaviour.status = status;
    return behaviour;
}

} // namespace

// QtTest runs init() and cleanup() around each data row, so no row sees the record, the received
// requests or the robots.txt of another.
class TestServiceSiteRobots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void robotsDecides_data();
    void robotsDecides();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeEngine> m_site;
    std::unique_ptr<FakeEngine> m_endpoint;
    std::unique_ptr<SubmissionRecord> m_log;
    // Holds a raw pointer to m_log, so it is declared after it and destroyed before it.
    std::unique_ptr<SubmissionService> m_service;
};

// Both servers must listen here, since robotsDecides() builds its configuration from their ports.
// The 404 is the site's default; the paths a row needs get their own answers later.
void TestServiceSiteRobots::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_site = std::make_unique<FakeEngine>();
    m_endpoint = std::make_unique<FakeEngine>();
    QVERIFY(m_site->listen());
    QVERIFY(m_endpoint->listen());
    m_site->setBehaviour(Answer(404));
    m_endpoint->setBehaviour(Answer(200));
}

// Users go before what they use: the service before the record it points to, and the directory
// last because record.db lies in it and is removed with it.
void TestServiceSiteRobots::cleanup()
{
    m_service.reset();
    m_log.reset();
    m_site.reset();
    m_endpoint.reset();
    m_dir.reset();
}

void TestServiceSiteRobots::robotsDecides_data()
{
    QTest::addColumn<int>("robotsStatus");
    QTest::addColumn<QByteArray>("robots"); // a Sitemap line is added to a 200
    QTest::addColumn<QString>("agent");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<QStringList>("posted"); // paths, "/" the submitted address
    QTest::addColumn<QByteArray>("status");
    // Counts the submitted address too, so it can reach 7 with six pages in Paths.
    QTest::addColumn<int>("blocked");
    QTest::addColumn<QString>("said"); // in the reply's page

    // The submitted address comes first and /a.html second; the next-but-one row relies on this
    // order when it cuts out index 1.
    const QStringList all = QStringList {QStringLiteral("/")} + Paths;
    QTest::newRow("nested, wildcards, a tie")
        << 200 << Nested << "*" << false
        << QStringList {"/", "/a.html", "/private/public/y.html", "/shop/list.php?x=1", "/tie.html"}
        << EngineStatus::Received << 2 << "blocked by robots.txt";
    // A group naming the agent replaces the * group, whatever the case of the name: Disallow: /
    // has no effect here and only /a.html is held back, so six of seven go.
    QTest::newRow("our agent's group") << 200
                                       << QByteArray("User-agent: *\nDisallow: /\n\nUser-agent: Quillomat\n"
                                                     "Disallow: /a.html\n")
                                       << "quillomat" << false << QStringList(all.mid(0, 1) + all.mid(2))
                                       << EngineStatus::Received << 1 << "blocked by robots.txt";
    QTest::newRow("another agent's group is not ours")
        << 200 << QByteArray("User-agent: otherbot\nDisallow: /\n") << "*" << false << all << EngineStatus::Received
        << 0 << QString();
    // /$ matches the bare root alone, so the six pages still go and the engine's status stays
    // Received.
    QTest::newRow("the submitted address disallowed")
        << 200 << QByteArray("User-agent: *\nDisallow: /$\n") << "*" << false << Paths << EngineStatus::Received << 1
        << "blocked by robots.txt";
    // Without the $ the same slash is a prefix of every path: six pages and the submitted address
    // make 7, and with nothing left to send the status is Failed.
    QTest::newRow("everything disallowed")
        << 200 << QByteArray("User-agent: *\nDisallow: /\n") << "*" << false << QStringList() << EngineStatus::Failed
        << 7 << "robots.txt disallows the submitted address and every page due";
    QTest::newRow("404: no rules") << 404 << QByteArray() << "*" << false << all << EngineStatus::Received << 0
                                   << QString();
    // Unlike a 404, a server error leaves the rules unknown, so nothing goes. Nothing counts as
    // blocked either, as no rule was matched.
    QTest::newRow("503: nothing goes") << 503 << QByteArray() << "*" << false << QStringList() << EngineStatus::Failed
                                       << 0 << "nothing sent: robots.txt answered HTTP 503";
    QTest::newRow("503 in a dry run") << 503 << QByteArray() << "*" << true << QStringList() << EngineStatus::DryRun
                                      << 0 << "nothing would be sent: robots.txt answered HTTP 503";
}

void TestServiceSiteRobots::robotsDecides()
{
    QFETCH(int, robotsStatus);
    QFETCH(QByteArray, robots);
    QFETCH(QString, agent);
    QFETCH(bool, dryRun);
    QFETCH(QStringList, posted);
    QFETCH(QByteArray, status);
    QFETCH(int, blocked);
    QFETCH(QString, said);

    ServiceConfig config = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                                      {m_endpoint->url(QStringLiteral("/indexnow"))});
    config.submission.maxTimeoutMs = 10000;
    config.site.robotsAgent = agent;
    UseLoopbackSite(config, m_site->port());
    ServeKeyFile(*m_site, config);
    const QString origin = LoopbackSiteOrigin(m_site->port());
    const QString yesterday = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
    QList<QPair<QString, QString>> pages;
    for (const QString &path : Paths)
        pages.append({origin + path, yesterday});
    // Named by robots.txt when it is read, else found at /sitemap.xml.
    m_site->setBehaviour("/sitemap.xml", Document(UrlSetXml(pages)));
    // The Sitemap line is joined straight onto the row's text, so each robots value must end in a
    // newline, or its last rule would swallow the line. Other statuses get an empty body.
    m_site->setBehaviour(
        "/robots.txt",
        Answer(robotsStatus,
               robotsStatus == 200 ? robots + "Sitemap: " + origin.toUtf8() + "/sitemap.xml\n" : QByteArray()));

    m_log = std::make_unique<SubmissionRecord>();
    QString error;
    QVERIFY2(m_log->open(m_dir->filePath(QStringLiteral("record.db")), &error), qPrintable(error));
    m_service = std::make_unique<SubmissionService>(config, m_log.get());
    m_service->setLogSink([](const QByteArray &) {});
    // Port 0 lets the system pick a free port, which is returned; a returned 0 means failure, with
    // the reason in error.
    const quint16 port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(port != 0, qPrintable(error));

    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=10&email=owner@site.example&Idx_A=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port())) + (dryRun ? "&dryrun=1" : "");
    // The endpoint's requests are compared right after this without a further wait, so the
    // complete reply has to be in hand first.
    const QByteArray response = Exchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 20000);
    QCOMPARE(ClientStatuses(response, config).value(QStringLiteral("Idx_A")), status);

    // Cutting the origin turns the submitted address into "/". Both lists are sorted because the
    // order of sending is not under test, but a URL sent twice would still fail the comparison.
    QStringList sent;
    for (const FakeEngine::Received &request : m_endpoint->received()) {
        for (const QString &url : UrlListOf(request))
            sent.append(url.mid(origin.size()));
    }
    sent.sort();
    posted.sort();
    QCOMPARE(sent, posted);

    const SitePagesInfo info = ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
    QVERIFY(info.present);
    // Holds for the 503 rows as well: the sitemap's six pages are still found when nothing may be
    // sent. The submitted address is not among them.
    QCOMPARE(info.found, qint64(Paths.size()));
    QCOMPARE(info.dropped, qint64(blocked));
    if (blocked > 0)
        QCOMPARE(info.droppedReason, QStringLiteral("blocked by robots.txt"));
    // An empty text skips the check; it does not prove that the page says nothing about
    // robots.txt.
    if (!said.isEmpty())
        QVERIFY2(QString::fromUtf8(BodyOf(response)).contains(said), BodyOf(response).constData());
}

QTEST_GUILESS_MAIN(TestServiceSiteRobots)
#include "tst_service_site_robots.moc"
