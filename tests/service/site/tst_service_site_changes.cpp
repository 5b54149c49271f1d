// One site on loopback that changes between submissions, against the whole
// service on a record of its own: robots.txt with nested rules, a wildcard
// and a tie; pages marked noindex by header and by meta; a canonical
// elsewhere and one to itself; pages that go away (404, 410), move (301) or
// stay live out of the sitemaps; undated pages, one of which changes; a
// date-only edit on the day of the last submission; a lastmod in the future;
// a lastmod moved over unchanged content. For each submission: what it
// announces, what it counts, and what the record holds after it. Then a
// build that stamps every lastmod, robots.txt answering 503, a site that
// answers 429 to checks, and checks that go on after the reply across a
// restart of the service.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "RecordDatabase.h"
#include "ServiceTestKit.h"
#include "SiteFixtures.h"
#include "SitePageStore.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

FakeEngine::Behaviour Page(int status, const QByteArray &head = {},
                           const QList<QPair<QByteArray, QByteArray>> &fields = {}, const QByteArray &body = "b")
{
    FakeEngine::Behaviour behaviour = Document(
        "<html><head><title>t</title>" + head + "</head><body>" + body + "</body></html>", "text/html");
    behaviour.status = status;
    behaviour.headers.append(fields);
    return behaviour;
}

QString DayOf(const QDateTime &time) { return time.toUTC().date().toString(Qt::ISODate); }

// A service on a record in a folder of its own, with a site and an IndexNow
// endpoint on loopback; the service can be made again on the same record.
struct Bench
{
    QTemporaryDir dir;
    FakeEngine site;
    FakeEngine endpoint;
    ServiceConfig config;
    std::unique_ptr<SubmissionRecord> log;
    std::unique_ptr<SubmissionService> service;
    quint16 port = 0;
    qint64 offsetMs = 0;
    QString origin;

