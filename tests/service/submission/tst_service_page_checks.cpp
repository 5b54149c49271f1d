// The checks of a submission's pages against one site on loopback: what
// each answer makes of the page, the validators sent back, the head read no
// further than </head>, no redirect followed, a 429 ending the site's
// checks, and the time given bounding them.
#include "FakeEngine.h"
#include "PageChecks.h"
#include "SiteFetcher.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// The port is the one the fake site took when it began to listen, so listen() has to come before
// this call. Loopback is a private address, hence allowPrivate, and no other port is allowed.
SiteFetcher::Settings Settings(quint16 port)
{
    SiteFetcher::Settings settings;
    settings.allowedPorts = {port};
    settings.allowPrivate = true;
    settings.perSiteRate = 0;
    return settings;
}

// The Content-Type is added after the caller's headers and just when there is a body, so the bare
// 301, 304, 410 and 429 answers go out without one. A caller that passes its own Content-Type with
// a body would send two.
FakeEngine::Behaviour Answer(int status, const QByteArray &body = {},
                             const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    FakeEngine::Behaviour behaviour;
    behaviour.status = status;
    behaviour.body = body;
    behaviour.headers = headers;
    if (!body.isEmpty())
        behaviour.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    return behaviour;
}

// The argument lands behind a fixed title and in front of </head>. Pages built with the same
// argument therefore have the same head byte for byte, which headOnly() relies on when it compares
// hashes.
QByteArray Html(const QByteArray &head)
{
    return "<html><head><title>t</title>" + head + "</head><body>text</body></html>";
}

} // namespace

// QTest::addColumn and QFETCH carry a row's values as QVariant, which needs the type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(FakeEngine::Behaviour)

class TestServicePageChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void headOnly();
    void tooManyRequestsEndsTheChecks();
    void timeBoundsTheChecks();
};

// verdicts() runs once for each row here, with a new site and new checks each time, so no row sees
// what an earlier one kept.
void TestServicePageChecks::verdicts_data()
{
    QTest::addColumn<FakeEngine::Behaviour>("answer");
    QTest::addColumn<bool>("checkedBefore");
    // The verdict is held as an int, so the enum needs no meta-type of its own and a failing
    // comparison prints both numbers.
    QTest::addColumn<int>("verdict");

    QTest::newRow("200 first check") << Answer(200, Html({}), {{"ETag", "\"v1\""}}) << false
                                     << int(PageVerdict::Announced);
    QTest::newRow("noindex by header") << Answer(200, Html({}), {{"X-Robots-Tag", "noindex"}}) << false
                                       << int(PageVerdict::Noindex);
    // The directive stands in a comma-separated list beside "follow", so the list has to be split
    // and not compared as a whole.
    QTest::newRow("noindex by meta") << Answer(200, Html("<meta name=\"robots\" content=\"noindex,follow\">")) << false
                                     << int(PageVerdict::Noindex);
    // The href is relative: against /page.html it leads to /other.html on the same site, which is
    // another page and so not one to announce.
    QTest::newRow("canonical elsewhere by link") << Answer(200, Html("<link rel=\"canonical\" href=\"/other.html\">"))
                                                 << false << int(PageVerdict::CanonicalElsewhere);
    QTest::newRow("canonical elsewhere by header")
        << Answer(200, Html({}), {{"Link", "</other.html>; rel=\"canonical\""}}) << false
        << int(PageVerdict::CanonicalElsewhere);
    // Here the relative href leads back to the address being checked. A canonical link alone does
    // not withhold a page, just one that names a different address.
    QTest::newRow("canonical to itself") << Answer(200, Html("<link rel=\"canonical\" href=\"/page.html\">")) << false
                                         << int(PageVerdict::Announced);
    QTest::newRow("301 not followed") << Answer(301, {}, {{"Location", "/other.html"}}) << false
                                      << int(PageVerdict::Moved);
    QTest::newRow("404") << Answer(404, "gone") << false << int(PageVerdict::Removed);
    QTest::newRow("410") << Answer(410) << false << int(PageVerdict::Removed);
    // The one row with kept validators: a 304 has a meaning just as the answer to a conditional
    // request, and it brings no body to hash.
    QTest::newRow("304 against kept validators") << Answer(304) << true << int(PageVerdict::Unchanged);
    QTest::newRow("503 stays due") << Answer(503, "busy") << false << int(PageVerdict::Retry);
}

