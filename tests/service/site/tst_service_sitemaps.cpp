// Reading a site's sitemaps: robots.txt, the W3C dates of lastmod, which
// addresses are on the site, the streaming reader (plain, gzip, hostile
// documents), and whole readings of loopback sites with what was read and
// dropped. Host names are answered by the site reader's lookup seam, so
// nothing leaves the machine.
#include "FakeEngine.h"
#include "PublicAddress.h"
#include "ServiceConfig.h"
#include "SiteFetcher.h"
#include "SiteFixtures.h"
#include "SitemapParser.h"
#include "SitemapReading.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using Documents = QMap<QString, QByteArray>; // path -> document; see Serve()

// Serves the documents on the site: "{o}" in a document stands for the
// site's origin and "{port}" for its port. A path ending in ".gz" is served gzip-compressed; a
// document beginning "gzip-ce:" is served compressed with Content-Encoding:
// gzip; "@404", "@500" answer that status; "@301 target" redirects; any
// other path answers 404.
void Serve(FakeEngine &site, const QString &origin, const Documents &documents)
{
    // The default answer, given to every path without a behaviour of its own. Rows count on it: a
    // site without robots.txt, or an index naming "gone.xml", simply leaves the document out and
    // gets HTTP 404.
    FakeEngine::Behaviour missing;
    missing.status = 404;
    site.setBehaviour(missing);
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        QByteArray body = it.value();
        // The placeholders are filled in before any compression, so they also work inside gzip
        // documents and redirect targets. The site must already be listening, since its port is
        // written into the text here.
        body.replace("{o}", origin.toUtf8()).replace("{port}", QByteArray::number(site.port()));
        FakeEngine::Behaviour b;
        // The status form is tested first, so "@404" under a path ending in ".gz" answers the
        // status and is not compressed. "@301 /here.xml" splits into status 301 and Location
        // "/here.xml"; "@500" has one part and sends no Location. A target cannot hold a blank, as
        // only the second part is used.
        if (body.startsWith('@')) {
            const QList<QByteArray> parts = body.mid(1).split(' ');
            b.status = parts.at(0).toInt();
            if (parts.size() > 1)
                b.headers = {{"Location", parts.at(1)}};
        } else if (body.startsWith("gzip-ce:")) {
            // mid(8) cuts off the eight characters of "gzip-ce:". The type stays application/xml
            // because here the compression belongs to the transfer, while a ".gz" path below is a
            // gzip file in its own right with no Content-Encoding.
            b = Document(GzipBytes(body.mid(8)), "application/xml", {{"Content-Encoding", "gzip"}});
        } else if (it.key().endsWith(QLatin1String(".gz"))) {
            b = Document(GzipBytes(body), "application/x-gzip");
        } else {
            b = Document(body, it.key().endsWith(QLatin1String(".txt")) ? "text/plain" : "application/xml");
        }
        site.setBehaviour(it.key().toUtf8(), b);
    }
}

// Builds a urlset from "loc|lastmod" strings, split at the first bar; a string without a bar gives
// an entry with a null lastmod. The address must already be escaped for XML: parser_data() writes
// "&amp;amp;" as it stands in a document and expects a plain ampersand back.
QByteArray UrlSet(const QStringList &locs)
{
    QList<QPair<QString, QString>> entries;
    for (const QString &loc : locs) {
        const qsizetype bar = loc.indexOf(QLatin1Char('|'));
        entries.append(bar < 0 ? qMakePair(loc, QString()) : qMakePair(loc.left(bar), loc.mid(bar + 1)));
    }
    return UrlSetXml(entries);
}

// "found=.. offsite=.. duplicate=.. over=.. files=.. failed=.. skipped=.. nositemap=.."
QString CountsText(const SitemapCounts &c)
{
    // All counts go into one string, so a single QCOMPARE checks them together and a failing row
    // shows the whole set, not just the first count that differs.
    return QStringLiteral("found=%1 offsite=%2 duplicate=%3 over=%4 files=%5 failed=%6 skipped=%7 nositemap=%8")
        .arg(c.found)
        .arg(c.offSite)
        .arg(c.duplicate)
        .arg(c.overBound)
        .arg(c.files)
        .arg(c.filesFailed)
        .arg(c.filesSkipped)
        .arg(c.noSitemap ? 1 : 0);
}

// Each page as "path|lastmod" (lastmod in ISO form, UTC; "-" for none).
QStringList PagesText(const SitePages &pages, const QString &origin)
{
    // The origin is cut off because its port is known only once the site listens, so the rows
    // cannot spell it out. An address that does not begin with the origin stays whole and
    // therefore fails the comparison visibly.
    QStringList out;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QString url = pages.url(i);
        if (url.startsWith(origin))
            url = url.mid(origin.size());
        // A lastmod of zero or less stands for "no date" and becomes an invalid QDateTime, shown
        // as "-". A page dated exactly 1970-01-01T00:00:00Z would thus look undated too.
        const QDateTime lastmod = pages.lastmod(i) > 0 ? QDateTime::fromSecsSinceEpoch(pages.lastmod(i), Qt::UTC)
                                                       : QDateTime();
        out.append(url + QLatin1Char('|') + (lastmod.isValid() ? lastmod.toString(Qt::ISODate) : QStringLiteral("-")));
    }
    return out;
}

// Drives a parser over the bytes in pieces of the given step, to show that the result does not
// depend on where the input is cut. The step must be at least 1, or the loop would not move on;
// the last piece is shortened to what is left, so 10 bytes in steps of 7 go as 7 and 3.
QByteArray Feed(SitemapParser &parser, const QByteArray &bytes, int step)
{
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!parser.feed(bytes.constData() + at, qMin<qsizetype>(step, bytes.size() - at)))
            break;
    }
    // finish() is called in each case, also after feed() has refused more. For empty input it is
    // the only call the parser gets, and it is what turns "nothing came" into a stop of BadXml.
    parser.finish();
    return {};
}

// A urlset of news entries: the sitemap and news namespaces declared on the
// root (news as "n:"), then the entries as written.
QByteArray NewsUrlSet(const QByteArray &entries)
{
    // The root carries exactly two namespace declarations. The rows about MaxDeclarations subtract
    // them from the bound, so adding or removing one here shifts those rows.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\n"
           " xmlns:n=\"http://www.google.com/schemas/sitemap-news/0.9\">\n"
        + entries + "</urlset>\n";
}

// Each entity repeats the one before sixteen times, so "&d;" in the address would unfold to 16 *
// 16 * 16 = 4096 copies of the text of "a". The parser is expected to stop at the document type
// declaration, before the root element and before anything is unfolded.
const QByteArray BillionLaughs = "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE urlset [\n"
                                 " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
                                 " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                                 " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                                 " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                                 "]>\n"
                                 "<urlset><url><loc>http://www.site.example/&d;</loc></url></urlset>\n";
// The entity points at a local file that a resolving XML reader would open and paste into the
// address. The expected result is the same Dtd stop with no entry at all, so no file content can
// end up in a page.
const QByteArray ExternalEntity = "<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE urlset [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> ]>\n"
                                  "<urlset><url><loc>http://www.site.example/&x;</loc></url></urlset>\n";

} // namespace

// The enums are made known to Qt's meta-type system so that test columns can hold them and QFETCH
// can take them out. This has to stand outside the anonymous namespace and before the data
// functions that use the types.
Q_DECLARE_METATYPE(SitemapParser::Kind)
Q_DECLARE_METATYPE(SitemapParser::Stop)

class TestServiceSitemaps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots in the order they are declared. A slot ending in "_data" is
    // not a test itself: it fills the table for its namesake, which then runs once for each row.
    void robotsSitemaps_data();
    void robotsSitemaps();
    void w3cDates_data();
    void w3cDates();
    void pageOnSite_data();
    void pageOnSite();
    void parser_data();
    void parser();
    void compressedBombStopsAtTheBound();
    void newsPublicationDate_data();
    void newsPublicationDate();

    // Called by Qt Test after each test function, and after each row of one with data, so every
    // row of reading() starts from a fresh site. It is not a test of its own.
    void cleanup();
    void reading_data();
    void reading();
    void siteOnPrivateAddress();
    void readingSharesTheTimeLimit();
    void readingGoesOnNextTime();
    void readingMemoryBudget();
    void limitsFromTheConfiguration();

private:
    // The site on loopback as www.site.example, its reader and a reading;
    // returns the site's origin.
    QString startSite(const Documents &documents);
    // Needs startSite() first: it uses the fetcher and the port of the site. It blocks in an event
    // loop until the reading ends, and gives up on the whole program if that takes five seconds
    // longer than the reading's own limit.
    SitemapOutcome read(const SitemapLimits &limits, int timeoutMs = 10000);

    // Declared before the fetcher, so on destruction the fetcher goes first and the site it talks
    // to is still there. cleanup() keeps the same order by hand.
    std::unique_ptr<FakeEngine> m_site;
    std::unique_ptr<SiteFetcher> m_fetcher;
    // The lines the fetcher logged, collected through the sink set in startSite().
    // siteOnPrivateAddress() needs them apart from the outcome, to tell what an operator sees from
    // what a submitter sees.
    QStringList m_log;
};