    ~Bench()
    {
        const QString name = QStringLiteral("site-changes-test ") + dir.path();
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    bool begin(int timeoutMs = 10000)
    {
        if (!site.listen() || !endpoint.listen())
            return false;
        FakeEngine::Behaviour ok;
        ok.status = 200;
        endpoint.setBehaviour(ok);
        site.setBehaviour(Page(404));
        config = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                            {endpoint.url(QStringLiteral("/indexnow"))});
        config.submission.maxTimeoutMs = qMax(timeoutMs, 10000);
        UseLoopbackSite(config, site.port());
        config.submission.siteChecksPerDay = 20000;
        ServeKeyFile(site, config);
        origin = LoopbackSiteOrigin(site.port());
        site.setBehaviour("/", Page(200));
        return start();
    }
    bool start()
    {
        log = std::make_unique<SubmissionRecord>();
        QString error;
        if (!log->open(dir.filePath(QStringLiteral("record.db")), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        service = std::make_unique<SubmissionService>(config, log.get());
        service->setLogSink([](const QByteArray &) {});
        service->setClockOffsetMs(offsetMs);
        port = service->listenOn(QHostAddress::LocalHost, 0, &error);
        return port != 0;
    }
    void restart()
    {
        service.reset();
        log.reset();
        QVERIFY(start());
    }
    // The service's clock this many hours on.
    void later(int hours)
    {
        offsetMs += qint64(hours) * 3600 * 1000;
        service->setClockOffsetMs(offsetMs);
    }
    QDateTime now() const { return QDateTime::currentDateTimeUtc().addMSecs(offsetMs); }
    void sitemap(const QList<QPair<QString, QString>> &pages)
    {
        QList<QPair<QString, QString>> entries;
        for (const auto &[path, lastmod] : pages)
            entries.append({origin + path, lastmod});
        site.setBehaviour("/sitemap.xml", Document(UrlSetXml(entries)));
    }
    void robots(const QByteArray &rules)
    {
        site.setBehaviour("/robots.txt",
                          Document(rules + "Sitemap: " + origin.toUtf8() + "/sitemap.xml\n", "text/plain"));
    }

    struct Submission
    {
        QByteArray status;         // the IndexNow engine's
        QStringList posted;        // paths announced, in order
        QHash<QString, int> asked; // paths read from the site, how often
        SitePagesInfo info;
        QByteArray page;
    };
    Submission submit(int timeoutSeconds = 10)
    {
        Submission s;
        const int before = int(endpoint.received().size());
        const int siteBefore = int(site.received().size());
        const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=" + QByteArray::number(timeoutSeconds)
            + "&email=owner@site.example&Idx_A=1&url=" + QUrl::toPercentEncoding(LoopbackSiteAddress(site.port()));
        const QByteArray response = Exchange(
            port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            timeoutSeconds * 1000 + 10000);
        s.status = ClientStatuses(response, config).value(QStringLiteral("Idx_A"));
        s.page = CutReplyHeader(response).body;
        s.info = ParseSitePages(ReadBackFields(SourceFileBytes(s.page)));
        const QList<FakeEngine::Received> sent = endpoint.received();
        for (qsizetype i = before; i < sent.size(); ++i) {
            for (const QString &url : UrlListOf(sent.at(i)))
                s.posted.append(url.mid(origin.size()));
        }
        s.posted.sort();
        const QList<FakeEngine::Received> reads = site.received();
        for (qsizetype i = siteBefore; i < reads.size(); ++i)
            s.asked[QString::fromUtf8(reads.at(i).target)] += 1;
        return s;
    }
    // The record's rows of the site's pages, by path.
    std::map<QString, PageHistory> rows() const
    {
        std::map<QString, PageHistory> byPath;
        // A connection of the test's own to this bench's record.
        const QString name = QStringLiteral("site-changes-test ") + dir.path();
        QString error;
        if (!QSqlDatabase::contains(name)
            && !OpenRecordConnection(dir.filePath(QStringLiteral("record.db")), name, &error))
            qWarning("%s", qPrintable(error));
        for (const auto &[key, history] : SitePageStore(name).rows(origin))
            byPath[key] = history;
        return byPath;
    }
};

} // namespace

class TestServiceSiteChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void submissionsOfAChangingSite();
    void stampedBuild();
    void robotsUnreadable();
    void checksRateLimited();
    void checksAfterTheReply();
};