void TestServicePageChecks::verdicts()
{
    QFETCH(FakeEngine::Behaviour, answer);
    QFETCH(bool, checkedBefore);
    QFETCH(int, verdict);

    FakeEngine site;
    QVERIFY(site.listen());
    site.setBehaviour("/page.html", answer);
    // The target of the redirect and of the canonical links does exist. Following one would
    // succeed quietly, and the count of received requests below is what would show it.
    site.setBehaviour("/other.html", Answer(200, Html({})));
    SiteFetcher fetcher(Settings(site.port()));
    PageChecks checks(fetcher, "*");
    PageChecks::Page page;
    page.url = site.url(QStringLiteral("/page.html"));
    // The tag and the date have to come back unaltered in If-None-Match and If-Modified-Since,
    // quotes of the tag included. The hash is just some value that is not zero.
    if (checkedBefore) {
        page.last.checked = true;
        page.last.etag = "\"v1\"";
        page.last.lastModified = "Sat, 02 Jan 2027 10:00:00 GMT";
        page.last.contentHash = 42;
    }
    // The spy is connected before start(), so that finished() is counted however early it comes.
    QSignalSpy finished(&checks, &PageChecks::finished);
    checks.start({page}, 5000);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(checks.outcomes().size(), 1);
    // An outcome is optional, since a page may stay unchecked. QVERIFY leaves the function on
    // failure, so the dereference on the next line is not reached without a value.
    QVERIFY(checks.outcomes().at(0).has_value());
    QCOMPARE(int(checks.outcomes().at(0)->verdict), verdict);
    QCOMPARE(checks.done(), 1);
    // A page to retry counts in both numbers: the 503 row ends with done() at 1 and failed() at 1.
    // Removed, moved and noindex pages are results, not failures.
    QCOMPARE(checks.failed(), verdict == int(PageVerdict::Retry) ? 1 : 0);
    // One GET of the page, none of where it leads, with the validators kept.
    const QList<FakeEngine::Received> received = site.received();
    // The size is compared first because at(0) on an empty list would abort the whole run instead
    // of failing this row.
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).method, QByteArray("GET"));
    QCOMPARE(received.at(0).target, QByteArray("/page.html"));
    // For a page not checked before, the expected value is empty: no validator may be made up.
    QCOMPARE(received.at(0).header("If-None-Match"), checkedBefore ? QByteArray("\"v1\"") : QByteArray());
    QCOMPARE(received.at(0).header("If-Modified-Since"),
             checkedBefore ? QByteArray("Sat, 02 Jan 2027 10:00:00 GMT") : QByteArray());
    // Two rows get here, the plain first check and the canonical to itself. What is kept from them
    // must be enough to compare the next check with.
    if (verdict == int(PageVerdict::Announced) && !checkedBefore) {
        QVERIFY(checks.outcomes().at(0)->kept.checked);
        QVERIFY(checks.outcomes().at(0)->kept.contentHash != 0);
    }
}

void TestServicePageChecks::headOnly()
{
    // A page whose head ends early and whose body is long: the check's hash
    // is of the head alone, so a change below it is no change, and one in
    // the head is.
    FakeEngine site;
    QVERIFY(site.listen());
    // 200 KiB of text after </html>, sent for /a.html in pieces of 4 KiB. /b.html has the same
    // head and as much of another letter, without chunked being set.
    const QByteArray tail(200 * 1024, 'x');
    FakeEngine::Behaviour big = Answer(200, Html({}) + tail);
    big.chunked = true;
    big.chunkSize = 4096;
    site.setBehaviour("/a.html", big);
    FakeEngine::Behaviour bigOther = Answer(200, Html({}) + QByteArray(200 * 1024, 'y'));
    site.setBehaviour("/b.html", bigOther);
    site.setBehaviour("/c.html", Answer(200, Html("<meta name=\"description\" content=\"new\">")));
    SiteFetcher fetcher(Settings(site.port()));
    PageChecks checks(fetcher, "*");
    QSignalSpy finished(&checks, &PageChecks::finished);
    // The second member of each page, its last check, is left empty, so the three are first checks
    // and no validators are sent.
    checks.start({{site.url(QStringLiteral("/a.html")), {}},
                  {site.url(QStringLiteral("/b.html")), {}},
                  {site.url(QStringLiteral("/c.html")), {}}},
                 5000);
    QTRY_COMPARE(finished.size(), 1);
    const auto &outcomes = checks.outcomes();
    QCOMPARE(outcomes.size(), 3);
    for (const auto &outcome : outcomes) {
        QVERIFY(outcome.has_value());
        QCOMPARE(int(outcome->verdict), int(PageVerdict::Announced));
    }
    // Html({}) begins with exactly this text, so equal hashes mean that the body and the 200 KiB
    // behind it did not enter, and that </head> itself did.
    QCOMPARE(outcomes.at(0)->kept.contentHash, PageContentHash("<html><head><title>t</title></head>"));
    QCOMPARE(outcomes.at(1)->kept.contentHash, outcomes.at(0)->kept.contentHash);
    QVERIFY(outcomes.at(2)->kept.contentHash != outcomes.at(0)->kept.contentHash);
    // Far less than the long bodies came in.
    QVERIFY2(fetcher.traffic().bodyBytes < 3 * 64 * 1024, qPrintable(QString::number(fetcher.traffic().bodyBytes)));
}