void TestServiceSitemaps::robotsSitemaps_data()
{
    QTest::addColumn<QByteArray>("robots");
    QTest::addColumn<QStringList>("sitemaps");
    // The field name is read whatever its case, with blanks before it and before the colon. A "#"
    // ends a line wherever it stands: "b.xml # the news" loses its tail, and the line that begins
    // with "#" names no sitemap at all. Both CRLF and LF end a line.
    QTest::newRow("lines in any case, comments and blanks")
        << QByteArray("User-agent: *\r\nDisallow: /x\r\nSitemap: https://www.site.example/a.xml\r\n"
                      "  sitemap:https://www.site.example/b.xml # the news\n"
                      "SITEMAP : https://www.site.example/c.xml.gz\n"
                      "# Sitemap: https://www.site.example/commented.xml\n")
        << QStringList {QStringLiteral("https://www.site.example/a.xml"),
                        QStringLiteral("https://www.site.example/b.xml"),
                        QStringLiteral("https://www.site.example/c.xml.gz")};
    // The first of two equal addresses is kept, and an empty value gives none. "Sitemaps" and
    // "Site-map" are other fields, so a match on the beginning of the name would be wrong. The
    // last line has no line end and must still be looked at.
    QTest::newRow("repeats once, empty values dropped")
        << QByteArray("Sitemap: /s.xml\nSitemap:\nSitemap: /s.xml\nSitemaps: /no.xml\nSite-map: /no.xml")
        << QStringList {QStringLiteral("/s.xml")};
    // A URL holds no blank or control character: a value with one, at its
    // end (where ASCII trimming leaves NEL) or inside, is no address.
    QTest::newRow("blanks and controls of other kinds")
        << QByteArray("Sitemap: /nel.xml\xc2\x85\nSitemap: /nbsp.xml\xc2\xa0\nSitemap: /line\xe2\x80\xa8sep.xml\n"
                      "Sitemap: /in side.xml\nSitemap: /v\vt.xml\nSitemap: /c1\xc2\x9b.xml\nSitemap: /del\x7f.xml\n"
                      "Sitemap:\t/tab-before.xml\t\r\nSitemap: /kept.xml\r\n")
        << QStringList {QStringLiteral("/tab-before.xml"), QStringLiteral("/kept.xml")};
    QTest::newRow("none") << QByteArray("User-agent: *\nDisallow:\n") << QStringList();
    // The length is given because the bytes begin with NUL, where a plain C string would end at
    // once. Eight counts the seven bytes written and the literal's own closing NUL. The first line
    // even has a colon, so it gets as far as being split into name and value.
    QTest::newRow("not text") << QByteArray("\x00\x01\xff:\n\x1f\x8b", 8) << QStringList();
}

void TestServiceSitemaps::robotsSitemaps()
{
    QFETCH(QByteArray, robots);
    QFETCH(QStringList, sitemaps);
    QCOMPARE(ReadRobotsSitemaps(robots), sitemaps);
    // The second argument bounds how many addresses are returned: three lines under a bound of 2
    // give two. It does not depend on the row and is simply checked again each time.
    QCOMPARE(ReadRobotsSitemaps("Sitemap: /a\nSitemap: /b\nSitemap: /c\n", 2).size(), 2);
}

void TestServiceSitemaps::w3cDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc"); // ISO form in UTC; empty = unreadable
    // A date with parts left out means the first moment of the period it names, in UTC: midnight
    // of the day, the first day of the month, or the first of January.
    QTest::newRow("date") << QStringLiteral("2026-11-05") << QStringLiteral("2026-11-05T00:00:00Z");
    QTest::newRow("year and month") << QStringLiteral("2026-11") << QStringLiteral("2026-11-01T00:00:00Z");
    QTest::newRow("year") << QStringLiteral("2026") << QStringLiteral("2026-01-01T00:00:00Z");
    QTest::newRow("minutes, Z") << QStringLiteral("2026-11-05T10:30Z") << QStringLiteral("2026-11-05T10:30:00Z");
    // An offset is taken away to reach UTC: 10:30:15 at +02:00 is 08:30:15Z.
    QTest::newRow("seconds, offset") << QStringLiteral("2026-11-05T10:30:15+02:00")
                                     << QStringLiteral("2026-11-05T08:30:15Z");
    // A negative offset is added, and here the carry runs through the day, the month and the year:
    // 23:00 on 31 December plus 5:30 is 04:30 on 1 January of the next year.
    QTest::newRow("negative offset over midnight")
        << QStringLiteral("2026-12-31T23:00:00-05:30") << QStringLiteral("2027-01-01T04:30:00Z");
    // Qt::ISODate prints whole seconds, so this row shows that a fraction is accepted and the
    // seconds are not rounded up; it says nothing about milliseconds being kept in the value.
    QTest::newRow("fraction") << QStringLiteral("2026-11-05T10:30:15.25Z") << QStringLiteral("2026-11-05T10:30:15Z");
    QTest::newRow("blanks around") << QStringLiteral("  2026-11-05\n") << QStringLiteral("2026-11-05T00:00:00Z");
    // Kinds of text that must not be half-read: days and months that do not exist, a time without
    // a zone, an offset without its colon, a point without digits, trailing text, years or parts
    // with too few digits, other separators and a leading sign. Each gets a row named after its
    // text, so a failure names the culprit.
    for (const char *bad : {"", "yesterday", "2026-13-01", "2026-02-30", "2026-11-05T10:30", "2026-11-05T10:30:15",
                            "2026-11-05 10:30Z", "2026-11-05T25:00Z", "2026-11-05T10:30+0200", "2026-11-05T10:30:15.Z",
                            "2026-11-05T10:30Zjunk", "26-11-05", "2026/11/05", "2026-1-5", "+2026-11-05"})
        QTest::newRow(qPrintable(QStringLiteral("unreadable: \"%1\"").arg(QLatin1String(bad))))
            << QString::fromLatin1(bad) << QString();
}

void TestServiceSitemaps::w3cDates()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);
    const QDateTime parsed = ParseW3cDate(text);
    // An empty expectation means the text must be refused, and an invalid QDateTime is how
    // ParseW3cDate() says so. Returning here keeps the checks below for readable dates.
    if (utc.isEmpty()) {
        QVERIFY(!parsed.isValid());
        return;
    }
    QVERIFY(parsed.isValid());
    // Converted to UTC before comparing, so the test fixes the moment in time and leaves the zone
    // in which the parsed value is held open.
    QCOMPARE(parsed.toUTC().toString(Qt::ISODate), utc);
}

void TestServiceSitemaps::pageOnSite_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("kept"); // empty: not on the site
    const QString site = QStringLiteral("http://www.site.example");
    const QString withPort = QStringLiteral("https://www.site.example:8443");
    QTest::newRow("page") << site << QStringLiteral("http://www.site.example/a/b?c=1")
                          << QStringLiteral("http://www.site.example/a/b?c=1");
    // Only scheme and host are lowered, since case does not matter there. The path keeps its
    // capital: "/A" and "/a" may be two pages.
    QTest::newRow("case of scheme and host")
        << site << QStringLiteral("HTTP://WWW.Site.Example/A") << QStringLiteral("http://www.site.example/A");
    // A written default port is dropped, so the two spellings of one page become the same string.
    // The duplicate count of a reading rests on such spellings coming out equal.
    QTest::newRow("default port written")
        << site << QStringLiteral("http://www.site.example:80/x") << QStringLiteral("http://www.site.example/x");
    QTest::newRow("root without slash") << site << QStringLiteral("http://www.site.example")
                                        << QStringLiteral("http://www.site.example/");
    // An empty path becomes "/" also when a query follows directly, so "?p=1" and "/?p=1" are one
    // page.
    QTest::newRow("query without path") << site << QStringLiteral("http://www.site.example?p=1")
                                        << QStringLiteral("http://www.site.example/?p=1");
    QTest::newRow("fragment dropped") << site << QStringLiteral("http://www.site.example/a#top")
                                      << QStringLiteral("http://www.site.example/a");
    QTest::newRow("site's own port") << withPort << QStringLiteral("https://www.site.example:8443/x")
                                     << QStringLiteral("https://www.site.example:8443/x");
    // A URL without a port means the default one, here 443 and not the site's 8443, so it names
    // another server even though scheme and host agree.
    QTest::newRow("port left out on a site with one")
        << withPort << QStringLiteral("https://www.site.example/x") << QString();
    QTest::newRow("other scheme") << site << QStringLiteral("https://www.site.example/x") << QString();
    QTest::newRow("other port") << site << QStringLiteral("http://www.site.example:8080/x") << QString();
    QTest::newRow("bare twin") << site << QStringLiteral("http://site.example/x") << QString();
    // The site's origin is a literal prefix of this address, so a plain startsWith() on the origin
    // would accept it. The host has to be compared as a whole.
    QTest::newRow("look-alike") << site << QStringLiteral("http://www.site.example.evil.example/x") << QString();
    // Everything before the "@" is user information; the host is evil.example, although the text
    // begins just like the site's own address.
    QTest::newRow("user information") << site << QStringLiteral("http://www.site.example@evil.example/x") << QString();
    // Here the host is the site's, yet the address is still refused: user information is not
    // accepted at all, rather than stripped.
    QTest::newRow("user on the site") << site << QStringLiteral("http://me@www.site.example/x") << QString();
    QTest::newRow("address") << site << QStringLiteral("http://169.254.169.254/latest") << QString();
    // A page must be given as an absolute address. The addresses of sitemap files are treated
    // differently: in reading_data() an index names "/b.xml" and that file is read.
    QTest::newRow("relative") << site << QStringLiteral("/x") << QString();
    QTest::newRow("blank inside") << site << QStringLiteral("http://www.site.example/a b") << QString();
    QTest::newRow("port not a number") << site << QStringLiteral("http://www.site.example:8o/x") << QString();
    // The 24 characters of the beginning and 2100 letters make 2124, past the length PageOnSite()
    // accepts. Such an address is dropped whole, not cut short, since a shortened one would name
    // another page.
    QTest::newRow("too long") << site << QStringLiteral("http://www.site.example/") + QString(2100, QLatin1Char('a'))
                              << QString();
}

