// WebSub hubs take feeds: the service reads the site's home page once, finds
// the feeds it names on the site and publishes each to each ticked hub. The
// page is read on loopback here; host names are looked up through the site
// reader's lookup seam, so nothing leaves the machine.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "FeedDiscovery.h"
#include "Pages.h"
#include "PublicAddress.h"
#include "ServiceTestKit.h"
#include "SubmissionService.h"
#include "support/FakeEngineAnswers.h"

#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using HostTable = QMap<QString, QList<QHostAddress>>;

// Answers lookups from a table, from the event loop as a resolver does.
// Each name's list is used in turn, the last one from then on (a name
// that changes its address between two lookups).
void LookUpFrom(SiteFetcher &site, const QMap<QString, QList<QList<QHostAddress>>> &table)
{
    // The lookup function is copied into the fetcher and outlives this call, so the counters sit
    // behind a shared pointer that its copies have in common. A new call of LookUpFrom() starts
    // again from zero.
    auto calls = std::make_shared<QMap<QString, int>>();
    site.setHostLookup([table, calls](const QString &host, QObject *context, OutboundConnection::LookupDone done) {
        // The context object guards the timer: if it is destroyed before the event loop gets here,
        // done is not called. The captures are copies, as the caller's variables are gone by then.
        QTimer::singleShot(0, context, [table, calls, host, done] {
            const auto it = table.constFind(host);
            // An unknown name and a name with an empty list both fail like a missing host. The
            // second test also keeps the index below from becoming -1.
            if (it == table.cend() || it->isEmpty()) {
                done({}, QStringLiteral("Host not found"));
                return;
            }
            // A name asked for the first time starts at 0. With two lists, the first lookup takes
            // index 0, the second index 1, and the third is held at index 1 by qMin.
            const int n = (*calls)[host]++;
            done(it->at(qMin(n, int(it->size()) - 1)), {});
        });
    });
}

// The outer list holds one entry per lookup and the inner one the addresses of that answer. With a
// single entry, each lookup gives 127.0.0.1.
QList<QList<QHostAddress>> Loopback() { return {{QHostAddress(QHostAddress::LocalHost)}}; }

QByteArray PublishBody(const QString &feed) { return "hub.mode=publish&hub.url=" + QUrl::toPercentEncoding(feed); }

// The bodies a hub has received so far, sorted so that a comparison does not depend on the order
// of arrival. Repeats stay in the list, so a feed published twice would show up.
QStringList PublishedBodies(const FakeEngine &hub)
{
    QStringList bodies;
    for (const FakeEngine::Received &r : hub.received())
        bodies.append(QString::fromLatin1(r.body));
    bodies.sort();
    return bodies;
}

} // namespace

// Tests of feed discovery, from the parsing functions alone up to whole submissions. Qt Test runs
// each function once per row of the _data function of the same name and calls cleanup() after each
// run. The submission tests follow a fixed order: make the fake site, add its port to m_sitePorts,
// call start(), install the lookup table, then submit().
class TestServiceFeeds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void findFeeds_data();
    void findFeeds();
    void feedOnSite_data();
    void feedOnSite();
    void ownerReasons();
    void publicAddresses_data();
    void publicAddresses();
    void privateSitesSetting();

    void hubsGetEachFeed_data();
    void hubsGetEachFeed();
    void siteIsReadOnlyForHubs();
    void siteOnPrivateAddressIsNotRead();
    void redirects_data();
    void redirects();
    void feedsOffTheSiteAreNotPublished();
    void pageThatNeverEnds();
    void fixedSiteHost();

private:
    // Makes a listening fake server that m_fakes owns. The pointer is good until cleanup().
    FakeEngine *fake(const FakeEngine::Behaviour &behaviour);
    // Two hubs (answering hubStatus), one GET engine and the service;
    // returns the service's port.
    quint16 start(int hubStatus, bool allowPrivateSites, int maxTimeoutMs = 4000,
                  const QHash<QString, QHostAddress> &siteHosts = {});
    // Sends one client request with the given engines ticked and returns the raw HTTP response. It
    // needs the configuration that start() made.
    QByteArray submit(quint16 port, const QString &address, const QStringList &ticked);

    std::unique_ptr<SubmissionService> m_service;
    // Kept beside the service because the request and the reading of its response both depend on
    // the same list of engines.
    ServiceConfig m_config;
    QList<int> m_sitePorts; // ports of this test's sites, which submissions may name
    QStringList m_log;      // the service's log of site reads
    // Owns the fake servers of the current run; cleanup() deletes them.
    QList<FakeEngine *> m_fakes;
    // Both hubs belong to m_fakes and are usable from start() until cleanup(). The next start()
    // points them at new servers.
    FakeEngine *m_hubA = nullptr;
    FakeEngine *m_hubB = nullptr;
};

// Ends a run and leaves the object ready for another start(). Qt Test calls it after each run, and
// fixedSiteHost() calls it itself between its two passes.
void TestServiceFeeds::cleanup()
{
    // The service goes first: it may still hold connections to the fake servers, and its log sink
    // writes to m_log.
    m_service.reset();
    qDeleteAll(m_fakes);
    m_fakes.clear();
    m_sitePorts.clear();
    m_log.clear();
}