void TestServiceSiteChanges::submissionsOfAChangingSite()
{
    Bench b;
    QVERIFY(b.begin());
    // Nested rules, a wildcard with an end anchor, and a tie Allow wins.
    b.robots("User-agent: *\nDisallow: /private/\nAllow: /private/open.html\nDisallow: /*.pdf$\n"
             "Disallow: /tie\nAllow: /tie\n");
    const QString yesterday = DayOf(b.now().addDays(-1));
    const QString recent = b.now().addDays(-2).toString(Qt::ISODate);
    const QString future = b.now().addDays(30).toString(Qt::ISODate);
    QList<QPair<QString, QString>> pages = {
        {"/a.html", recent},
        {"/private/x.html", recent},
        {"/private/open.html", recent},
        {"/doc.pdf", recent},
        {"/doc.pdf.html", recent},
        {"/tie.html", recent},
        {"/noindex-h.html", recent},
        {"/noindex-m.html", recent},
        {"/canon-self.html", recent},
        {"/canon-else.html", recent},
        {"/gone.html", recent},
        {"/gone410.html", recent},
        {"/moved.html", recent},
        {"/live.html", recent},
        {"/daily.html", yesterday},
        {"/future.html", future},
        {"/touched.html", recent},
        {"/undated-static.html", QString()},
        {"/undated-changing.html", QString()},
    };
    b.sitemap(pages);
    for (const char *path : {"/a.html", "/private/open.html", "/doc.pdf.html", "/tie.html", "/gone.html",
                             "/gone410.html", "/moved.html", "/live.html", "/future.html", "/touched.html"})
        b.site.setBehaviour(path, Page(200, {}, {}, path));
    b.site.setBehaviour("/noindex-h.html", Page(200, {}, {{"X-Robots-Tag", "noindex"}}));
    b.site.setBehaviour("/noindex-m.html", Page(200, "<meta name=\"robots\" content=\"noindex, follow\">"));
    b.site.setBehaviour("/canon-self.html", Page(200, "<link rel=\"canonical\" href=\"/canon-self.html\">"));
    b.site.setBehaviour("/canon-else.html", Page(200, "<link rel=\"canonical\" href=\"/a.html\">"));
    b.site.setBehaviour("/daily.html", Page(200, {}, {{"ETag", "\"d1\""}}, "day one"));
    b.site.setBehaviour("/undated-static.html", Page(200, {}, {{"ETag", "\"s1\""}}, "static"));
    b.site.setBehaviour("/undated-changing.html", Page(200, {}, {{"ETag", "\"c1\""}}, "first"));

    // 1. The first submission: the pages that can be indexed go (the
    // undated ones after their first check); robots.txt's disallowed pages
    // are never asked; noindex and canonical elsewhere are skipped.
    b.later(1);
    Bench::Submission s = b.submit();
    QCOMPARE(s.status, EngineStatus::Received);
    QCOMPARE(s.posted,
             QStringList({"/", "/a.html", "/canon-self.html", "/daily.html", "/doc.pdf.html", "/future.html",
                          "/gone.html", "/gone410.html", "/live.html", "/moved.html", "/private/open.html", "/tie.html",
                          "/touched.html", "/undated-changing.html", "/undated-static.html"}));
    QCOMPARE(s.asked.value("/private/x.html"), 0);
    QCOMPARE(s.asked.value("/doc.pdf"), 0);
    QCOMPARE(s.info.blocked, 2);
    QCOMPARE(s.info.noindex, 2);
    QCOMPARE(s.info.canonical, 1);
    QCOMPARE(s.info.checked, 17);
    QCOMPARE(s.info.moved + s.info.removed, 0);
    {
        const auto rows = b.rows();
        QVERIFY(!rows.count("/private/x.html"));
        const PageHistory &stat = rows.at("/undated-static.html");
        QCOMPARE(stat.etag, QByteArray("\"s1\""));
        QVERIFY(stat.contentHash != 0);
        QCOMPARE(CheckVerdict(stat.verdict), CheckVerdict::Announced);
        QVERIFY(stat.accepted > 0);
        QVERIFY(!stat.checkFoundChange);
        QCOMPARE(CheckVerdict(rows.at("/noindex-h.html").verdict), CheckVerdict::Noindex);
        QCOMPARE(CheckVerdict(rows.at("/canon-else.html").verdict), CheckVerdict::CanonicalElsewhere);
        QCOMPARE(rows.at("/noindex-h.html").accepted, 0);
    }

    // 2. Edits: a date-only edit on the day of the last submission with new
    // content; a lastmod moved over the same content; the changing undated
    // page gets a new body and ETag, the static one answers 304. Three pages
    // leave the sitemaps (one gone 404, one 410, one moved) and one leaves
    // them while it stays live: a first reading without them changes nothing.
    b.later(1);
    const QString today = DayOf(b.now());
    const QString touchedLater = b.now().addSecs(-60).toString(Qt::ISODate);
    auto edit = [&](const QString &path, const QString &lastmod) {
        for (auto &page : pages) {
            if (page.first == path)
                page.second = lastmod;
        }
    };
    edit("/daily.html", today);
    edit("/touched.html", touchedLater);
    QList<QPair<QString, QString>> without;
    for (const auto &page : pages) {
        if (page.first != "/gone.html" && page.first != "/gone410.html" && page.first != "/moved.html"
            && page.first != "/live.html")
            without.append(page);
    }
    b.sitemap(without);
    b.site.setBehaviour("/daily.html", Page(200, {}, {{"ETag", "\"d2\""}}, "day one, edited"));
    b.site.setBehaviour("/undated-changing.html", Page(200, {}, {{"ETag", "\"c2\""}}, "second"));
    FakeEngine::Behaviour notModified;
    notModified.status = 304;
    b.site.setBehaviour("/undated-static.html", notModified);
    b.site.setBehaviour("/gone.html", Page(404));
    b.site.setBehaviour("/gone410.html", Page(410));
    b.site.setBehaviour("/moved.html", Page(301, {}, {{"Location", "/a.html"}}));
    s = b.submit();
    QCOMPARE(s.status, EngineStatus::Received);
    QCOMPARE(s.posted, QStringList({"/", "/daily.html", "/undated-changing.html"}));
    QCOMPARE(s.asked.value("/touched.html"), 1);
    QCOMPARE(s.asked.value("/future.html"), 0);
    QCOMPARE(s.asked.value("/a.html"), 0);
    QCOMPARE(s.asked.value("/gone.html"), 0);
    QCOMPARE(s.info.removed + s.info.moved, 0);
    {
        // The static page was asked with the validator kept.
        bool conditional = false;
        for (const FakeEngine::Received &read : b.site.received()) {
            if (read.target == "/undated-static.html" && read.header("If-None-Match") == "\"s1\"")
                conditional = true;
        }
        QVERIFY(conditional);
        const auto rows = b.rows();
        QCOMPARE(rows.at("/gone.html").missed, 1);
        QCOMPARE(rows.at("/live.html").missed, 1);
        QCOMPARE(rows.at("/a.html").missed, 0);
        QCOMPARE(CheckVerdict(rows.at("/touched.html").verdict), CheckVerdict::Unchanged);
        QCOMPARE(rows.at("/undated-changing.html").etag, QByteArray("\"c2\""));
    }

    // 3. The second complete reading without them: they are checked; the
    // removed and moved ones are announced, the live one is kept and counted.
    b.later(1);
    s = b.submit();
    QCOMPARE(s.posted, QStringList({"/", "/gone.html", "/gone410.html", "/moved.html"}));
    QCOMPARE(s.info.removed, 2);
    QCOMPARE(s.info.moved, 1);
    QCOMPARE(s.asked.value("/live.html"), 1);
    QCOMPARE(s.info.live, 1);
    // The service's own page says so to people.
    QVERIFY2(s.page.contains("Announced as moved: 1; as removed: 2. No longer in the sitemaps but still there: 1."),
             s.page.constData());
    QCOMPARE(s.asked.value("/undated-changing.html"), 1); // in rotation, unchanged now
    {
        const auto rows = b.rows();
        QCOMPARE(CheckVerdict(rows.at("/gone.html").verdict), CheckVerdict::Removed);
        QCOMPARE(CheckVerdict(rows.at("/moved.html").verdict), CheckVerdict::Moved);
        QVERIFY(!rows.at("/gone.html").checkFoundChange);
        QCOMPARE(CheckVerdict(rows.at("/live.html").verdict), CheckVerdict::Unchanged);
    }

    // 4. Nothing changed: nothing but the address goes; the removed pages are
    // not announced again, nor asked.
    b.later(1);
    s = b.submit();
    QCOMPARE(s.posted, QStringList({"/"}));
    QCOMPARE(s.asked.value("/gone.html"), 0);
    QCOMPARE(s.asked.value("/moved.html"), 0);
    QCOMPARE(s.info.removed + s.info.moved, 0);

    // 5. A reading that is not complete (a sitemap file fails) removes
    // nothing: a page it misses is not counted as missed.
    b.later(1);
    b.site.setBehaviour("/sitemap.xml", Document(SitemapIndexXml({b.origin + "/one.xml", b.origin + "/two.xml"})));
    QList<QPair<QString, QString>> one;
    for (const auto &page : without) {
        if (page.first != "/a.html")
            one.append({b.origin + page.first, page.second});
    }
    b.site.setBehaviour("/one.xml", Document(UrlSetXml(one)));
    b.site.setBehaviour("/two.xml", Page(500));
    s = b.submit();
    QCOMPARE(s.posted, QStringList({"/"}));
    QCOMPARE(b.rows().at("/a.html").missed, 0);
}