void TestServiceSitemaps::pageOnSite()
{
    QFETCH(QString, origin);
    QFETCH(QString, url);
    QFETCH(QString, kept);
    QCOMPARE(PageOnSite(url, origin, origin.startsWith(QLatin1String("https")) ? 443 : 80), kept);
}

// Each row gives a document, the kind its root element shows, the entries handed out before the
// end, and why the parser stopped. The kind stays Unknown when the fault comes before a sitemap
// root was seen, which tells a broken sitemap from something that never was one.
void TestServiceSitemaps::parser_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SitemapParser::Kind>("kind");
    QTest::addColumn<QStringList>("entries"); // "loc|lastmod"
    QTest::addColumn<SitemapParser::Stop>("stop");

    using K = SitemapParser::Kind;
    using S = SitemapParser::Stop;
    const QByteArray urlSet = UrlSet({QStringLiteral("http://www.site.example/a|2026-11-01"),
                                      QStringLiteral("http://www.site.example/b"),
                                      QStringLiteral("http://www.site.example/c?x=1&amp;y=2|2026-11-02T10:00:00Z")});
    const QStringList read = {QStringLiteral("http://www.site.example/a|2026-11-01"),
                              QStringLiteral("http://www.site.example/b|"),
                              QStringLiteral("http://www.site.example/c?x=1&y=2|2026-11-02T10:00:00Z")};
    QTest::newRow("urlset") << urlSet << K::UrlSet << read << S::None;
    QTest::newRow("urlset, gzip") << GzipBytes(urlSet) << K::UrlSet << read << S::None;
    // Some servers compress a file that is compressed already. The inflated bytes are looked at
    // again for gzip, so both layers come off.
    QTest::newRow("urlset, gzip twice") << GzipBytes(GzipBytes(urlSet)) << K::UrlSet << read << S::None;
    // The text is cut just before the third entry and the two halves are compressed separately.
    // Gzip allows several members one after another, to be read as one stream; a reader that ended
    // at the first member would lose the third page.
    const QByteArray half = urlSet.left(urlSet.indexOf("<url><loc>http://www.site.example/c"));
    QTest::newRow("gzip in two members") << GzipBytes(half) + GzipBytes(urlSet.mid(half.size())) << K::UrlSet << read
                                         << S::None;
    QTest::newRow("index") << SitemapIndexXml(
        {QStringLiteral("http://www.site.example/s1.xml.gz"), QStringLiteral("http://www.site.example/s2.xml")})
                           << K::Index
                           << QStringList {QStringLiteral("http://www.site.example/s1.xml.gz|"),
                                           QStringLiteral("http://www.site.example/s2.xml|")}
                           << S::None;
    // Elements are matched whatever their prefix, CDATA counts as text, and the blanks around it
    // are trimmed away. The address inside the image element must not replace the page's own,
    // though its local name is "loc" as well.
    QTest::newRow("prefixed names, CDATA, blanks, unknown elements")
        << QByteArray("<s:urlset xmlns:s=\"http://www.sitemaps.org/schemas/sitemap/0.9\" xmlns:i=\"urn:i\">"
                      "<s:url><s:loc>\n  <![CDATA[http://www.site.example/d]]>  </s:loc>"
                      "<i:image><i:loc>http://cdn.example/pic.jpg</i:loc></i:image>"
                      "<s:priority>0.5</s:priority></s:url></s:urlset>")
        << K::UrlSet << QStringList {QStringLiteral("http://www.site.example/d|")} << S::None;
    // Only a loc directly inside an entry counts. The stray one under the root gives no entry, and
    // the one inside "x" leaves its entry without an address, which is still reported as "|":
    // dropping entries without a usable address is left to whoever receives them.
    QTest::newRow("loc outside an entry is not one")
        << QByteArray("<urlset><loc>http://www.site.example/stray</loc><url><x><loc>http://www.site.example/deep</loc>"
                      "</x></url></urlset>")
        << K::UrlSet << QStringList {QStringLiteral("|")} << S::None;
    QTest::newRow("an entity-expanding DTD") << BillionLaughs << K::Unknown << QStringList() << S::Dtd;
    QTest::newRow("an external entity") << ExternalEntity << K::Unknown << QStringList() << S::Dtd;
    QTest::newRow("a DTD, compressed") << GzipBytes(BillionLaughs) << K::Unknown << QStringList() << S::Dtd;
    // The root was read before the fault, so the kind is known. The entry is not handed out,
    // because that happens only once it is complete.
    QTest::newRow("an undeclared entity")
        << QByteArray("<urlset><url><loc>http://www.site.example/&x;</loc></url></urlset>") << K::UrlSet
        << QStringList() << S::BadXml;
    // A fault in the text ends the document where the reader finds it,
    // however the bytes came; the entries before it stand.
    QTest::newRow("bytes that are not UTF-8")
        << UrlSet({QStringLiteral("http://www.site.example/a"), QStringLiteral("http://www.site.example/b")})
               .replace("/b<", "/\xd1\x90\x8b\x97<")
        << K::UrlSet << QStringList {QStringLiteral("http://www.site.example/a|")} << S::BadXml;
    // Hostile documents: a token left unfinished past its bound, elements
    // nested too deep. The reading stops there, keeping what came before,
    // and holds no more than the bound meanwhile.
    const QByteArray first = "<urlset><url><loc>http://www.site.example/a</loc></url>";
    // "first" opens the urlset and leaves it open, "after" adds a second entry and closes it. What
    // is put between them decides whether the second page is reached, so a list of only the first
    // page shows that the parser really stopped in the middle.
    const QByteArray after = "<url><loc>http://www.site.example/b</loc></url></urlset>";
    // One byte over the bound, the smallest token that must be refused. Sizes and depths here are
    // taken from the parser's constants, so the rows follow if those change.
    const QByteArray past(SitemapParser::MaxTokenBytes + 1, 'x');
    const QStringList onlyFirst = {QStringLiteral("http://www.site.example/a|")};
    QTest::newRow("a long comment") << first + "<!--" + past + "-->" + after << K::UrlSet << onlyFirst << S::TooLong;
    QTest::newRow("a long processing instruction")
        << first + "<?x " + past + "?>" + after << K::UrlSet << onlyFirst << S::TooLong;
    QTest::newRow("a long CDATA section")
        << first + "<![CDATA[" + past + "]]>" + after << K::UrlSet << onlyFirst << S::TooLong;
    QTest::newRow("a long text") << first + "<url><priority>" + past + "</priority></url>" + after << K::UrlSet
                                 << onlyFirst << S::TooLong;
    // The unfinished token here is a start tag, held open by one long attribute value. No closing
    // tag is supplied for it, which does not matter as the parser must stop well before.
    QTest::newRow("a long tag") << first + "<url a=\"" + past + "\">" + after << K::UrlSet << onlyFirst << S::TooLong;
    QTest::newRow("a long address") << first + "<url><loc>http://www.site.example/" + past + "</loc></url>" + after
                                    << K::UrlSet << onlyFirst << S::TooLong;
    // Twice the token bound in blanks between two entries, and both pages are still read: blanks
    // between elements need not be held, so they may run on as long as the document's own bound
    // allows.
    QTest::newRow("a long run of blanks is no token")
        << first + QByteArray(SitemapParser::MaxTokenBytes * 2, ' ') + after << K::UrlSet
        << QStringList {QStringLiteral("http://www.site.example/a|"), QStringLiteral("http://www.site.example/b|")}
        << S::None;
    // The loops start at 2 because the urlset itself is the first level: with a bound of 4, three
    // "x" elements would be opened and closed. This is the deepest nesting still accepted, and the
    // page after it must be read.
    QByteArray deepest = first;
    for (int i = 2; i <= SitemapParser::MaxDepth; ++i)
        deepest += "<x>";
    for (int i = 2; i <= SitemapParser::MaxDepth; ++i)
        deepest += "</x>";
    QTest::newRow("nested as deep as allowed")
        << deepest + after << K::UrlSet
        << QStringList {QStringLiteral("http://www.site.example/a|"), QStringLiteral("http://www.site.example/b|")}
        << S::None;
    // A hundred thousand elements opened and not closed. A parser that called itself for each
    // level, or kept a record of each without a bound, would run into trouble long before the end.
    QByteArray deeper = first;
    for (int i = 0; i < 100000; ++i)
        deeper += "<x>";
    QTest::newRow("nested deeper") << deeper + after << K::UrlSet << onlyFirst << S::TooDeep;
    // The byte 0xff occurs nowhere in UTF-8. It is put 30 bytes into "after": 10 for the two tags
    // and 20 of the address, so it falls inside the second loc. The 100000 blanks before it push
    // it past 65536 bytes, where a check of the beginning alone would not look.
    QTest::newRow("bad UTF-8 in a long file, after its first 64 KiB")
        << first + QByteArray(100000, ' ') + after.left(30) + "\xff" + after.mid(30) << K::UrlSet << onlyFirst
        << S::BadXml;
    // This is well-formed, so the stop is NotSitemap and not BadXml. A reading tells the two apart
    // when it decides whether a site has no sitemap or a faulty one.
    QTest::newRow("an HTML page") << QByteArray("<html><body>Not found</body></html>") << K::Unknown << QStringList()
                                  << S::NotSitemap;
    QTest::newRow("not XML") << QByteArray("Sitemap: nothing here\n") << K::Unknown << QStringList() << S::BadXml;
    QTest::newRow("empty") << QByteArray() << K::Unknown << QStringList() << S::BadXml;
    // Cut off right before the second entry, so exactly one complete entry came. The missing end
    // of the root is a fault, yet the page already handed out stands.
    QTest::newRow("cut short: what came is read") << urlSet.left(urlSet.indexOf("<url><loc>http://www.site.example/b"))
                                                  << K::UrlSet << read.mid(0, 1) << S::BadXml;
    const QByteArray gz = GzipBytes(urlSet);
    // A gzip file ends in eight bytes of checksum and length, so taking away 12 also removes the
    // last four bytes of the compressed data. The row lists all entries as an upper limit only;
    // parser() does not demand them.
    QTest::newRow("gzip cut short") << gz.left(gz.size() - 12) << K::UrlSet << read << S::BadGzip;
    // The damaged bytes lie past the ten-byte fixed header of gzip, so the file is still
    // recognised as gzip and the fault shows only when inflating. Nothing readable may come out
    // before it.
    QByteArray corrupt = gz;
    corrupt[20] = char(corrupt[20] ^ 0x5a);
    corrupt[21] = char(corrupt[21] ^ 0x33);
    QTest::newRow("gzip corrupt") << corrupt << K::Unknown << QStringList() << S::BadGzip;
    QTest::newRow("gzip magic, then nothing") << QByteArray("\x1f\x8b", 2) << K::Unknown << QStringList() << S::BadGzip;
}