FakeEngine *TestServiceFeeds::fake(const FakeEngine::Behaviour &behaviour)
{
    auto *engine = new FakeEngine;
    engine->setBehaviour(behaviour);
    // A failure ends the program, because QVERIFY returns without a value and so cannot be used in
    // a function that returns one.
    if (!engine->listen())
        qFatal("a fake engine cannot listen on 127.0.0.1");
    m_fakes.append(engine);
    return engine;
}

// Builds the configuration completely before it makes the service from it. Ports of fake sites
// have to be in m_sitePorts by now, since they are copied into the configuration here.
quint16 TestServiceFeeds::start(int hubStatus, bool allowPrivateSites, int maxTimeoutMs,
                                const QHash<QString, QHostAddress> &siteHosts)
{
    m_hubA = fake(Answer(hubStatus, {}));
    m_hubB = fake(Answer(hubStatus, {}));
    FakeEngine *get = fake(Answer(200, {}));
    // The hubs sit at different paths, one of them the bare root. The GET engine does not depend
    // on the site's page, so tests can use it to show that trouble with the site leaves other
    // engines alone.
    m_config = TestConfig(
        {Engine(QStringLiteral("Hub_A"), Channel::WebSub, m_hubA->url(QStringLiteral("/hub"))),
         Engine(QStringLiteral("Hub_B"), Channel::WebSub, m_hubB->url(QStringLiteral("/"))),
         Engine(QStringLiteral("Get_engine"), Channel::GetTemplate, get->url(QStringLiteral("/a?u={url}")))});
    m_config.site.allowPrivateSites = allowPrivateSites;
    m_config.submission.maxTimeoutMs = maxTimeoutMs;
    m_config.site.siteHosts = siteHosts;
    // Added to the ports TestConfig() already allows, not put in their place. Without this the
    // service would refuse the fake sites because of their port numbers.
    m_config.site.sitePorts += m_sitePorts;
    m_service = std::make_unique<SubmissionService>(m_config, nullptr);
    // The sink holds this object's pointer, so m_log may be read or cleared as long as the object
    // lives.
    m_service->siteFetcher().setLogSink([this](const QString &line) { m_log.append(line); });
    QString error;
    const quint16 port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    if (port == 0)
        qFatal("the service cannot listen: %s", qPrintable(error));
    return port;
}

QByteArray TestServiceFeeds::submit(quint16 port, const QString &address, const QStringList &ticked)
{
    // The 15000 ms wait is far above the 4000 ms that start() sets by default, so the service's
    // own time limit takes effect before this one.
    return Exchange(
        port, ClientSubmissionRequest(port, m_config, ticked, QStringLiteral("owner@site.example"), address), 15000);
}

