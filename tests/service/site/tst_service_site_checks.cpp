// The checks of a site's pages before they are announced: the service
// against a site on loopback with a page marked noindex by its header and
// one by its meta, a canonical elsewhere, a 404, a 301, a 503 and an
// undated page. What each of two submissions posts to IndexNow, and which
// pages each one asks.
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

FakeEngine::Behaviour Page(int status, const QByteArray &head = {},
                           const QList<QPair<QByteArray, QByteArray>> &fields = {})
{
    FakeEngine::Behaviour behaviour = Document("<html><head><title>t</title>" + head + "</head><body>b</body></html>",
                                               "text/html");
    behaviour.status = status;
    behaviour.headers.append(fields);
    return behaviour;
}

} // namespace

class TestServiceSiteChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkedBeforeAnnounced();
};

void TestServiceSiteChecks::checkedBeforeAnnounced()
{
    QTemporaryDir dir;
    FakeEngine site;
    FakeEngine endpoint;
    QVERIFY(site.listen());
    QVERIFY(endpoint.listen());
    FakeEngine::Behaviour ok;
    ok.status = 200;
    endpoint.setBehaviour(ok);
    site.setBehaviour(Page(404));

    ServiceConfig config = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                                      {endpoint.url(QStringLiteral("/indexnow"))});
    config.submission.maxTimeoutMs = 10000;
    UseLoopbackSite(config, site.port());
    config.submission.siteChecksPerDay = 20000;
    ServeKeyFile(site, config);
    const QString origin = LoopbackSiteOrigin(site.port());
    const QString yesterday = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
    const QStringList dated = {"/a.html",    "/noindex-header.html", "/noindex-meta.html", "/canonical.html",
                               "/gone.html", "/moved.html",          "/busy.html"};
    QList<QPair<QString, QString>> pages;
    for (const QString &path : dated)
        pages.append({origin + path, yesterday});
    pages.append({origin + "/undated.html", QString()});
    site.setBehaviour("/sitemap.xml", Document(UrlSetXml(pages)));
    site.setBehaviour(
        "/robots.txt",
        Document("User-agent: *\nAllow: /\nSitemap: " + origin.toUtf8() + "/sitemap.xml\n", "text/plain"));
    site.setBehaviour("/", Page(200));
    site.setBehaviour("/a.html", Page(200, {}, {{"ETag", "\"a1\""}}));
    site.setBehaviour("/noindex-header.html", Page(200, {}, {{"X-Robots-Tag", "noindex, nofollow"}}));
    site.setBehaviour("/noindex-meta.html", Page(200, "<meta name=\"robots\" content=\"noindex\">"));
    site.setBehaviour("/canonical.html", Page(200, "<link rel=\"canonical\" href=\"/a.html\">"));
    FakeEngine::Behaviour moved = Page(301, {}, {{"Location", "/a.html"}});
    site.setBehaviour("/moved.html", moved);
    site.setBehaviour("/busy.html", Page(503));
    site.setBehaviour("/undated.html", Page(200));

    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(dir.filePath(QStringLiteral("record.db")), &error), qPrintable(error));
    SubmissionService service(config, &log);
    service.setLogSink([](const QByteArray &) {});
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(port != 0, qPrintable(error));

    SitePagesInfo info;
    auto submit = [&](QStringList *posted, QHash<QString, int> *asked) {
        const int before = int(endpoint.received().size());
        const int siteBefore = int(site.received().size());
        const QByteArray target =
            "/cgi-bin/quillo/quillomat.cgi?submit&timeout=10&email=owner@site.example&Idx_A=1&url="
            + QUrl::toPercentEncoding(LoopbackSiteAddress(site.port()));
        const QByteArray response = Exchange(
            port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 20000);
        QCOMPARE(ClientStatuses(response, config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
        info = ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
        QVERIFY(info.present);
        const QList<FakeEngine::Received> sent = endpoint.received();
        for (qsizetype i = before; i < sent.size(); ++i) {
            for (const QString &url : UrlListOf(sent.at(i)))
                posted->append(url.mid(origin.size()));
        }
        posted->sort();
        const QList<FakeEngine::Received> reads = site.received();
        for (qsizetype i = siteBefore; i < reads.size(); ++i)
            (*asked)[QString::fromUtf8(reads.at(i).target)] += 1;
    };

    // The first: the indexable, the moved and the removed pages go, and the
    // undated one its check found; noindex, canonical elsewhere and the 503
    // do not. Each page is asked once, no redirect followed.
    QStringList posted;
    QHash<QString, int> asked;
    submit(&posted, &asked);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(posted, QStringList({"/", "/a.html", "/gone.html", "/moved.html", "/undated.html"}));
    for (const QString &path : dated)
        QCOMPARE(asked.value(path), 1);
    QCOMPARE(asked.value(QStringLiteral("/undated.html")), 1);
    QCOMPARE(asked.value(QStringLiteral("/")), 0);
    // What the reply counts of the checks.
    QCOMPARE(info.checked, 8);
    QCOMPARE(info.checkFailed, 1);
    QCOMPARE(info.checkWaiting, 0);
    QCOMPARE(info.noindex, 2);
    QCOMPARE(info.canonical, 1);
    QCOMPARE(info.moved, 1);
    QCOMPARE(info.removed, 1);

    // The second, nothing changed: the 503 page stays due and is asked
    // again; the pages skipped by their check keep their date and are not
    // asked; what went is not due.
    posted.clear();
    asked.clear();
    submit(&posted, &asked);
    if (QTest::currentTestFailed())
        return;
    // The undated page is checked again in rotation, and found unchanged.
    QCOMPARE(posted, QStringList({"/"}));
    QCOMPARE(asked.value(QStringLiteral("/undated.html")), 1);
    QCOMPARE(asked.value(QStringLiteral("/busy.html")), 1);
    QCOMPARE(info.checkFailed, 1);
    QCOMPARE(info.noindex, 0);
    for (const char *path :
         {"/a.html", "/noindex-header.html", "/noindex-meta.html", "/canonical.html", "/gone.html", "/moved.html"})
        QCOMPARE(asked.value(QString::fromLatin1(path)), 0);

    // The 503 page answers: it goes.
    site.setBehaviour("/busy.html", Page(200));
    posted.clear();
    asked.clear();
    submit(&posted, &asked);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(posted, QStringList({"/", "/busy.html"}));
}

QTEST_GUILESS_MAIN(TestServiceSiteChecks)
#include "tst_service_site_checks.moc"