void TestServiceSitemaps::parser()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SitemapParser::Kind, kind);
    QFETCH(QStringList, entries);
    QFETCH(SitemapParser::Stop, stop);
    // The same however the bytes are cut: whole, in odd steps, byte by byte.
    for (int step : {int(qMax<qsizetype>(1, bytes.size())), 7, 1}) {
        QStringList got;
        // The callback receives the entries one at a time, as each is completed, and returns true
        // to go on. 1 << 20 is the bound in bytes of text, 1 MiB; none of the rows is expected to
        // reach it, or the stop would be TooLarge.
        SitemapParser parser(1 << 20, [&got](SitemapParser::Kind, const SitemapParser::Entry &e) {
            got.append(e.loc.toString() + QLatin1Char('|') + e.lastmod.toString());
            return true;
        });
        Feed(parser, bytes, step);
        QCOMPARE(parser.kind(), kind);
        if (stop == SitemapParser::Stop::BadGzip && !entries.isEmpty()) {
            // Cut short while inflating: how much came out before depends on where.
            QVERIFY(got.size() <= entries.size());
        } else {
            QCOMPARE(got, entries);
        }
        QCOMPARE(parser.stop(), stop);
        // The problem text is empty exactly when the parser ended without a stop, so a caller may
        // use either to tell success, and each kind of stop has some wording to show.
        QCOMPARE(parser.problem().isEmpty(), stop == SitemapParser::Stop::None);
    }
}

void TestServiceSitemaps::newsPublicationDate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries"); // "loc|lastmod|published"

    // A complete news element, shared by the rows. The blanks around the date are deliberate: the
    // expected value is trimmed. Name, language and title are there to be passed over.
    const QByteArray news = "<n:news><n:publication><n:name>Daily</n:name><n:language>en</n:language>"
                            "</n:publication><n:publication_date> 2026-12-01T10:00:00Z </n:publication_date>"
                            "<n:title>A story</n:title></n:news>";
    // The "{o}" is not replaced in these rows. The parser hands out an address as it is written
    // and does not judge it; that happens later, in PageOnSite().
    QTest::newRow("lastmod only") << NewsUrlSet("<url><loc>{o}/a</loc><lastmod>2026-11-01</lastmod></url>")
                                  << QStringList {QStringLiteral("{o}/a|2026-11-01|")};
    QTest::newRow("publication date only") << NewsUrlSet("<url><loc>{o}/a</loc>" + news + "</url>")
                                           << QStringList {QStringLiteral("{o}/a||2026-12-01T10:00:00Z")};
    QTest::newRow("both") << NewsUrlSet("<url><loc>{o}/a</loc><lastmod>2026-11-03</lastmod>" + news + "</url>")
                          << QStringList {QStringLiteral("{o}/a|2026-11-03|2026-12-01T10:00:00Z")};
    // The second entry has no news element and must come out without a date: what was gathered for
    // one entry is cleared before the next.
    QTest::newRow("each entry its own") << NewsUrlSet("<url><loc>{o}/a</loc>" + news
                                                      + "</url><url><loc>{o}/b</loc></url>")
                                        << QStringList {QStringLiteral("{o}/a||2026-12-01T10:00:00Z"),
                                                        QStringLiteral("{o}/b||")};
    // The namespace is known by its URI, whatever the prefix, wherever declared.
    QTest::newRow("another prefix, declared on the entry")
        << NewsUrlSet("<url xmlns:gn=\"http://www.google.com/schemas/sitemap-news/0.9\"><loc>{o}/a</loc><gn:news>"
                      "<gn:publication_date>2026-12-02</gn:publication_date></gn:news></url>")
        << QStringList {QStringLiteral("{o}/a||2026-12-02")};
    QTest::newRow("the default namespace, CDATA")
        << NewsUrlSet("<url><loc>{o}/a</loc><news xmlns=\"http://www.google.com/schemas/sitemap-news/0.9\">"
                      "<publication_date><![CDATA[2026-12-03]]></publication_date></news></url>")
        << QStringList {QStringLiteral("{o}/a||2026-12-03")};
    // The URI differs from the known one only in its last digit, so it is another namespace. URIs
    // are compared whole, without allowing for versions.
    QTest::newRow("the prefix of another namespace")
        << NewsUrlSet("<url xmlns:x=\"http://www.google.com/schemas/sitemap-news/0.8\"><loc>{o}/a</loc><x:news>"
                      "<x:publication_date>2026-12-04</x:publication_date></x:news></url>")
        << QStringList {QStringLiteral("{o}/a||")};
    // Inside the first entry "n" is declared again and means something else, which hides the
    // root's declaration. Once that element closes, the root's meaning holds again, and the second
    // entry's date is read.
    QTest::newRow("the news prefix declared again for another namespace")
        << NewsUrlSet("<url><loc>{o}/a</loc><n:news xmlns:n=\"urn:other\"><n:publication_date>2026-12-05"
                      "</n:publication_date></n:news></url><url><loc>{o}/b</loc>"
                      + news + "</url>")
        << QStringList {QStringLiteral("{o}/a||"), QStringLiteral("{o}/b||2026-12-01T10:00:00Z")};
    // Without a prefix, "news" falls into the default namespace of the root, the sitemap one. The
    // date inside has the right namespace, but its parent does not, and both are required.
    QTest::newRow("a news element of the sitemap namespace")
        << NewsUrlSet("<url><loc>{o}/a</loc><news><n:publication_date>2026-12-06</n:publication_date></news></url>")
        << QStringList {QStringLiteral("{o}/a||")};
    QTest::newRow("an undeclared prefix")
        << QByteArray("<urlset><url><loc>{o}/a</loc><n:news><n:publication_date>2026-12-07</n:publication_date>"
                      "</n:news></url></urlset>")
        << QStringList {QStringLiteral("{o}/a||")};
    // The first date sits directly in an entry and the second directly under the root. Neither has
    // a news element around it, so neither belongs to a page.
    QTest::newRow("a publication date outside news")
        << NewsUrlSet("<url><loc>{o}/a</loc><n:publication_date>2026-12-08</n:publication_date></url>"
                      "<n:publication_date>2026-12-09</n:publication_date>")
        << QStringList {QStringLiteral("{o}/a||")};
    // The date has to be a direct child of the news element; one level further down, inside
    // publication, it is passed over.
    QTest::newRow("a publication date deeper in news")
        << NewsUrlSet("<url><loc>{o}/a</loc><n:news><n:publication><n:publication_date>2026-12-10"
                      "</n:publication_date></n:publication></n:news></url>")
        << QStringList {QStringLiteral("{o}/a||")};
    QTest::newRow("a news element outside an entry")
        << NewsUrlSet("<n:news><n:publication_date>2026-12-11</n:publication_date></n:news>"
                      "<url><loc>{o}/a</loc></url>")
        << QStringList {QStringLiteral("{o}/a||")};
    // The declarations kept are bounded: an element whose declarations do
    // not fit knows no namespace inside it, and the next entry is read again.
    // Over the open elements: the root of NewsUrlSet declares two.
    const auto declarations = [](int n) {
        QByteArray all;
        for (int i = 0; i < n; ++i)
            all += " xmlns:x" + QByteArray::number(i) + "=\"urn:x\"";
        return all;
    };
    // With the root's two, MaxDeclarations - 1 more make one too many. The first entry then loses
    // even the prefix "n" that the root declared, so its date is not taken. Closing the entry
    // frees the room, and the second entry's date is read.
    QTest::newRow("declarations past the bound")
        << NewsUrlSet("<url" + declarations(SitemapParser::MaxDeclarations - 1) + "><loc>{o}/a</loc>" + news
                      + "</url><url><loc>{o}/b</loc>" + news + "</url>")
        << QStringList {QStringLiteral("{o}/a||"), QStringLiteral("{o}/b||2026-12-01T10:00:00Z")};
    // The counterpart at the edge: two on the root and MaxDeclarations - 2 here fill the bound
    // exactly, and the date is still read.
    QTest::newRow("declarations up to the bound")
        << NewsUrlSet("<url" + declarations(SitemapParser::MaxDeclarations - 2) + "><loc>{o}/a</loc>" + news + "</url>")
        << QStringList {QStringLiteral("{o}/a||2026-12-01T10:00:00Z")};
    const QByteArray longest(SitemapParser::MaxPrefixBytes, 'p');
    const QByteArray newsUri = "=\"http://www.google.com/schemas/sitemap-news/0.9\"";
    // The first entry uses a prefix of exactly MaxPrefixBytes letters and its date is read. The
    // second puts a "q" in front, one byte more, and its date is missed although the URI is right.
    // The address is read in both, so an over-long prefix costs only the date, not the page.
    QTest::newRow("prefixes as long as the bound, and longer")
        << NewsUrlSet("<url xmlns:" + longest + newsUri + "><loc>{o}/a</loc><" + longest + ":news><" + longest
                      + ":publication_date>2026-12-13</" + longest + ":publication_date></" + longest
                      + ":news></url><url xmlns:q" + longest + newsUri + "><loc>{o}/b</loc><q" + longest + ":news><q"
                      + longest + ":publication_date>2026-12-14</q" + longest + ":publication_date></q" + longest
                      + ":news></url>")
        << QStringList {QStringLiteral("{o}/a||2026-12-13"), QStringLiteral("{o}/b||")};
    // An index lists files and not pages, so a publication date inside one of its entries is
    // ignored even with the proper namespace and nesting.
    QTest::newRow("not of an index") << QByteArray(
        "<sitemapindex xmlns:n=\"http://www.google.com/schemas/sitemap-news/0.9\"><sitemap>"
        "<loc>{o}/s.xml</loc><n:news><n:publication_date>2026-12-12</n:publication_date></n:news>"
        "</sitemap></sitemapindex>") << QStringList {QStringLiteral("{o}/s.xml||")};
}