void TestServiceFeeds::findFeeds_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("feeds");
    // The page lies in a folder, so a relative address and one from the root give different
    // results: feed.xml becomes /blog/feed.xml, while /atom stays at the root.
    const QString page = QStringLiteral("https://www.site.example/blog/index.html");
    QTest::addColumn<QString>("pageUrl");

    QTest::newRow("rss, relative") << QByteArray(
        "<html><head><link rel=\"alternate\" type=\"application/rss+xml\" href=\"feed.xml\"></head></html>")
                                   << QStringList {QStringLiteral("https://www.site.example/blog/feed.xml")} << page;
    // Tag names, attribute names and values count in either case, quotes are optional, a charset
    // after the type is ignored, and alternate may be one of several words in rel. An address
    // starting with // takes the page's https. The foreign host stays in the list, as FindFeeds()
    // does not judge hosts; that is FeedOnSite()'s part.
    QTest::newRow("rss and atom, order kept")
        << QByteArray("<HEAD><LINK REL='Alternate' TYPE='application/atom+xml; charset=utf-8' HREF='/atom'>\n"
                      "<link type=application/rss+xml href=//feeds.example.net/rss rel=\"home alternate\"/></HEAD>")
        << QStringList {QStringLiteral("https://www.site.example/atom"),
                        QStringLiteral("https://feeds.example.net/rss")}
        << page;
    // Both references stand for an ampersand. Once #top is dropped, both links are /f?a=1&b=2, and
    // the address is listed once.
    QTest::newRow("character references, fragment dropped, repeat dropped")
        << QByteArray("<link rel=alternate type=application/rss+xml href=\"/f?a=1&amp;b=2#top\">"
                      "<link rel=alternate type=application/rss+xml href=\"/f?a=1&#38;b=2\">")
        << QStringList {QStringLiteral("https://www.site.example/f?a=1&b=2")} << page;
    // The base address replaces the page's for relative links, including its host and scheme, so a
    // page read over https gives an http feed here.
    QTest::newRow("base href") << QByteArray(
        "<base href=\"http://cdn.site.example/x/\"><link rel=alternate type=application/rss+xml href=rss>")
                               << QStringList {QStringLiteral("http://cdn.site.example/x/rss")} << page;
    // Each element fails for a reason of its own: a style sheet, an HTML page, no type, an element
    // other than link, a script address, an ftp address, a user and password in the address, and
    // no address.
    QTest::newRow("not feeds") << QByteArray(
        "<link rel=stylesheet type=text/css href=/s.css>"
        "<link rel=alternate type=text/html href=/fr/>"
        "<link rel=alternate hreflang=de href=/de/>"
        "<a rel=alternate type=application/rss+xml href=/a>"
        "<link rel=alternate type=application/rss+xml href=\"javascript:alert(1)\">"
        "<link rel=alternate type=application/rss+xml href=\"ftp://site.example/rss\">"
        "<link rel=alternate type=application/rss+xml href=\"http://user:pw@site.example/rss\">"
        "<link rel=alternate type=application/rss+xml>")
                               << QStringList() << page;
    // The same link appears in a comment, a script and a style sheet, where it is text and not an
    // element. The last link proves that reading goes on after each of them.
    QTest::newRow("comments and scripts are not read")
        << QByteArray("<!-- <link rel=alternate type=application/rss+xml href=/old> -->"
                      "<script>var s = '<link rel=alternate type=application/rss+xml href=/js>';</script>"
                      "<style>/* <link rel=alternate type=application/rss+xml href=/css> */</style>"
                      "<link rel=alternate type=application/rss+xml href=/real>")
        << QStringList {QStringLiteral("https://www.site.example/real")} << page;
    // Ending the tag at the first > would cut it off inside the title and lose the attributes
    // after it.
    QTest::newRow("quoted > inside a value")
        << QByteArray("<link title=\"a > b\" rel=alternate type=application/rss+xml href=/q>")
        << QStringList {QStringLiteral("https://www.site.example/q")} << page;
    QByteArray many;
    QStringList first;
    // Writes three links more than the limit and expects just those below it, in page order, so
    // the last three are the ones dropped.
    for (int i = 0; i < MaxFeedsPerSite + 3; ++i) {
        many += "<link rel=alternate type=application/rss+xml href=/f" + QByteArray::number(i) + ">";
        if (i < MaxFeedsPerSite)
            first.append(QStringLiteral("https://www.site.example/f%1").arg(i));
    }
    QTest::newRow("at most the first feeds") << many << first << page;
    // A reference ends within ten characters: "&" without a ";" near it is
    // kept as it is, however many there are (each once searched the rest of
    // the value), and the page is read on past them.
    QTest::newRow("ampersands without references")
        << QByteArray("<link rel=alternate type=application/rss+xml href=\"/f?x=&&&&amp;y=1&z;&ampx=2\">")
        << QStringList {QStringLiteral("https://www.site.example/f?x=&&&&y=1&z;&ampx=2")} << page;
    // The long address is not expected in the result, but the link after it is, so one huge value
    // must not stop the search.
    QTest::newRow("a value of 200,000 ampersands, then a feed")
        << "<link rel=alternate type=application/rss+xml href=\"/a?" + QByteArray(200000, '&')
            + "\"><link rel=alternate type=application/rss+xml href=/b>"
        << QStringList {QStringLiteral("https://www.site.example/b")} << page;
    // The page ends inside the tag, as it can when reading stops at the size limit. Half an
    // address must not be taken for a feed.
    QTest::newRow("unfinished tag at the end")
        << QByteArray("<link rel=alternate type=application/rss+xml href=\"/cut") << QStringList() << page;
}

void TestServiceFeeds::findFeeds()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, feeds);
    QFETCH(QString, pageUrl);
    // The lists are compared with their order, so page order and the removal of repeats are
    // checked too.
    QCOMPARE(FindFeeds(html, QUrl(pageUrl)), feeds);
}

void TestServiceFeeds::feedOnSite_data()
{
    QTest::addColumn<QString>("feed");
    QTest::addColumn<bool>("onSite");
    QTest::newRow("same host") << QStringLiteral("http://www.site.example/feed.xml") << true;
    QTest::newRow("https") << QStringLiteral("https://www.site.example/feed.xml") << true;
    QTest::newRow("bare twin") << QStringLiteral("http://site.example/rss") << true;
    QTest::newRow("host case") << QStringLiteral("http://WWW.Site.Example/rss") << true;
    QTest::newRow("allowed port") << QStringLiteral("http://www.site.example:8443/rss") << true;
    QTest::newRow("port not allowed") << QStringLiteral("http://www.site.example:6379/rss") << false;
    QTest::newRow("metadata address") << QStringLiteral("http://169.254.169.254/x") << false;
    QTest::newRow("other host") << QStringLiteral("https://feeds.example.net/a") << false;
    QTest::newRow("sub-domain") << QStringLiteral("http://blog.site.example/rss") << false;
    // This host begins with the site's full name, so comparing just the start of the two names
    // would wrongly accept it.
    QTest::newRow("look-alike") << QStringLiteral("http://www.site.example.evil.example/rss") << false;
    QTest::newRow("user") << QStringLiteral("http://me@www.site.example/rss") << false;
    QTest::newRow("scheme") << QStringLiteral("ftp://www.site.example/rss") << false;
}