void TestServiceSiteChanges::stampedBuild()
{
    // A build that stamps every lastmod with its own time: the dates say
    // nothing, so the pages go by their checks, and a deploy that changes one
    // page announces that page alone.
    Bench b;
    QVERIFY(b.begin());
    b.robots("User-agent: *\nAllow: /\n");
    auto deploy = [&](const QDateTime &stamp) {
        QList<QPair<QString, QString>> pages;
        for (int i = 0; i < 60; ++i)
            pages.append({QStringLiteral("/p%1.html").arg(i), stamp.addSecs(i).toString(Qt::ISODate)});
        b.sitemap(pages);
    };
    for (int i = 0; i < 60; ++i)
        b.site.setBehaviour(QStringLiteral("/p%1.html").arg(i).toUtf8(),
                            Page(200, {}, {{"ETag", "\"" + QByteArray::number(i) + "\""}}, QByteArray::number(i)));
    b.later(1);
    deploy(b.now().addSecs(-300));
    Bench::Submission s = b.submit();
    QCOMPARE(s.posted.size(), 61); // the address and every page, on their first check

    b.later(1);
    deploy(b.now().addSecs(-300));
    s = b.submit();
    QCOMPARE(s.posted, QStringList({"/"}));
    QCOMPARE(s.info.checked, 60);

    b.later(1);
    deploy(b.now().addSecs(-300));
    b.site.setBehaviour("/p7.html", Page(200, {}, {{"ETag", "\"7b\""}}, "seven, edited"));
    s = b.submit();
    QCOMPARE(s.posted, QStringList({"/", "/p7.html"}));
}