void TestServiceSitemaps::newsPublicationDate()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    // Whole, in sevens and byte by byte, so that a namespace URI, a prefix or a CDATA mark is
    // split at many different places. Every row has some bytes, so the first step is not zero.
    for (int step : {int(bytes.size()), 7, 1}) {
        QStringList got;
        SitemapParser parser(1 << 20, [&got](SitemapParser::Kind, const SitemapParser::Entry &e) {
            got.append(e.loc.toString() + QLatin1Char('|') + e.lastmod.toString() + QLatin1Char('|')
                       + e.published.toString());
            return true;
        });
        Feed(parser, bytes, step);
        QCOMPARE(parser.stop(), SitemapParser::Stop::None);
        QCOMPARE(got, entries);
    }
}

void TestServiceSitemaps::compressedBombStopsAtTheBound()
{
    // 64 MiB of blanks inside a urlset compress to about 64 KiB: the reader
    // stops inflating at its bound, having read what came before.
    QByteArray xml = "<urlset><url><loc>http://www.site.example/first</loc></url>";
    xml += QByteArray(64 << 20, ' ');
    xml += "<url><loc>http://www.site.example/after</loc></url></urlset>";
    // Compressed at level 9. The 64 MiB of plain text is let go right after, so it does not sit in
    // memory beside the parser at work.
    const QByteArray bomb = GzipBytes(xml, 9);
    xml.clear();
    xml.squeeze();
    // Guards the test itself: were the file not small, stopping early would prove nothing about
    // inflating.
    QVERIFY(bomb.size() < 200 * 1024);
    // The second round wraps the bomb in another layer of gzip. The bound must hold for the text
    // that finally comes out, since the result of the outer layer is tiny and would pass any check
    // on its own.
    for (const QByteArray &bytes : {bomb, GzipBytes(bomb, 9)}) {
        QStringList got;
        const qint64 bound = 1 << 20;
        SitemapParser parser(bound, [&got](SitemapParser::Kind, const SitemapParser::Entry &e) {
            got.append(e.loc.toString());
            return true;
        });
        Feed(parser, bytes, 4096);
        QCOMPARE(parser.stop(), SitemapParser::Stop::TooLarge);
        // Exactly the bound and not a little more: the output is cut at 1048576 bytes instead of
        // being checked after a whole inflated block has gone through.
        QCOMPARE(parser.bytes(), bound);
        QCOMPARE(got, QStringList {QStringLiteral("http://www.site.example/first")});
        QVERIFY(parser.problem().contains(QLatin1String("1048576")));
    }
    // The reader can also be told to stop.
    int calls = 0;
    // The callback refuses at the first entry, so the second must not be handed out although both
    // arrive in a single feed().
    SitemapParser stopped(1 << 20, [&calls](SitemapParser::Kind, const SitemapParser::Entry &) {
        ++calls;
        return false;
    });
    const QByteArray two = UrlSet(
        {QStringLiteral("http://www.site.example/1"), QStringLiteral("http://www.site.example/2")});
    stopped.feed(two.constData(), two.size());
    stopped.finish();
    // Once stopped, feed() keeps returning false and finish() does not change the reason. The 13
    // is the length of the comment passed in.
    QVERIFY(!stopped.feed("<!-- more -->", 13));
    QCOMPARE(calls, 1);
    QCOMPARE(stopped.stop(), SitemapParser::Stop::Stopped);
}

void TestServiceSitemaps::cleanup()
{
    // Where an unfinished reading stopped is remembered outside the SitemapReading objects. Each
    // test uses the same host name, so a position left behind by one could make a later one start
    // in the middle of its files.
    SitemapReading::forgetResumes();
    m_fetcher.reset();
    m_site.reset();
    m_log.clear();
}

QString TestServiceSitemaps::startSite(const Documents &documents)
{
    m_site = std::make_unique<FakeEngine>();
    if (!m_site->listen())
        qFatal("the site cannot listen on 127.0.0.1");
    // The port is known only after listen(), and both the origin and the documents contain it, so
    // this order cannot be changed.
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(m_site->port());
    Serve(*m_site, origin, documents);
    SiteFetcher::Settings settings;
    settings.allowedPorts = {80, 443, m_site->port()};
    settings.perSiteRate = 0;
    m_fetcher = std::make_unique<SiteFetcher>(settings);
    m_fetcher->setLogSink([this](const QString &line) { m_log.append(line); });
    // www.site.example is on loopback, which counts as public here; every
    // other name of the tests leads to a private address.
    const QHostAddress loopback(QHostAddress::LocalHost);
    // The answer comes through a zero timer, from the event loop and not from within the call, as
    // a real lookup would answer. Host and callback are captured by value because the call has
    // returned by then, and the context object keeps the timer from firing into a requester that
    // is gone.
    m_fetcher->setHostLookup([loopback](const QString &host, QObject *context, OutboundConnection::LookupDone done) {
        QTimer::singleShot(0, context, [host, done, loopback] {
            if (host == QLatin1String("www.site.example"))
                done({loopback}, {});
            else if (host == QLatin1String("inside.site.example"))
                done({QHostAddress(QStringLiteral("10.1.2.3"))}, {});
            else
                done({}, QStringLiteral("Host not found"));
        });
    });
    // Loopback is not a public address, so the filter has to let it through for the test site.
    // Everything else goes through the real IsPublicAddress(), which is what turns away 10.1.2.3.
    m_fetcher->setAddressFilter(
        [loopback](const QHostAddress &address) { return address == loopback || IsPublicAddress(address); });
    return origin;
}

SitemapOutcome TestServiceSitemaps::read(const SitemapLimits &limits, int timeoutMs)
{
    SitemapReading reading(*m_fetcher, limits);
    QSignalSpy finished(&reading, &SitemapReading::finished);
    reading.start(QUrl(QStringLiteral("http://www.site.example:%1/").arg(m_site->port())), timeoutMs);
    // The wait is five seconds longer than the reading's own limit: for 700 ms it is 5700. The
    // reading thus ends itself first and has an outcome to look at, also when it times out.
    if (!finished.wait(timeoutMs + 5000))
        qFatal("the reading did not finish");
    return reading.outcome();
}