void TestServiceFeeds::feedOnSite()
{
    QFETCH(QString, feed);
    QFETCH(bool, onSite);
    // This check works on the addresses alone and looks up no host. Whether the host leads to a
    // public address is tested elsewhere, with submissions.
    QCOMPARE(FeedOnSite(QUrl(QStringLiteral("http://www.site.example/")), QUrl(feed), {80, 443, 8443}), onSite);
}

void TestServiceFeeds::ownerReasons()
{
    // What the owner reads names a kind of failure, never an address.
    const QList<SiteProblem> problems = {SiteProblem::Refused,  SiteProblem::NotHttp,  SiteProblem::NotPublic,
                                         SiteProblem::TimedOut, SiteProblem::TooLarge, SiteProblem::OffSite,
                                         SiteProblem::Failed};
    // Collects the texts to show that they differ: two problems with the same wording would leave
    // the set smaller than the list.
    QSet<QString> seen;
    for (SiteProblem problem : problems) {
        const QString reason = OwnerReason(problem);
        QVERIFY(reason.startsWith(QLatin1String("the site could not be read: ")));
        // Without digits, neither an IPv4 address nor a port number can be part of the text.
        QVERIFY(!reason.contains(QRegularExpression(QStringLiteral("[0-9]"))));
        seen.insert(reason);
    }
    QCOMPARE(seen.size(), problems.size());
    // No problem gives no text, so an empty reason can stand for success.
    QVERIFY(OwnerReason(SiteProblem::None).isEmpty());
}

void TestServiceFeeds::publicAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");
    const QList<QPair<const char *, bool>> rows = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"2606:4700::6810:85e5", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"255.255.255.255", false},
        {"224.0.0.1", false},
        {"192.0.2.7", false},
        {"198.18.0.1", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
        {"2002:c0a8:101::1", false},
        {"2001:0:4136:e378::1", false},
    };
    // The address is also the row's name, so a failure shows which one was judged wrongly.
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << row.second;
}

void TestServiceFeeds::publicAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    const QHostAddress parsed(address);
    // A mistyped address would parse to a null one, and a row expecting false could then pass
    // without testing anything.
    QVERIFY(!parsed.isNull());
    QCOMPARE(IsPublicAddress(parsed), isPublic);
}