void TestServiceSiteChanges::robotsUnreadable()
{
    Bench b;
    QVERIFY(b.begin());
    b.sitemap({{"/a.html", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    b.site.setBehaviour("/robots.txt", Page(503));
    b.site.setBehaviour("/a.html", Page(200));
    const Bench::Submission s = b.submit();
    QCOMPARE(s.status, EngineStatus::Failed);
    QVERIFY(s.posted.isEmpty());
    QCOMPARE(s.asked.value("/a.html"), 0);
    QVERIFY2(s.page.contains("robots.txt answered HTTP 503"), s.page.constData());
}

void TestServiceSiteChanges::checksRateLimited()
{
    // The site answers 429 to a check: the checks of the site end for this
    // time, the pages not checked stay due and go once the site answers.
    Bench b;
    QVERIFY(b.begin());
    b.robots("User-agent: *\nAllow: /\n");
    QList<QPair<QString, QString>> pages;
    const QString recent = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
    for (int i = 0; i < 6; ++i) {
        pages.append({QStringLiteral("/p%1.html").arg(i), recent});
        b.site.setBehaviour(QStringLiteral("/p%1.html").arg(i).toUtf8(), Page(429));
    }
    b.sitemap(pages);
    b.later(1);
    Bench::Submission s = b.submit();
    QCOMPARE(s.posted, QStringList({"/"}));
    QVERIFY(s.info.checked <= 2); // at most the two on their way when the first 429 came
    QCOMPARE(s.info.checked + s.info.checkWaiting, 6);
    int asked = 0;
    for (int i = 0; i < 6; ++i)
        asked += s.asked.value(QStringLiteral("/p%1.html").arg(i));
    QVERIFY(asked <= 2);

    for (int i = 0; i < 6; ++i)
        b.site.setBehaviour(QStringLiteral("/p%1.html").arg(i).toUtf8(), Page(200));
    b.later(1);
    s = b.submit();
    QCOMPARE(s.posted.size(), 7);
}

void TestServiceSiteChanges::checksAfterTheReply()
{
    // Many undated pages that answer slowly: the submission's time checks a
    // few, the rest are checked after its reply; the service stops in the
    // middle of those checks and starts again on the same record: what was
    // checked stays checked (written as the checks go, and at the stop), a page found changed is announced by the next
    // submission without a check, and the reply tells what was found since.
    Bench b;
    QVERIFY(b.begin());
    b.robots("User-agent: *\nAllow: /\n");
    constexpr int Pages = 40;
    QList<QPair<QString, QString>> pages;
    for (int i = 0; i < Pages; ++i) {
        pages.append({QStringLiteral("/u%1.html").arg(i), QString()});
        FakeEngine::Behaviour slow = Page(200, {}, {}, QByteArray::number(i));
        slow.delayMs = 600;
        b.site.setBehaviour(QStringLiteral("/u%1.html").arg(i).toUtf8(), slow);
    }
    // The service's own clock throughout: what the checks since the last
    // submission found is told by the record's.
    b.sitemap(pages);
    // 2 s: the checks have well under a second of it, two at a time.
    Bench::Submission s = b.submit(2);
    QVERIFY2(s.info.checkWaiting > 0, s.page.constData());
    QVERIFY(s.info.checked < Pages);
    // The rows the submission's own checks left (the checks after the reply
    // write theirs when they end).
    // (each check with an answer leaves one; the reply may go before they
    // are written when the time is up).
    const qint64 expectedAtReply = s.info.checked - s.info.checkFailed;
    int checkedAtReply = 0;
    for (int wait = 0; wait < 100; ++wait) {
        checkedAtReply = 0;
        for (const auto &[path, row] : b.rows())
            checkedAtReply += row.checked > 0 ? 1 : 0;
        if (checkedAtReply >= expectedAtReply)
            break;
        QTest::qWait(50);
    }
    QCOMPARE(checkedAtReply, expectedAtReply);
    // The checks go on after the reply and write what they found as they
    // go; the service stops once some of it is in the record, before they
    // are all made (they take at least Pages × 600 ms / 2).
    int flushed = 0;
    for (int wait = 0; wait < 300 && flushed <= checkedAtReply; ++wait) {
        QTest::qWait(50);
        flushed = 0;
        for (const auto &[path, row] : b.rows())
            flushed += row.checked > 0 ? 1 : 0;
    }
    QVERIFY(flushed > checkedAtReply);
    b.restart();
    // What the checks after the reply found is in the record: the pages
    // they found to announce wait for the next submission.
    QStringList waiting;
    int checkedBefore = 0;
    for (const auto &[path, row] : b.rows()) {
        checkedBefore += row.checked > 0 ? 1 : 0;
        if (row.checkFoundChange)
            waiting.append(path);
    }
    QVERIFY(checkedBefore >= flushed);
    QVERIFY(checkedBefore < Pages);
    QCOMPARE(waiting.size(), checkedBefore - checkedAtReply);

    // The next submission, the pages quick now: those waiting go without
    // another check, the pages never checked are checked and go, the ones
    // announced before are checked in rotation and found unchanged. Every
    // page has been announced once.
    for (int i = 0; i < Pages; ++i)
        b.site.setBehaviour(QStringLiteral("/u%1.html").arg(i).toUtf8(), Page(200, {}, {}, QByteArray::number(i)));
    const Bench::Submission next = b.submit();
    QCOMPARE(next.status, EngineStatus::Received);
    for (const QString &path : std::as_const(waiting)) {
        QCOMPARE(next.asked.value(path), 0);
        QVERIFY(next.posted.contains(path));
    }
    QStringList announced = s.posted + next.posted;
    announced.removeAll(QStringLiteral("/"));
    announced.sort();
    announced.removeDuplicates();
    QCOMPARE(announced.size(), Pages);
    QCOMPARE(s.posted.size() + next.posted.size(), Pages + 2);
    // The reply tells what the checks after the last reply found: the
    // pages they checked, all first checks of pages to announce.
    QVERIFY2(next.info.since.present, next.page.constData());
    QCOMPARE(next.info.since.checked, qint64(waiting.size()));
    QCOMPARE(next.info.since.unchanged + next.info.since.noindex + next.info.since.failed, 0);
    QVERIFY2(next.page.contains("Since your last submission ("), next.page.constData());
}

QTEST_GUILESS_MAIN(TestServiceSiteChanges)
#include "tst_service_site_changes.moc"