void TestServiceSitemaps::reading_data()
{
    QTest::addColumn<Documents>("documents");
    QTest::addColumn<QString>("limits"); // "urls-per-file=3 ..." or empty for the defaults
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QStringList>("problems"); // each found in one of problemFiles

    // Eleven addresses are found: six in a.xml.gz, four in b.xml, one in c.xml. Two are off the
    // site and two repeat "/1" and "/2", which leaves seven pages. The first "/1" wins, so its
    // date stays 2026-11-01. Four files are the index and the three it leads to; robots.txt is not
    // counted, and neither is the index named twice. The two skipped are the sitemap on the other
    // host and the one under https.
    QTest::newRow("index of gzip and plain files")
        << Documents {{QStringLiteral("/robots.txt"),
                       "User-agent: *\nDisallow: /private/\nSitemap: {o}/sitemap_index.xml\n"
                       "Sitemap: {o}/sitemap_index.xml\nSitemap: http://other.example/sitemap.xml\n"},
                      {QStringLiteral("/sitemap_index.xml"),
                       SitemapIndexXml({QStringLiteral("{o}/a.xml.gz"), QStringLiteral("/b.xml"),
                                        QStringLiteral("{o}/c.xml"),
                                        QStringLiteral("https://www.site.example/d.xml")})},
                      {QStringLiteral("/a.xml.gz"),
                       UrlSet({QStringLiteral("{o}/1|2026-11-01"), QStringLiteral("{o}/2"),
                               QStringLiteral("{o}/3|yesterday"), QStringLiteral("http://other.example/x"),
                               QStringLiteral("https://www.site.example/y"), QStringLiteral("{o}/1|2026-11-09")})},
                      {QStringLiteral("/b.xml"),
                       UrlSet({QStringLiteral("{o}/4|2026-11-02T10:00:00+02:00"), QStringLiteral("{o}/2"),
                               QStringLiteral("HTTP://WWW.SITE.EXAMPLE:{port}/5"), QStringLiteral("{o}/6#part")})},
                      {QStringLiteral("/c.xml"), "gzip-ce:" + UrlSet({QStringLiteral("{o}/7")})}}
        << QString()
        << QStringList {QStringLiteral("/1|2026-11-01T00:00:00Z"),
                        QStringLiteral("/2|-"),
                        QStringLiteral("/3|-"),
                        QStringLiteral("/4|2026-11-02T08:00:00Z"),
                        QStringLiteral("/5|-"),
                        QStringLiteral("/6|-"),
                        QStringLiteral("/7|-")}
        << QStringLiteral("found=11 offsite=2 duplicate=2 over=0 files=4 failed=0 skipped=2 nositemap=0")
        << QStringList {QStringLiteral("http://other.example/sitemap.xml: not on the site"),
                        QStringLiteral("https://www.site.example/d.xml: not on the site")};
    QTest::newRow("no robots.txt: /sitemap.xml")
        << Documents {{QStringLiteral("/sitemap.xml"), UrlSet({QStringLiteral("{o}/a|2026-10-01")})}} << QString()
        << QStringList {QStringLiteral("/a|2026-10-01T00:00:00Z")}
        << QStringLiteral("found=1 offsite=0 duplicate=0 over=0 files=1 failed=0 skipped=0 nositemap=0")
        << QStringList();
    QTest::newRow("robots.txt without Sitemap lines")
        << Documents {{QStringLiteral("/robots.txt"), "User-agent: *\nDisallow:\n"},
                      {QStringLiteral("/sitemap.xml"), UrlSet({QStringLiteral("{o}/a")})}}
        << QString() << QStringList {QStringLiteral("/a|-")}
        << QStringLiteral("found=1 offsite=0 duplicate=0 over=0 files=1 failed=0 skipped=0 nositemap=0")
        << QStringList();
    // The guessed address /sitemap.xml does not exist either. That counts as "no sitemap" and not
    // as a failed file, because nobody had named it.
    QTest::newRow("no sitemap anywhere")
        << Documents {{QStringLiteral("/robots.txt"), "@404"}} << QString() << QStringList()
        << QStringLiteral("found=0 offsite=0 duplicate=0 over=0 files=0 failed=0 skipped=0 nositemap=1")
        << QStringList();
    // Many sites answer any address with a web page. At the guessed address this again means "no
    // sitemap"; the next row has the same kind of page named by an index, where it is a failed
    // file.
    QTest::newRow("a page served for any address")
        << Documents {{QStringLiteral("/sitemap.xml"), "<html><body>Welcome</body></html>"}} << QString()
        << QStringList()
        << QStringLiteral("found=0 offsite=0 duplicate=0 over=0 files=0 failed=0 skipped=0 nositemap=1")
        << QStringList();
    // A file counts as read whether it succeeds or not: the index and its four files make five,
    // three of them failed. One broken file does not keep the others from being read.
    QTest::newRow("files that fail, with their status")
        << Documents {{QStringLiteral("/robots.txt"), "Sitemap: {o}/index.xml"},
                      {QStringLiteral("/index.xml"),
                       SitemapIndexXml({QStringLiteral("{o}/ok.xml"), QStringLiteral("{o}/gone.xml"),
                                        QStringLiteral("{o}/broken.xml"), QStringLiteral("{o}/html.xml")})},
                      {QStringLiteral("/ok.xml"), UrlSet({QStringLiteral("{o}/a")})},
                      {QStringLiteral("/broken.xml"), "@500"},
                      {QStringLiteral("/html.xml"), "<html></html>"}}
        << QString() << QStringList {QStringLiteral("/a|-")}
        << QStringLiteral("found=1 offsite=0 duplicate=0 over=0 files=5 failed=3 skipped=0 nositemap=0")
        << QStringList {QStringLiteral("{o}/gone.xml: HTTP 404"), QStringLiteral("{o}/broken.xml: HTTP 500"),
                        QStringLiteral("{o}/html.xml: not a sitemap")};
    // Levels are counted from the file named in robots.txt: i1 is the first, i2 and l1 the second,
    // i3 and l2 the third, so l3 would be the fourth and is skipped. i2 also names i1 again; that
    // loop is passed over quietly, neither read twice nor counted as skipped.
    QTest::newRow("nesting deeper than three levels")
        << Documents {{QStringLiteral("/robots.txt"), "Sitemap: {o}/i1.xml"},
                      {QStringLiteral("/i1.xml"),
                       SitemapIndexXml({QStringLiteral("{o}/i2.xml"), QStringLiteral("{o}/l1.xml")})},
                      {QStringLiteral("/i2.xml"),
                       SitemapIndexXml(
                           {QStringLiteral("{o}/i3.xml"), QStringLiteral("{o}/l2.xml"), QStringLiteral("{o}/i1.xml")})},
                      {QStringLiteral("/i3.xml"), SitemapIndexXml({QStringLiteral("{o}/l3.xml")})},
                      {QStringLiteral("/l1.xml"), UrlSet({QStringLiteral("{o}/one")})},
                      {QStringLiteral("/l2.xml"), UrlSet({QStringLiteral("{o}/two")})},
                      {QStringLiteral("/l3.xml"), UrlSet({QStringLiteral("{o}/three")})}}
        << QString() << QStringList {QStringLiteral("/one|-"), QStringLiteral("/two|-")}
        << QStringLiteral("found=2 offsite=0 duplicate=0 over=0 files=5 failed=0 skipped=1 nositemap=0")
        << QStringList {QStringLiteral("{o}/l3.xml: nested more than 3 levels deep")};
    // f1 has four pages under a bound of three a file, so "/4" is over. With three kept, f2 may
    // add two before the site's five are reached, and "/7" is over. Found still counts all seven.
    // The index does not use up the bound of two files: f1 and f2 do, and f3 is skipped, giving
    // three files read in all.
    QTest::newRow("bounds crossed")
        << Documents {{QStringLiteral("/robots.txt"), "Sitemap: {o}/index.xml"},
                      {QStringLiteral("/index.xml"),
                       SitemapIndexXml(
                           {QStringLiteral("{o}/f1.xml"), QStringLiteral("{o}/f2.xml"), QStringLiteral("{o}/f3.xml")})},
                      {QStringLiteral("/f1.xml"),
                       UrlSet({QStringLiteral("{o}/1"), QStringLiteral("{o}/2"), QStringLiteral("{o}/3"),
                               QStringLiteral("{o}/4")})},
                      {QStringLiteral("/f2.xml"),
                       UrlSet({QStringLiteral("{o}/5"), QStringLiteral("{o}/6"), QStringLiteral("{o}/7")})},
                      {QStringLiteral("/f3.xml"), UrlSet({QStringLiteral("{o}/8")})}}
        << QStringLiteral("urls-per-file=3 urls-per-site=5 files=2")
        << QStringList {QStringLiteral("/1|-"), QStringLiteral("/2|-"), QStringLiteral("/3|-"), QStringLiteral("/5|-"),
                        QStringLiteral("/6|-")}
        << QStringLiteral("found=7 offsite=0 duplicate=0 over=2 files=3 failed=0 skipped=1 nositemap=0")
        << QStringList {QStringLiteral("{o}/f3.xml: past the bound of 2 files")};
    QTest::newRow("sitemaps naming private addresses")
        << Documents {{QStringLiteral("/robots.txt"),
                       "Sitemap: http://10.0.0.1/sitemap.xml\n"
                       "Sitemap: http://169.254.169.254/latest/meta-data/\n"
                       "Sitemap: http://inside.site.example/sitemap.xml\n"
                       "Sitemap: {o}/s.xml\n"},
                      {QStringLiteral("/s.xml"),
                       UrlSet({QStringLiteral("http://127.0.0.1:{port}/x"), QStringLiteral("http://localhost:{port}/y"),
                               QStringLiteral("{o}/ok")})}}
        << QString() << QStringList {QStringLiteral("/ok|-")}
        << QStringLiteral("found=3 offsite=2 duplicate=0 over=0 files=1 failed=0 skipped=3 nositemap=0")
        << QStringList {QStringLiteral("http://169.254.169.254/latest/meta-data/: not on the site")};
    // Both files were named by robots.txt, so they are failures with a reason and the site does
    // not count as having no sitemap. The second is compressed by Serve() for its ending, so the
    // check must also work on inflated text.
    QTest::newRow("entity tricks")
        << Documents {{QStringLiteral("/robots.txt"), "Sitemap: {o}/lol.xml\nSitemap: {o}/xxe.xml.gz\n"},
                      {QStringLiteral("/lol.xml"), BillionLaughs},
                      {QStringLiteral("/xxe.xml.gz"), ExternalEntity}}
        << QString() << QStringList()
        << QStringLiteral("found=0 offsite=0 duplicate=0 over=0 files=2 failed=2 skipped=0 nositemap=0")
        << QStringList {QStringLiteral("{o}/lol.xml: a document type declaration"),
                        QStringLiteral("{o}/xxe.xml.gz: a document type declaration")};
    // A redirect within the site is followed, also when its target is relative, and counts as one
    // file. The other leads to a host off the site and fails, and the problem names the address as
    // it was asked for.
    QTest::newRow("redirects")
        << Documents {{QStringLiteral("/robots.txt"), "Sitemap: {o}/moved.xml\nSitemap: {o}/away.xml\n"},
                      {QStringLiteral("/moved.xml"), "@301 /here.xml"},
                      {QStringLiteral("/away.xml"), "@302 http://inside.site.example/s.xml"},
                      {QStringLiteral("/here.xml"), UrlSet({QStringLiteral("{o}/moved")})}}
        << QString() << QStringList {QStringLiteral("/moved|-")}
        << QStringLiteral("found=1 offsite=0 duplicate=0 over=0 files=2 failed=1 skipped=0 nositemap=0")
        << QStringList {QStringLiteral("{o}/away.xml: redirected off the site")};
    // A news sitemap: the publication date is the lastmod of a page that
    // has none usable, read alike.
    const QByteArray published = "<n:news><n:publication_date>2026-12-01T10:00:00+01:00</n:publication_date></n:news>";
    // The time 10:00 at +01:00 becomes 09:00Z. A readable lastmod wins over the publication date,
    // as "/both" shows; an unreadable one counts as missing and the publication date takes its
    // place. Unreadable dates cost a page its date, but not its place in the list.
    QTest::newRow("news publication dates")
        << Documents {{QStringLiteral("/sitemap.xml"),
                       NewsUrlSet("<url><loc>{o}/lastmod</loc><lastmod>2026-11-01</lastmod></url>\n"
                                  "<url><loc>{o}/published</loc>"
                                  + published + "</url>\n<url><loc>{o}/both</loc><lastmod>2026-11-03</lastmod>"
                                  + published + "</url>\n<url><loc>{o}/unreadable</loc><lastmod>yesterday</lastmod>"
                                  + published
                                  + "</url>\n<url><loc>{o}/unreadable-both</loc>"
                                    "<n:news><n:publication_date>soon</n:publication_date></n:news></url>\n"
                                    "<url xmlns:x=\"urn:other\"><loc>{o}/other-namespace</loc>"
                                    "<x:news><x:publication_date>2026-12-02</x:publication_date></x:news></url>\n"
                                    "<url><loc>{o}/outside</loc><n:publication_date>2026-12-02</n:publication_date>"
                                    "</url>\n")}}
        << QString()
        << QStringList {QStringLiteral("/lastmod|2026-11-01T00:00:00Z"),
                        QStringLiteral("/published|2026-12-01T09:00:00Z"),
                        QStringLiteral("/both|2026-11-03T00:00:00Z"),
                        QStringLiteral("/unreadable|2026-12-01T09:00:00Z"),
                        QStringLiteral("/unreadable-both|-"),
                        QStringLiteral("/other-namespace|-"),
                        QStringLiteral("/outside|-")}
        << QStringLiteral("found=7 offsite=0 duplicate=0 over=0 files=1 failed=0 skipped=0 nositemap=0")
        << QStringList();
    QByteArray bomb = "<urlset><url><loc>{o}/before</loc></url>";
    bomb += QByteArray(16 << 20, '\n');
    bomb += "<url><loc>{o}/after</loc></url></urlset>";
    // The 16 MiB of line ends are far over the bound of 1 MiB set by the row. Crossing it is noted
    // as a problem but is not a failure: the page read before is kept, failed stays 0, and
    // "/after" is not reached.
    QTest::newRow("a compressed bomb")
        << Documents {{QStringLiteral("/sitemap.xml.gz"), bomb},
                      {QStringLiteral("/robots.txt"), "Sitemap: {o}/sitemap.xml.gz\n"}}
        << QStringLiteral("bytes-per-file=1048576") << QStringList {QStringLiteral("/before|-")}
        << QStringLiteral("found=1 offsite=0 duplicate=0 over=0 files=1 failed=0 skipped=0 nositemap=0")
        << QStringList {QStringLiteral("{o}/sitemap.xml.gz: over 1048576 bytes")};
}