void TestServicePageChecks::tooManyRequestsEndsTheChecks()
{
    FakeEngine site;
    QVERIFY(site.listen());
    // Without a path the behaviour serves each address that has none of its own; the next line
    // sets /p1.html apart.
    site.setBehaviour(Answer(200, Html({})));
    site.setBehaviour("/p1.html", Answer(429, {}, {{"Retry-After", "1"}}));
    SiteFetcher fetcher(Settings(site.port()));
    PageChecks checks(fetcher, "*");
    // One at a time makes the order certain: /p0.html is done and /p1.html answers 429 before
    // /p2.html could be asked. With more in parallel the request count below would depend on
    // timing.
    checks.setParallel(1);
    QList<PageChecks::Page> pages;
    for (int i = 0; i < 6; ++i)
        pages.append({site.url(QStringLiteral("/p%1.html").arg(i)), {}});
    QSignalSpy finished(&checks, &PageChecks::finished);
    checks.start(pages, 5000);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(checks.rateLimited());
    QCOMPARE(int(checks.outcomes().at(0)->verdict), int(PageVerdict::Announced));
    QCOMPARE(int(checks.outcomes().at(1)->verdict), int(PageVerdict::Retry));
    // The pages after the 429 have no outcome at all, which is different from Retry: they were not
    // asked.
    for (int i = 2; i < 6; ++i)
        QVERIFY(!checks.outcomes().at(i).has_value());
    // One request each for /p0.html and /p1.html. A second try after the one second of Retry-After
    // would make it three.
    QCOMPARE(site.requestCount(), 2);
}

void TestServicePageChecks::timeBoundsTheChecks()
{
    // Each page answers after 300 ms; one second checks a few of ten, one
    // at a time, and the rest stay unchecked.
    FakeEngine site;
    QVERIFY(site.listen());
    FakeEngine::Behaviour slow = Answer(200, Html({}));
    slow.delayMs = 300;
    site.setBehaviour(slow);
    SiteFetcher fetcher(Settings(site.port()));
    PageChecks checks(fetcher, "*");
    // In sequence the answers come at about 300, 600 and 900 ms, and a fourth would come at 1200
    // ms, after the time given.
    checks.setParallel(1);
    QList<PageChecks::Page> pages;
    for (int i = 0; i < 10; ++i)
        pages.append({site.url(QStringLiteral("/p%1.html").arg(i)), {}});
    QSignalSpy finished(&checks, &PageChecks::finished);
    checks.start(pages, 1000);
    // All ten pages would take about 3000 ms, less than this wait. If the time given were not
    // kept, the count of unchecked pages would show it, not a timeout here.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    qsizetype unchecked = 0;
    for (const auto &outcome : checks.outcomes())
        unchecked += outcome.has_value() ? 0 : 1;
    // About three checks fit, which leaves seven. Asking for five leaves room for timing, and
    // done() >= 1 below rules out that nothing ran.
    QVERIFY2(unchecked >= 5, qPrintable(QString::number(unchecked)));
    QVERIFY(checks.done() >= 1);
    // A page still in flight when the time ends must be either done or unchecked, not both and not
    // lost.
    QCOMPARE(qsizetype(checks.done()) + unchecked, 10);
}

// The generated main runs a QCoreApplication, which gives the network code an event loop without
// needing a display. The .moc file is included because the class with Q_OBJECT is declared in this
// .cpp.
QTEST_GUILESS_MAIN(TestServicePageChecks)
#include "tst_service_page_checks.moc"