void TestServiceFeeds::privateSitesSetting()
{
    // One line for each engine, added to each configuration below, so that a refusal comes from
    // the setting under test and not from a missing engine.
    const QByteArray engines = [] {
        QByteArray lines;
        for (int i = 0; i < EngineCount; ++i)
            lines += "engine = E" + QByteArray::number(i) + " none\n";
        return lines;
    }();
    // Without the line the setting is off, so reading sites on private addresses has to be asked
    // for.
    QVERIFY(!ParseServiceConfig(engines, {}).config.site.allowPrivateSites);
    QVERIFY(ParseServiceConfig("allow-private-sites = yes\n" + engines, {}).config.site.allowPrivateSites);
    const ConfigResult off = ParseServiceConfig("allow-private-sites = no\n" + engines, {});
    QVERIFY(off.ok);
    QVERIFY(!off.config.site.allowPrivateSites);
    // An unknown word is an error and not a silent no, and the error names the setting so that it
    // can be found in the file.
    const ConfigResult bad = ParseServiceConfig("allow-private-sites = sometimes\n" + engines, {});
    QVERIFY(!bad.ok);
    QVERIFY(bad.errors.join(QLatin1Char(' ')).contains(QLatin1String("allow-private-sites")));

    // Two lines add two hosts, one for each kind of address. The first name is written in mixed
    // case and found below in lower case, so names are stored in lower case.
    const ConfigResult hosts = ParseServiceConfig(
        "site-host = WWW.Demo.example 127.0.0.1\nsite-host = v6.example ::1\n" + engines, {});
    QVERIFY(hosts.ok);
    // A missing name would give a null address here, which differs from loopback, so this also
    // proves that the entry exists.
    QCOMPARE(hosts.config.site.siteHosts.value(QStringLiteral("www.demo.example")),
             QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(hosts.config.site.siteHosts.value(QStringLiteral("v6.example")),
             QHostAddress(QHostAddress::LocalHostIPv6));
    // The three lines lack an address, have a word in its place, and use an underscore in the host
    // name. Each has to make the whole configuration fail.
    for (const QByteArray &line :
         {QByteArray("site-host = www.demo.example"), QByteArray("site-host = www.demo.example here"),
          QByteArray("site-host = bad_name.example 127.0.0.1")})
        QVERIFY2(!ParseServiceConfig(line + "\n" + engines, {}).ok, line.constData());
}

void TestServiceFeeds::hubsGetEachFeed_data()
{
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<int>("hubStatus");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QStringList>("feeds"); // "{site}" stands for the site's origin

    const QByteArray rss = "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed.xml\">";
    QTest::newRow("one feed") << "<html><head>" + rss + "</head><body>Hello</body></html>" << 202
                              << EngineStatus::Received << QStringList {QStringLiteral("{site}/feed.xml")};
    // Here the hubs answer 204 and not 202; both count as received. The links use two feed types,
    // and each hub has to get both.
    QTest::newRow("two feeds") << "<head>" + rss + "<link rel=alternate type=application/atom+xml href=/atom></head>"
                               << 204 << EngineStatus::Received
                               << QStringList {QStringLiteral("{site}/feed.xml"), QStringLiteral("{site}/atom")};
    // With nothing to publish, the hubs must not be called at all, and their status tells the
    // owner that the feed is missing.
    QTest::newRow("no feed") << QByteArray("<html><head><title>No feed</title></head></html>") << 202
                             << EngineStatus::NoFeed << QStringList();
    // The link stands before 400 KiB of filler. A page that is too long still counts for the part
    // that was read, so the feed is published as usual.
    QTest::newRow("page over the size limit")
        << "<head>" + rss + "</head>" + QByteArray(400 * 1024, 'x') << 202 << EngineStatus::Received
        << QStringList {QStringLiteral("{site}/feed.xml")};
    // The hub does receive the feed and then answers 400, so the feed is expected in the hub's
    // requests although the status is a refusal.
    QTest::newRow("hub refuses") << "<head>" + rss + "</head>" << 400 << EngineStatus::Refused
                                 << QStringList {QStringLiteral("{site}/feed.xml")};
}

void TestServiceFeeds::hubsGetEachFeed()
{
    QFETCH(QByteArray, home);
    QFETCH(int, hubStatus);
    QFETCH(QByteArray, status);
    QFETCH(QStringList, feeds);

    FakeEngine *site = fake(Answer(200, home, {{"Content-Type", "text/html; charset=utf-8"}}));
    // This has to come before start(), which copies the ports into the service's configuration.
    m_sitePorts.append(site->port());
    const quint16 port = start(hubStatus, true);
    // The table can be installed just after start(), which makes the service, and has to be there
    // before submit() causes the first lookup.
    LookUpFrom(m_service->siteFetcher(), {{QStringLiteral("www.site.example"), Loopback()}});
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(site->port());

    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(site->port()),
                                       {QStringLiteral("Hub_A"), QStringLiteral("Hub_B")});
    // The submission as a whole succeeds even where a hub refuses; the outcome for each engine is
    // in the page.
    QCOMPARE(StatusCodeOf(response), 200);
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, m_config);
    QCOMPARE(statuses.value(QStringLiteral("Hub_A")), status);
    QCOMPARE(statuses.value(QStringLiteral("Hub_B")), status);

    // The home page is read once for both hubs; each hub hears of each feed.
    QCOMPARE(site->requestCount(), 1);
    QCOMPARE(site->received().constFirst().target, QByteArray("/"));
    QStringList expected;
    // The loop takes each feed by value because replace() changes the string, and the original
    // with its {site} mark is needed again below.
    for (QString feed : std::as_const(feeds))
        expected.append(QString::fromLatin1(PublishBody(feed.replace(QStringLiteral("{site}"), origin))));
    // Sorted like the result of PublishedBodies(). In the row without a feed this list is empty,
    // so both hubs must have received nothing.
    expected.sort();
    QCOMPARE(PublishedBodies(*m_hubA), expected);
    QCOMPARE(PublishedBodies(*m_hubB), expected);

    const QByteArray page = BodyOf(response);
    // Compares two truth values, so the section has to appear when there is no feed and has to be
    // absent otherwise.
    QCOMPARE(page.contains("<h2>Add a feed</h2>"), status == EngineStatus::NoFeed);
    // The address is escaped the way it appears in HTML before it is searched for, as an address
    // with an ampersand would not be found in its plain form.
    for (const QString &feed : std::as_const(feeds))
        QVERIFY(page.contains(HtmlText(QString(feed).replace(QStringLiteral("{site}"), origin)).toUtf8()));
}