void TestServiceSitemaps::reading()
{
    QFETCH(Documents, documents);
    QFETCH(QString, limits);
    QFETCH(QStringList, pages);
    QFETCH(QString, counts);
    QFETCH(QStringList, problems);

    const QString origin = startSite(documents);

    // Starts from the default limits and changes only those the row names. An unknown name fails
    // the row at once, so a misspelt limit cannot leave a row passing under the defaults.
    SitemapLimits bounds;
    for (const QString &item : limits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(QLatin1Char('='));
        const int value = pair.at(1).toInt();
        if (pair.at(0) == QLatin1String("urls-per-file"))
            bounds.urlsPerFile = value;
        else if (pair.at(0) == QLatin1String("urls-per-site"))
            bounds.urlsPerSite = value;
        else if (pair.at(0) == QLatin1String("files"))
            bounds.filesPerSite = value;
        else if (pair.at(0) == QLatin1String("bytes-per-file"))
            bounds.bytesPerFile = value;
        else
            QFAIL(qPrintable(item));
    }
    const SitemapOutcome outcome = read(bounds);
    // The order counts too: pages are expected in the order the files were read and the entries
    // stood in them.
    QCOMPARE(PagesText(outcome.pages, origin), pages);
    QCOMPARE(CountsText(outcome.counts), counts);
    const QString shown = outcome.counts.problemFiles.join(QLatin1Char('\n'));
    // The expected problems are searched as parts of the joined text, so a row may list only those
    // it cares about; further problems do not fail it. The origin is put in here, as the port was
    // not known when the rows were written.
    for (QString problem : problems) {
        problem.replace(QStringLiteral("{o}"), origin);
        QVERIFY2(shown.contains(problem), qPrintable(shown));
    }
    QCOMPARE(outcome.counts.timedOut, false);
    // No address the site named leads the reader off the site.
    for (const FakeEngine::Received &r : m_site->received())
        QVERIFY(r.header("Host").startsWith("www.site.example"));
}

void TestServiceSitemaps::siteOnPrivateAddress()
{
    // The site's own name resolves inside a private network: nothing is
    // read, and the problem names no address.
    startSite({{QStringLiteral("/sitemap.xml"), UrlSet({QStringLiteral("{o}/a")})}});
    SitemapReading reading(*m_fetcher, SitemapLimits());
    QSignalSpy finished(&reading, &SitemapReading::finished);
    reading.start(QUrl(QStringLiteral("http://inside.site.example:%1/").arg(m_site->port())), 5000);
    QVERIFY(finished.wait(10000));
    const SitemapCounts &counts = reading.outcome().counts;
    QVERIFY(reading.outcome().pages.isEmpty());
    // A site that cannot be reached is a failed file, not a site without a sitemap: nothing is
    // known about what it has.
    QCOMPARE(counts.filesFailed, 1);
    QCOMPARE(counts.noSitemap, false);
    QVERIFY(counts.problemFiles.join(QLatin1Char(' ')).contains(QLatin1String("not a public address")));
    // The submitter learns only that the address is not public, while the operator's log has the
    // address itself. Otherwise the outcome would tell a stranger how names resolve inside the
    // network.
    QVERIFY(!counts.problemFiles.join(QLatin1Char(' ')).contains(QLatin1String("10.1.2.3")));
    QVERIFY(m_log.join(QLatin1Char(' ')).contains(QLatin1String("10.1.2.3")));
    QCOMPARE(m_site->connectionCount(), 0);
}

void TestServiceSitemaps::readingSharesTheTimeLimit()
{
    // The second file never finishes: the reading ends at its time limit
    // with the first file's pages, and the file after is not read.
    startSite({{QStringLiteral("/robots.txt"), "Sitemap: {o}/one.xml\nSitemap: {o}/slow.xml\nSitemap: {o}/three.xml\n"},
               {QStringLiteral("/one.xml"), UrlSet({QStringLiteral("{o}/a")})},
               {QStringLiteral("/three.xml"), UrlSet({QStringLiteral("{o}/c")})}});
    // Set after startSite(), which left this path to the default 404. A silent server accepts the
    // request and does not answer, so only the time limit can end the reading.
    FakeEngine::Behaviour stall;
    stall.silent = true;
    m_site->setBehaviour("/slow.xml", stall);
    const SitemapOutcome outcome = read(SitemapLimits(), 700);
    QCOMPARE(PagesText(outcome.pages, QStringLiteral("http://www.site.example:%1").arg(m_site->port())),
             QStringList {QStringLiteral("/a|-")});
    QVERIFY(outcome.counts.timedOut);
    // Only three.xml was left out. slow.xml had been asked for already, so it shows up as a
    // problem that timed out and not as skipped.
    QCOMPARE(outcome.counts.filesSkipped, 1);
    QVERIFY(outcome.counts.problemFiles.join(QLatin1Char(' ')).contains(QLatin1String("slow.xml: timed out")));
}

void TestServiceSitemaps::readingGoesOnNextTime()
{
    // The second file stalls: the reading ends at its time limit. The next
    // reading of the site goes on at that file (robots.txt and the first
    // file are not read again) and says so.
    startSite({{QStringLiteral("/robots.txt"), "Sitemap: {o}/one.xml\nSitemap: {o}/slow.xml\nSitemap: {o}/three.xml\n"},
               {QStringLiteral("/one.xml"), UrlSet({QStringLiteral("{o}/a")})},
               {QStringLiteral("/three.xml"), UrlSet({QStringLiteral("{o}/c")})}});
    const QString origin = QStringLiteral("http://www.site.example:%1").arg(m_site->port());
    FakeEngine::Behaviour stall;
    stall.silent = true;
    m_site->setBehaviour("/slow.xml", stall);
    const SitemapOutcome first = read(SitemapLimits(), 700);
    QVERIFY(first.counts.timedOut);
    QCOMPARE(PagesText(first.pages, origin), QStringList {QStringLiteral("/a|-")});
    QVERIFY(first.counts.problemFiles.join(QLatin1Char(' ')).contains(QLatin1String("the next submission goes on")));

    // The stalled file now answers. The origin is written into the address directly, because the
    // "{o}" placeholder is filled in by Serve(), which is not involved here.
    m_site->setBehaviour("/slow.xml", Document(UrlSet({origin + QStringLiteral("/b")})));
    const SitemapOutcome second = read(SitemapLimits());
    QVERIFY(!second.counts.timedOut);
    QCOMPARE(PagesText(second.pages, origin), (QStringList {QStringLiteral("/b|-"), QStringLiteral("/c|-")}));
    // The 2 matches the sitemap files the first reading had asked for, one.xml and slow.xml. The
    // second reading's own count is also two, slow.xml and three.xml, since the file that stalled
    // is taken up again.
    QCOMPARE(second.counts.resumedFrom, 2);
    QCOMPARE(second.counts.files, 2);
    QVERIFY(second.counts.problemFiles.join(QLatin1Char(' '))
                .contains(QLatin1String("went on where the last reading stopped: 2 files were read then")));
    // robots.txt and the first file were asked once, by the first reading.
    QMap<QByteArray, int> asked;
    for (const FakeEngine::Received &r : m_site->received())
        ++asked[r.target];
    // The target three.xml belongs to the second reading alone, and the other two to the first.
    // The check stands before the third reading, which asks for all of them again.
    QCOMPARE(asked.value("/robots.txt"), 1);
    QCOMPARE(asked.value("/one.xml"), 1);
    QCOMPARE(asked.value("/three.xml"), 1);

    // Read whole: the reading after starts at robots.txt again.
    const SitemapOutcome third = read(SitemapLimits());
    // Nothing was left over from the second reading, so this one begins afresh and finds the pages
    // of all three files.
    QCOMPARE(third.counts.resumedFrom, 0);
    QCOMPARE(PagesText(third.pages, origin).size(), 3);
}

void TestServiceSitemaps::readingMemoryBudget()
{
    QStringList locs;
    for (int i = 0; i < 100000; ++i)
        locs.append(QStringLiteral("{o}/page-%1").arg(i));
    startSite({{QStringLiteral("/sitemap.xml.gz"), UrlSet(locs)},
               {QStringLiteral("/robots.txt"), "Sitemap: {o}/sitemap.xml.gz\n"}});
    const QUrl site(QStringLiteral("http://www.site.example:%1/").arg(m_site->port()));
    SitemapLimits limits;
    // Raised to the number of pages in the one file, so that in the cases below the memory is what
    // cuts a reading short and not this bound.
    limits.urlsPerFile = 100000;
    {
        // No room even to start: the reading waits within its time, reads
        // nothing and says why.
        SiteReadingBudget none(2 << 20);
        SitemapReading reading(*m_fetcher, limits);
        // The budget is set before start() and declared before the reading, so it outlives the
        // reading, which gives its room back on being deleted.
        reading.setBudget(&none);
        QSignalSpy finished(&reading, &SitemapReading::finished);
        reading.start(site, 300);
        QVERIFY(finished.wait(5000));
        QVERIFY(reading.outcome().counts.memoryShort);
        QVERIFY(reading.outcome().pages.isEmpty());
        QVERIFY(reading.outcome()
                    .counts.problemFiles.join(QLatin1Char(' '))
                    .contains(QLatin1String("the service is reading other large sites; your pages go next time")));
        // Room is asked for before the first request, so a reading that gets none does not even
        // connect, and the budget ends up with nothing held.
        QCOMPARE(m_site->connectionCount(), 0);
        QCOMPARE(none.used(), qint64(0));
    }
    {
        // Room for part of the site: the reading stops where it runs out,
        // within the budget, keeping what it read; the rest is for the next.
        SiteReadingBudget some(7 << 20);
        qint64 peak = 0;
        SitemapReading reading(*m_fetcher, limits);
        reading.setBudget(&some);
        QSignalSpy finished(&reading, &SitemapReading::finished);
        QTimer sample;
        // Sampled by a timer in the same event loop, so it sees the use between events and the
        // true peak may lie higher. The check against the limit is meant for readings that hold
        // more than they were granted over some time.
        connect(&sample, &QTimer::timeout, this, [&] { peak = qMax(peak, some.used()); });
        sample.start(1);
        reading.start(site, 10000);
        QVERIFY(finished.wait(10000));
        const SitemapOutcome &outcome = reading.outcome();
        QVERIFY(outcome.counts.memoryShort);
        // Only a range is checked, since how many pages fit in 7 MiB depends on how they are
        // stored. It must be a real part of the site, more than 1000 pages, but not all 100000.
        QVERIFY2(outcome.pages.size() > 1000,
                 qPrintable(QString::number(outcome.pages.size()) + QLatin1Char(' ')
                            + outcome.counts.problemFiles.join(QLatin1Char('\n'))));
        QVERIFY(outcome.pages.size() < 100000);
        QVERIFY(peak <= some.limit());
        QVERIFY(outcome.counts.problemFiles.join(QLatin1Char(' '))
                    .contains(QLatin1String("the service is reading other large sites")));
        qInfo("reading memory budget 7 MiB: %lld pages kept, peak %.1f MiB", qint64(outcome.pages.size()),
              double(peak) / 1048576.0);
    }
    // Each gave all its room back once deleted: a whole reading now fits
    // (what the one cut short left for later is forgotten: this reading
    // starts at robots.txt).
    SitemapReading::forgetResumes();
    SiteReadingBudget enough(64 << 20);
    SitemapReading reading(*m_fetcher, limits);
    reading.setBudget(&enough);
    QSignalSpy finished(&reading, &SitemapReading::finished);
    reading.start(site, 10000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reading.outcome().pages.size(), qsizetype(100000));
    QVERIFY(!reading.outcome().counts.memoryShort);
    // Ten bytes a page and the blocks of paths, once read: the hashes are gone.
    QVERIFY(reading.held() <= reading.outcome().pages.heldBytes() + SiteReadingBudget::Grain);
    QVERIFY(reading.outcome().pages.heldBytes()
            <= reading.outcome().pages.pathBytes() + 10 * 100000 + SitePages::BlockBytes);
}

void TestServiceSitemaps::limitsFromTheConfiguration()
{
    // The same engine lines go into every configuration below, so the site settings are the only
    // difference between them, and a refusal comes from the line under test.
    QByteArray engines;
    for (int i = 0; i < 40; ++i)
        engines += "engine = E" + QByteArray::number(i) + " none\n";
    const ConfigResult defaults = ParseServiceConfig(engines, {});
    QVERIFY(defaults.ok);
    const SitemapLimits d = SitemapLimitsFrom(defaults.config.site);
    // The defaults a service runs with when its configuration says nothing about sites. A change
    // to one of them has to be made here too, so it does not happen unnoticed.
    QCOMPARE(d.urlsPerFile, 50000);
    QCOMPARE(d.bytesPerFile, qint64(50) * 1048576);
    QCOMPARE(d.filesPerSite, 200);
    QCOMPARE(d.urlsPerSite, 1000000);
    QCOMPARE(d.memoryBytes, qint64(512) << 20);
    QCOMPARE(defaults.config.site.maxSiteReads, 64);
    QCOMPARE(defaults.config.site.siteReadsPerSecond, 5.0);
    QCOMPARE(defaults.config.site.siteReadBurst, 5);

    // Every value differs from its default, so a setting that is read but not passed on would show
    // up as the default.
    const ConfigResult set = ParseServiceConfig(
        "sitemap-urls-per-file = 10\nsitemap-bytes-per-file = 4096\nsitemap-files-per-site = 3\n"
        "sitemap-urls-per-site = 20\nmax-site-reads = 8\nsite-reads-per-second = 0.5\nsite-read-burst = 2\n"
        "site-reading-memory = 64\n"
            + engines,
        {});
    QVERIFY2(set.ok, qPrintable(set.errors.join(QLatin1Char('\n'))));
    const SitemapLimits s = SitemapLimitsFrom(set.config.site);
    QCOMPARE(s.urlsPerFile, 10);
    QCOMPARE(s.bytesPerFile, qint64(4096));
    QCOMPARE(s.filesPerSite, 3);
    QCOMPARE(s.urlsPerSite, 20);
    // The configuration gives the memory in MiB and the limits hold bytes: 64 becomes 64 << 20 =
    // 67108864. The bytes per file above are plain bytes in both.
    QCOMPARE(s.memoryBytes, qint64(64) << 20);
    const SiteFetcher::Settings f = SiteFetcherSettings(set.config.site, set.config.submission.maxTimeoutMs);
    QCOMPARE(f.maxInFlight, 8);
    QCOMPARE(f.perSiteRate, 0.5);
    QCOMPARE(f.perSiteBurst, 2);
    // Each line is tried alone in front of the working engine lines. Besides text that is no
    // number, it checks lower ends: 10 bytes a file and a memory of 8 are refused where 4096 and
    // 64 passed above, and so are no reads at once and a negative rate.
    for (const QByteArray &bad : {QByteArray("sitemap-bytes-per-file = 10"), QByteArray("max-site-reads = 0"),
                                  QByteArray("site-reads-per-second = -1"), QByteArray("sitemap-urls-per-site = x"),
                                  QByteArray("site-reading-memory = 8")})
        QVERIFY2(!ParseServiceConfig(bad + "\n" + engines, {}).ok, bad.constData());
}

// Provides a main() with a QCoreApplication: the sockets, timers and spies need an event loop, but
// no display. The include after it has to stay, because the class with Q_OBJECT is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestServiceSitemaps)
#include "tst_service_sitemaps.moc"