void TestServiceFeeds::siteIsReadOnlyForHubs()
{
    FakeEngine *site = fake(Answer(200, "<link rel=alternate type=application/rss+xml href=/rss>"));
    m_sitePorts.append(site->port());
    const quint16 port = start(202, true);
    LookUpFrom(m_service->siteFetcher(), {{QStringLiteral("www.site.example"), Loopback()}});
    // Only the GET engine is ticked, so no hub needs the site's feeds.
    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(site->port()),
                                       {QStringLiteral("Get_engine")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Get_engine")), EngineStatus::Received);
    // Counts connections and not requests, so even one that was opened and dropped without a
    // request would fail the test.
    QCOMPARE(site->connectionCount(), 0);
}

void TestServiceFeeds::siteOnPrivateAddressIsNotRead()
{
    // The setting is off: the name leads to loopback, so nothing connects.
    FakeEngine *site = fake(Answer(200, "<link rel=alternate type=application/rss+xml href=/rss>"));
    // The port is allowed, which leaves the address as the only ground for refusing the site.
    m_sitePorts.append(site->port());
    const quint16 port = start(202, false);
    LookUpFrom(m_service->siteFetcher(), {{QStringLiteral("www.site.example"), Loopback()}});
    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(site->port()),
                                       {QStringLiteral("Hub_A"), QStringLiteral("Get_engine")});
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, m_config);
    QCOMPARE(statuses.value(QStringLiteral("Hub_A")), EngineStatus::SiteUnread);
    // The GET engine gets the submission even though the site could not be read: just the hubs
    // depend on the page.
    QCOMPARE(statuses.value(QStringLiteral("Get_engine")), EngineStatus::Received);
    // The owner reads why, without the address; the log has it.
    QVERIFY(BodyOf(response).contains("the site could not be read: not a public address"));
    // This word belongs to the log's line about the address, checked next, so finding it here
    // would mean that the detailed text had reached the owner.
    QVERIFY(!BodyOf(response).contains("resolves"));
    QVERIFY(m_log.join(QLatin1Char('\n')).contains(QLatin1String("resolves to 127.0.0.1")));
    // The refusal has to come before connecting, so the site sees no connection and the hub hears
    // nothing.
    QCOMPARE(site->connectionCount(), 0);
    QCOMPARE(m_hubA->requestCount(), 0);

    // A name that also has a private address is not followed either.
    LookUpFrom(m_service->siteFetcher(),
               {{QStringLiteral("www.site.example"),
                 {{QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("10.0.0.8"))}}}});
    // One public address does not make up for the private one beside it: the whole name is
    // refused. That also keeps the test from connecting to the public address.
    const QByteArray mixed = submit(port, QStringLiteral("www.site.example/"), {QStringLiteral("Hub_A")});
    QCOMPARE(ClientStatuses(mixed, m_config).value(QStringLiteral("Hub_A")), EngineStatus::SiteUnread);
    QVERIFY(BodyOf(mixed).contains("the site could not be read: not a public address"));
    QVERIFY(!BodyOf(mixed).contains("10.0.0.8"));

    // A name that resolves inside a private network: the page does not tell where.
    LookUpFrom(m_service->siteFetcher(),
               {{QStringLiteral("www.site.example"), {{QHostAddress(QStringLiteral("10.1.2.3"))}}}});
    const QByteArray inside = submit(port, QStringLiteral("www.site.example/"), {QStringLiteral("Hub_A")});
    QCOMPARE(ClientStatuses(inside, m_config).value(QStringLiteral("Hub_A")), EngineStatus::SiteUnread);
    QVERIFY(BodyOf(inside).contains("the site could not be read: not a public address"));
    // The page and the log are checked as a pair: the address is withheld from the owner, but
    // whoever runs the service can still find it.
    QVERIFY(!BodyOf(inside).contains("10.1.2.3"));
    QVERIFY(m_log.join(QLatin1Char('\n')).contains(QLatin1String("resolves to 10.1.2.3")));
}

void TestServiceFeeds::redirects_data()
{
    QTest::addColumn<QString>("location"); // "{port}": the second server's port
    QTest::addColumn<bool>("allowPrivateSites");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("secondServerRequests");
    // The reason the owner has to read; empty in the rows where the redirect is followed.
    QTest::addColumn<QString>("said");

    QTest::newRow("same host, allowed port: followed")
        << QStringLiteral("http://www.site.example:{port}/") << true << EngineStatus::Received << 1 << QString();
    // The first server answers /home itself, so the second one gets no request although the
    // redirect is followed.
    QTest::newRow("relative: followed") << QStringLiteral("/home") << true << EngineStatus::Received << 0 << QString();
    const QString offSite = QStringLiteral("the site could not be read: redirected off the site");
    // Host and scheme match in these rows and just the port differs. None of the three is among
    // the ports the test allows, so the redirect is refused without a connection.
    for (const char *port : {"22", "6379", "8080"}) {
        QTest::newRow(qPrintable(QStringLiteral("same host, port %1").arg(QLatin1String(port))))
            << QStringLiteral("http://www.site.example:%1/").arg(QLatin1String(port)) << true
            << EngineStatus::SiteUnread << 0 << offSite;
    }
    // Stricter than the rule for feeds: FeedOnSite() accepts the bare name as the same site, but a
    // redirect to it is refused.
    QTest::newRow("to the bare twin") << QStringLiteral("http://site.example:{port}/") << true
                                      << EngineStatus::SiteUnread << 0 << offSite;
    // The host and the port are the allowed ones, so the change of scheme alone is the reason
    // here.
    QTest::newRow("to https") << QStringLiteral("https://www.site.example:{port}/") << true << EngineStatus::SiteUnread
                              << 0 << offSite;
    QTest::newRow("off the site") << QStringLiteral("http://intranet.example:{port}/") << true
                                  << EngineStatus::SiteUnread << 0 << offSite;
    // The literal names the very machine the site's name leads to, on an allowed port, and still
    // counts as another host.
    QTest::newRow("to a private address literal")
        << QStringLiteral("http://127.0.0.1:{port}/") << true << EngineStatus::SiteUnread << 0 << offSite;
    // The setting is off and the first lookup gives an address taken as
    // public here; the site's name then resolves to a private address
    // for the redirect's new connection. That address is never connected to.
    QTest::newRow("name turns private") << QStringLiteral("http://www.site.example:{port}/") << false
                                        << EngineStatus::SiteUnread << 0
                                        << QStringLiteral("the site could not be read: not a public address");
}

void TestServiceFeeds::redirects()
{
    QFETCH(QString, location);
    QFETCH(bool, allowPrivateSites);
    QFETCH(QByteArray, status);
    QFETCH(int, secondServerRequests);
    QFETCH(QString, said);

    FakeEngine *second = fake(Answer(200, "<link rel=alternate type=application/rss+xml href=/rss>"));
    // The fake's port is known just now, so the mark in the row is filled in here. replace()
    // changes the fetched copy, and the row keeps its mark for other runs.
    const QByteArray target = location.replace(QStringLiteral("{port}"), QString::number(second->port())).toLatin1();
    // Redirects each path except /home, which gets its own answer in the next line and serves the
    // relative row.
    FakeEngine *site = fake(Answer(301, {}, {{"Location", target}}));
    site->setBehaviour("/home", Answer(200, "<link rel=alternate type=application/rss+xml href=/rss>"));
    // Both ports are allowed, so a row that is refused on its host or scheme cannot pass the test
    // merely because of its port.
    m_sitePorts.append(site->port());
    m_sitePorts.append(second->port());
    const quint16 port = start(202, allowPrivateSites);
    const QHostAddress loopback(QHostAddress::LocalHost);
    LookUpFrom(
        m_service->siteFetcher(),
        {{QStringLiteral("www.site.example"),
          allowPrivateSites ? Loopback()
                            : QList<QList<QHostAddress>> {{loopback}, {QHostAddress(QStringLiteral("10.0.0.7"))}}},
         {QStringLiteral("site.example"), Loopback()},
         {QStringLiteral("intranet.example"), Loopback()}});
    m_service->siteFetcher().setAddressFilter(
        [loopback](const QHostAddress &address) { return address == loopback || IsPublicAddress(address); });

    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(site->port()),
                                       {QStringLiteral("Hub_A")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Hub_A")), status);
    // The site sees two requests just in the relative row, for / and then /home. In the other rows
    // it sees the first one, whether the redirect is followed to the second server or refused.
    QCOMPARE(site->requestCount(), secondServerRequests == 0 && status == EngineStatus::Received ? 2 : 1);
    QCOMPARE(second->requestCount(), secondServerRequests);
    const QByteArray page = BodyOf(response);
    if (!said.isEmpty())
        QVERIFY2(page.contains(HtmlText(said).toUtf8()), page.constData());
    // Neither the address nor the raw error reaches the page.
    QVERIFY(!page.contains("10.0.0.7"));
    QVERIFY(!page.contains("Connection refused"));
    // The hub is called just when a page with a feed was reached in the end; a refused redirect
    // leaves nothing to publish.
    QCOMPARE(m_hubA->requestCount(), status == EngineStatus::Received ? 1 : 0);
}

void TestServiceFeeds::feedsOffTheSiteAreNotPublished()
{
    // Only feeds on the site's host or its twin, on a public address, are
    // relayed; a hub never hears of a feed elsewhere.
    FakeEngine *site = fake({});
    // The server is made without a page first, because the page has to contain the server's own
    // port.
    m_sitePorts.append(site->port());
    const QString sitePort = QString::number(site->port());
    // Two of the six links are to be published: /own and the bare twin on the site's port. The
    // others fail by being an address on another host, another name, a port that is not allowed,
    // and a sub-domain that is not the twin.
    site->setBehaviour(
        Answer(200,
               QStringLiteral("<head>"
                              "<link rel=alternate type=application/rss+xml href=http://169.254.169.254/x>"
                              "<link rel=alternate type=application/rss+xml href=http://other.example/feed>"
                              "<link rel=alternate type=application/rss+xml href=http://www.site.example:6379/r>"
                              "<link rel=alternate type=application/rss+xml href=/own>"
                              "<link rel=alternate type=application/atom+xml href=http://site.example:%1/twin>"
                              "<link rel=alternate type=application/atom+xml href=http://private.site.example/p>"
                              "</head>")
                   .arg(sitePort)
                   .toUtf8()));
    // The setting is off so that the address check applies to the feeds too. The filter below
    // makes loopback count as public, which lets the site itself be read.
    const quint16 port = start(202, false);
    const QHostAddress loopback(QHostAddress::LocalHost);
    LookUpFrom(m_service->siteFetcher(),
               {{QStringLiteral("www.site.example"), Loopback()},
                {QStringLiteral("site.example"), Loopback()},
                {QStringLiteral("other.example"), Loopback()}});
    m_service->siteFetcher().setAddressFilter(
        [loopback](const QHostAddress &address) { return address == loopback || IsPublicAddress(address); });

    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(sitePort),
                                       {QStringLiteral("Hub_A")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Hub_A")), EngineStatus::Received);
    const QStringList expected = {
        QString::fromLatin1(PublishBody(QStringLiteral("http://site.example:%1/twin").arg(sitePort))),
        QString::fromLatin1(PublishBody(QStringLiteral("http://www.site.example:%1/own").arg(sitePort)))};
    QCOMPARE(PublishedBodies(*m_hubA), expected);

    // The twin's name leads to a private address: its feed is not relayed either.
    LookUpFrom(m_service->siteFetcher(),
               {{QStringLiteral("www.site.example"), Loopback()},
                {QStringLiteral("site.example"), {{QHostAddress(QStringLiteral("10.9.8.7"))}}}});
    // The same service and hub are used again, and the hub still holds the requests of the first
    // submission, so just the increase is checked.
    const int before = m_hubA->requestCount();
    const QByteArray second = submit(port, QStringLiteral("www.site.example:%1/").arg(sitePort),
                                     {QStringLiteral("Hub_A")});
    // Leaving out one feed does not spoil the result while another one is published.
    QCOMPARE(ClientStatuses(second, m_config).value(QStringLiteral("Hub_A")), EngineStatus::Received);
    QCOMPARE(m_hubA->requestCount(), before + 1);
    QCOMPARE(m_hubA->received().constLast().body,
             PublishBody(QStringLiteral("http://www.site.example:%1/own").arg(sitePort)));
}

void TestServiceFeeds::pageThatNeverEnds()
{
    // The page starts and never finishes: the reading ends by its time
    // limit, and the hubs still get a line of their own before the
    // submission's time is up.
    QTcpServer site;
    QVERIFY(site.listen(QHostAddress::LocalHost, 0));
    m_sitePorts.append(site.serverPort());
    QList<QTcpSocket *> kept;
    // Sends the headers and the start of a page, then nothing more. The length promises 1000000
    // bytes, so the reader has to go on waiting. The sockets are children of the server and go
    // with it; the list is there to count them.
    connect(&site, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = site.nextPendingConnection()) {
            kept.append(socket);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n<html><head>");
        }
    });
    // A limit of 1200 ms keeps the test short. Reading the page has to end before it, or the hub
    // would have no result of its own.
    const quint16 port = start(202, true, 1200);
    LookUpFrom(m_service->siteFetcher(), {{QStringLiteral("www.site.example"), Loopback()}});
    const QByteArray response = submit(port, QStringLiteral("www.site.example:%1/").arg(site.serverPort()),
                                       {QStringLiteral("Hub_A"), QStringLiteral("Get_engine")});
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, m_config);
    QCOMPARE(statuses.value(QStringLiteral("Hub_A")), EngineStatus::SiteUnread);
    // The GET engine's result does not suffer from the time spent waiting for the page.
    QCOMPARE(statuses.value(QStringLiteral("Get_engine")), EngineStatus::Received);
    QVERIFY(BodyOf(response).contains("the site could not be read: timed out"));
    // One connection shows that the reading was not tried again after it ran out of time.
    QCOMPARE(kept.size(), 1);
    QCOMPARE(m_hubA->requestCount(), 0);
}

void TestServiceFeeds::fixedSiteHost()
{
    // A name the configuration fixes is never looked up; the address check
    // still applies to it.
    const QStringList ticked {QStringLiteral("Hub_A")};
    // The two passes differ just in the setting. Each makes its own site and service, so the
    // second does not depend on what the first left behind.
    for (const bool allowPrivate : {true, false}) {
        FakeEngine *site = fake(Answer(200, "<link rel=alternate type=application/rss+xml href=/rss>"));
        m_sitePorts.append(site->port());
        // Gives the name its address in the configuration itself, in place of the lookup table the
        // other tests use.
        const quint16 port = start(202, allowPrivate, 4000,
                                   {{QStringLiteral("www.demo-site.example"), QHostAddress(QHostAddress::LocalHost)}});
        int lookups = 0;
        // This lookup counts its calls and finds no host, so a lookup made by mistake would show
        // in the count and also spoil the pass that expects success.
        m_service->siteFetcher().setHostLookup(
            [&lookups](const QString &, QObject *context, OutboundConnection::LookupDone done) {
                ++lookups;
                QTimer::singleShot(0, context, [done] { done({}, QStringLiteral("Host not found")); });
            });
        const QByteArray response = submit(port, QStringLiteral("www.demo-site.example:%1/").arg(site->port()), ticked);
        // The fixed address is loopback. It is accepted when private sites are allowed and refused
        // when they are not, so fixing a name does not get it past the address check.
        QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Hub_A")),
                 allowPrivate ? EngineStatus::Received : EngineStatus::SiteUnread);
        QCOMPARE(site->requestCount(), allowPrivate ? 1 : 0);
        QCOMPARE(lookups, 0);
        // Called by hand because Qt Test does so just once, after both passes. It also destroys
        // the service while the counter its lookup function refers to still exists.
        cleanup();
    }
}

// Runs the tests with an event loop but without a display, which is enough for the sockets and
// timers used here.
QTEST_GUILESS_MAIN(TestServiceFeeds)
#include "tst_service_feeds.moc"
