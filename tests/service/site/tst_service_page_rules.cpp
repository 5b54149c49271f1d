// What decides whether a page of a site may be announced: robots.txt as
// crawlers read it, and the verdict of a check of the page itself (its
// status, its robots directives, its canonical address, its content).
#include "PageCheck.h"
#include "RobotsRules.h"
#include "SiteRobots.h"

#include <QElapsedTimer>
#include <QtTest>

// QTest keeps each table value in a QVariant, and its column and fetch macros look the type up by
// its registered name, so the two enumerations used as columns are declared as metatypes here. The
// declarations have to stand outside any namespace and before the first use as a column.
Q_DECLARE_METATYPE(RobotsAccess)
Q_DECLARE_METATYPE(PageVerdict)

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// The example file of the robots.txt standard, with the agents it names.
const QByteArray StandardExample = "User-Agent: *\n"
                                   "Disallow: *.gif$\n"
                                   "Disallow: /example/\n"
                                   "Allow: /publications/\n"
                                   "\n"
                                   "User-Agent: foobot\n"
                                   "Disallow:/\n"
                                   "Allow:/example/page.html\n"
                                   "Allow:/example/allowed.gif\n"
                                   "\n"
                                   "User-Agent: barbot\n"
                                   "User-Agent: bazbot\n"
                                   "Disallow: /example/page.html\n"
                                   "\n"
                                   "User-Agent: quxbot\n"
                                   "\n"
                                   "EOF\n";

// A page with no robots directive and no canonical address, so a verdict on it rests on the
// status, the header fields and the content hash alone. pageVerdict also takes its hash as the
// content of the earlier check: a row that serves this body again after a check is unchanged, one
// that serves another title is not.
const QByteArray Head = "<!doctype html><html><head><title>A page</title></head><body>text</body></html>";

} // namespace

// Nothing here goes to the network: a test builds robots.txt text, a fetched answer or a page's
// bytes in memory, calls the function that judges it and compares the result. QTest runs a slot
// once for each row of the slot of the same name ending in _data. The class has no members, so the
// tests share no state and can run alone or in any order.
class TestServicePageRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest finds a table by its name: the slot's own name with _data after it. Renaming one of a
    // pair without the other leaves the test without its rows.
    void robotsRules_data();
    void robotsRules();
    void robotsPath_data();
    void robotsPath();
    void robotsOverLong();
    void robotsHostilePatterns();
    void robotsFetch_data();
    void robotsFetch();
    void robotsFromSiteRead_data();
    void robotsFromSiteRead();
    void keepAllowedPages();

    void pageVerdict_data();
    void pageVerdict();
    void keptForNextCheck();
    void conditionalFields();
    void headScan_data();
    void headScan();
    void robotsTag_data();
    void robotsTag();
    void linkField_data();
    void linkField();
    void headEnd();
    void hostileHead();
};

// Each row gives a whole robots.txt, the agent it is read for, a path with its query, and whether
// that path may be fetched. The agent "*" stands for a crawler that goes by the general group. The
// rows cover, in turn, the choice of group, the longest match, wildcards, percent-encoding, merged
// groups and the reading of lines.
void TestServicePageRules::robotsRules_data()
{
    QTest::addColumn<QByteArray>("robots");
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("allowed");

    // The standard's own example, for each agent it names and for the rest.
    const QByteArray e = StandardExample;
    QTest::newRow("std: * gif") << e << QByteArray("*") << QByteArray("/a/b.gif") << false;
    // "$" ties the pattern to the end of the whole path, the query included: "/b.gif?x" ends in
    // "x", so "*.gif$" does not match it.
    QTest::newRow("std: * gif with a query is no gif$") << e << QByteArray("*") << QByteArray("/b.gif?x") << true;
    QTest::newRow("std: * example") << e << QByteArray("*") << QByteArray("/example/x") << false;
    // The rule "/example/" ends in a slash and is compared as a prefix, so "/example" without the
    // slash lies outside it.
    QTest::newRow("std: * example without slash") << e << QByteArray("*") << QByteArray("/example") << true;
    QTest::newRow("std: * publications") << e << QByteArray("*") << QByteArray("/publications/a") << true;
    QTest::newRow("std: * elsewhere") << e << QByteArray("*") << QByteArray("/x.html") << true;
    QTest::newRow("std: unknown agent takes *") << e << QByteArray("otherbot") << QByteArray("/a.gif") << false;
    QTest::newRow("std: foobot root") << e << QByteArray("foobot") << QByteArray("/") << false;
    // Two of foobot's rules match here: "/" with 1 character and "/example/page.html" with 18. The
    // longer one decides, so the Allow wins although the Disallow stands first in the file.
    QTest::newRow("std: foobot page") << e << QByteArray("foobot") << QByteArray("/example/page.html") << true;
    QTest::newRow("std: foobot gif") << e << QByteArray("foobot") << QByteArray("/example/allowed.gif") << true;
    QTest::newRow("std: foobot other") << e << QByteArray("foobot") << QByteArray("/example/other.html") << false;
    QTest::newRow("std: FooBot in any case") << e << QByteArray("FooBot") << QByteArray("/x") << false;
    // The name is compared up to the slash, so a product token with a version still finds its
    // group. If it did not, this row would fall back to the "*" group, which leaves "/x" open.
    QTest::newRow("std: foobot with a version") << e << QByteArray("foobot/2.1") << QByteArray("/x") << false;
    QTest::newRow("std: barbot page") << e << QByteArray("barbot") << QByteArray("/example/page.html") << false;
    // A group that names the agent replaces the "*" group and is not added to it, so the general
    // "*.gif$" has no say for barbot.
    QTest::newRow("std: barbot gif is not its rule") << e << QByteArray("barbot") << QByteArray("/a.gif") << true;
    QTest::newRow("std: bazbot shares the group")
        << e << QByteArray("bazbot") << QByteArray("/example/page.html") << false;
    // A group without rules still counts as the agent's own. Were it passed over as empty, quxbot
    // would fall back to "*", whose "/example/" would refuse this path. The "EOF" line has no
    // colon and so adds no rule.
    QTest::newRow("std: quxbot has an empty group") << e << QByteArray("quxbot") << QByteArray("/example/x") << true;
    // The longest match of the standard's second example.
    const QByteArray longest = "User-Agent: foobot\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n";
    // Here only the directory rule of 14 characters matches, so the page is open. For the file in
    // the next row the Disallow matches as well, with 28 characters, and beats it.
    QTest::newRow("longest: allowed dir") << longest << QByteArray("foobot") << QByteArray("/example/page/a") << true;
    QTest::newRow("longest: disallowed file")
        << longest << QByteArray("foobot") << QByteArray("/example/page/disallowed.gif") << false;

    // Allow and Disallow alternate, each one longer than the last: 5, 12, 19 and 30 characters.
    // "/shop/public/drafts/b" matches the first three, and the one of 19 refuses it; "shown.html"
    // matches all four, and the one of 30 opens it again.
    const QByteArray nested = "User-agent: *\nDisallow: /shop\nAllow: /shop/public\nDisallow: /shop/public/drafts\n"
                              "Allow: /shop/public/drafts/shown.html\n";
    QTest::newRow("nested: outer") << nested << QByteArray("*") << QByteArray("/shop/cart") << false;
    QTest::newRow("nested: allowed inside") << nested << QByteArray("*") << QByteArray("/shop/public/a") << true;
    QTest::newRow("nested: disallowed deeper")
        << nested << QByteArray("*") << QByteArray("/shop/public/drafts/b") << false;
    QTest::newRow("nested: allowed deepest")
        << nested << QByteArray("*") << QByteArray("/shop/public/drafts/shown.html") << true;
    // Rules are plain prefixes and know nothing of words or path segments, so "/shop" also shuts
    // "/shopping".
    QTest::newRow("nested: prefix of a word") << nested << QByteArray("*") << QByteArray("/shopping") << false;
    QTest::newRow("nested: outside") << nested << QByteArray("*") << QByteArray("/about") << true;

    // When the longest Allow and the longest Disallow have the same length, the Allow decides.
    // This row and the next turn the two lines round, to show that the order in the file does not
    // matter.
    QTest::newRow("tie: Allow wins") << QByteArray("User-agent: *\nDisallow: /page\nAllow: /page\n") << QByteArray("*")
                                     << QByteArray("/page") << true;
    QTest::newRow("tie: Allow wins in either order") << QByteArray("User-agent: *\nAllow: /page\nDisallow: /page\n")
                                                     << QByteArray("*") << QByteArray("/page.html") << true;
    // The star counts toward a rule's length: "/p*" has 3 characters, as has "/pa", so this is a
    // tie and Allow wins. Counted without its star, the Allow would have 2 and lose.
    QTest::newRow("tie: same length, wildcard Allow")
        << QByteArray("User-agent: *\nDisallow: /pa\nAllow: /p*\n") << QByteArray("*") << QByteArray("/page") << true;
    // With 3 characters against 2 there is no tie, so the preference for Allow does not come into
    // play.
    QTest::newRow("tie: longer Disallow beats Allow")
        << QByteArray("User-agent: *\nAllow: /p\nDisallow: /pa\n") << QByteArray("*") << QByteArray("/page") << false;

    // One file holds all the wildcard forms, so a row also shows that the other rules do not match
    // by accident. "/fish*" is there to give the anchored Allow something to overrule.
    const QByteArray wild = "User-agent: *\nDisallow: /*.php$\nDisallow: /*?session=\nDisallow: /a*b*c\n"
                            "Allow: /*/public$\nDisallow: /fish*\n";
    QTest::newRow("wild: php at the end") << wild << QByteArray("*") << QByteArray("/x/index.php") << false;
    QTest::newRow("wild: php not at the end") << wild << QByteArray("*") << QByteArray("/index.php?x=1") << true;
    QTest::newRow("wild: query") << wild << QByteArray("*") << QByteArray("/list?page=2&session=9") << true;
    QTest::newRow("wild: query first") << wild << QByteArray("*") << QByteArray("/list?session=9") << false;
    // The pieces "/a", "b" and "c" are found one after the other, and as the pattern has no "$",
    // the "-z" left over does no harm. In the next row no "c" follows the "b", so the match fails.
    QTest::newRow("wild: pieces in order") << wild << QByteArray("*") << QByteArray("/a-x-b-y-c-z") << false;
    QTest::newRow("wild: pieces out of order") << wild << QByteArray("*") << QByteArray("/a-c-b") << true;
    QTest::newRow("wild: anchored allow") << wild << QByteArray("*") << QByteArray("/fish/public") << true;
    QTest::newRow("wild: anchored allow, longer path")
        << wild << QByteArray("*") << QByteArray("/fish/public/x") << false;
    QTest::newRow("wild: trailing star is a prefix") << wild << QByteArray("*") << QByteArray("/fish") << false;
    QTest::newRow("dollar: exact only") << QByteArray("User-agent: *\nDisallow: /$\n") << QByteArray("*")
                                        << QByteArray("/") << false;
    QTest::newRow("dollar: exact only, other")
        << QByteArray("User-agent: *\nDisallow: /$\n") << QByteArray("*") << QByteArray("/a") << true;
    QTest::newRow("dollar: inside is plain")
        << QByteArray("User-agent: *\nDisallow: /a$b\n") << QByteArray("*") << QByteArray("/a$b/c") << true;
    // A "$" in an address is compared as "%24", so a rule that means the character itself has to
    // write "%24". A bare "$" at the end of a rule is the anchor.
    QTest::newRow("dollar: %24 names a dollar")
        << QByteArray("User-agent: *\nDisallow: /foo-%24\n") << QByteArray("*") << QByteArray("/foo-$") << false;
    // As with the dollar, a star in an address is compared as "%2A", which the encoded star of the
    // rule then equals. The next row shows the other side: "%2A" must not be decoded into a
    // wildcard, or "/a%2Ab" would match "/axb".
    QTest::newRow("star: %2A names a star") << QByteArray("User-agent: *\nDisallow: /file-with-a-%2A.html\n")
                                            << QByteArray("*") << QByteArray("/file-with-a-*.html") << false;
    QTest::newRow("star: %2A is no wildcard")
        << QByteArray("User-agent: *\nDisallow: /a%2Ab\n") << QByteArray("*") << QByteArray("/axb") << true;

    // Letters, digits and "-", ".", "_" and "~" mean the same encoded or not, so "%62%61%7A" is
    // compared as "baz". The next row has the encoding in the address instead of the rule: "%7e"
    // is "~".
    QTest::newRow("percent: unreserved in the rule") << QByteArray("User-agent: *\nDisallow: /foo/bar/%62%61%7A\n")
                                                     << QByteArray("*") << QByteArray("/foo/bar/baz") << false;
    QTest::newRow("percent: unreserved in the path")
        << QByteArray("User-agent: *\nDisallow: /~user\n") << QByteArray("*") << QByteArray("/%7euser/a") << false;
    // An encoded slash is a different address from a plain one, so "%2F" is not decoded and "/a/b"
    // stays outside the rule. The next row shows that the case of the hex digits still makes no
    // difference.
    QTest::newRow("percent: reserved stays encoded")
        << QByteArray("User-agent: *\nDisallow: /a%2Fb\n") << QByteArray("*") << QByteArray("/a/b") << true;
    QTest::newRow("percent: reserved, hex case")
        << QByteArray("User-agent: *\nDisallow: /a%2fb\n") << QByteArray("*") << QByteArray("/a%2Fb") << false;
    // Raw bytes above ASCII are compared in their encoded form, so a rule typed as UTF-8 and an
    // address sent in percent-encoding meet. Two rows on, the rule is encoded in lower-case hex
    // and the address is raw.
    QTest::newRow("percent: raw UTF-8 in the rule") << QByteArray("User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n")
                                                    << QByteArray("*") << QByteArray("/foo/bar/%E3%83%84") << false;
    QTest::newRow("percent: lower hex in the rule") << QByteArray("User-agent: *\nDisallow: /caf%c3%a9\n")
                                                    << QByteArray("*") << QByteArray("/caf\xC3\xA9") << false;
    QTest::newRow("case: paths are case-sensitive")
        << QByteArray("User-agent: *\nDisallow: /Private\n") << QByteArray("*") << QByteArray("/private") << true;

    // Groups for the same name are joined wherever they stand and however the name is cased. The
    // rule asked about is in the second of them, with the "*" group in between: a reader that
    // stopped at the first would let "/c" through.
    QTest::newRow("merge: two groups of ours")
        << QByteArray("User-agent: quillomat\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n\n"
                      "User-agent: Quillomat\nDisallow: /c\n")
        << QByteArray("quillomat") << QByteArray("/c") << false;
    // Once a group names the agent, nothing of "*" is added to it: "/b" is refused to the others
    // and open to quillomat.
    QTest::newRow("merge: ours replaces *")
        << QByteArray("User-agent: quillomat\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n") << QByteArray("quillomat")
        << QByteArray("/b") << true;
    // The "*" groups are joined too, and the "Disallow: /" of agent x between them must not leak
    // into either.
    QTest::newRow("merge: two * groups") << QByteArray(
        "User-agent: *\nDisallow: /a\n\nUser-agent: x\nDisallow: /\n\nUser-agent: *\nDisallow: /b\n")
                                         << QByteArray("*") << QByteArray("/b") << false;
    QTest::newRow("merge: a name is not *")
        << QByteArray("User-agent: quillomat\nDisallow: /\n") << QByteArray("*") << QByteArray("/a") << true;
    // The whole name has to be equal. A comparison by prefix would take "quillomatic" for
    // "quillomat" and shut the site to the wrong agent.
    QTest::newRow("merge: a longer name is another agent")
        << QByteArray("User-agent: quillomatic\nDisallow: /\n") << QByteArray("quillomat") << QByteArray("/a") << true;
    // A rule before the first User-agent line belongs to no group and is dropped. Counted for
    // everyone, its "Disallow: /" would refuse "/a".
    QTest::newRow("group: rules before any agent")
        << QByteArray("Disallow: /\nUser-agent: *\nDisallow: /x\n") << QByteArray("*") << QByteArray("/a") << true;
    // Sitemap lines belong to no group, so the Disallow after one is still a rule of "*".
    QTest::newRow("group: sitemap line ends no group")
        << QByteArray("User-agent: *\nSitemap: http://s.example/s.xml\nDisallow: /a\n") << QByteArray("*")
        << QByteArray("/a") << false;
    // User-agent lines in a row share the rules that follow, but one that comes after a rule opens
    // a new group. Without that, the rule "/x" of agent a would hold for "*" as well.
    QTest::newRow("group: a rule ends the agent lines")
        << QByteArray("User-agent: a\nDisallow: /x\nUser-agent: *\nDisallow: /y\n") << QByteArray("*")
        << QByteArray("/x") << true;

    // The byte order mark has to be skipped, or the first key would not read as "User-agent", the
    // group would not open and its rules would be lost.
    QTest::newRow("lines: BOM") << QByteArray("\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n") << QByteArray("*")
                                << QByteArray("/x") << false;
    // A lone CR ends a line just as LF and CR LF do. Taken as one long line, this file would have
    // no Disallow line at all and "/x/a" would be open.
    QTest::newRow("lines: CR only") << QByteArray("User-agent: *\rDisallow: /x\rAllow: /x/y\r") << QByteArray("*")
                                    << QByteArray("/x/a") << false;
    QTest::newRow("lines: CR only, nested")
        << QByteArray("User-agent: *\rDisallow: /x\rAllow: /x/y\r") << QByteArray("*") << QByteArray("/x/y") << true;
    QTest::newRow("lines: CR LF") << QByteArray("User-agent: *\r\nDisallow: /x\r\n") << QByteArray("*")
                                  << QByteArray("/x") << false;
    QTest::newRow("lines: comment after a rule")
        << QByteArray("User-agent: * # all\nDisallow: /x # not /y\n") << QByteArray("*") << QByteArray("/x") << false;
    QTest::newRow("lines: keys in any case, no blank")
        << QByteArray("USER-AGENT:*\nDISALLOW:/x\n") << QByteArray("*") << QByteArray("/x") << false;
    // An empty value is no rule. Kept as a pattern of no characters, it would be a prefix of every
    // path and turn "allow everything" into the opposite.
    QTest::newRow("lines: empty Disallow allows")
        << QByteArray("User-agent: *\nDisallow:\n") << QByteArray("*") << QByteArray("/x") << true;
    QTest::newRow("lines: no colon is no rule")
        << QByteArray("User-agent: *\nDisallow /x\n") << QByteArray("*") << QByteArray("/x") << true;
    // robots.txt stays open even where "Disallow: /" shuts everything else, as crawlers must read
    // it to learn the rules.
    QTest::newRow("robots.txt itself") << QByteArray("User-agent: *\nDisallow: /\n") << QByteArray("*")
                                       << QByteArray("/robots.txt") << true;
    // An address without a path asks for the root, so an empty path is compared as "/", the one
    // path that "/$" matches.
    QTest::newRow("empty path is the root")
        << QByteArray("User-agent: *\nDisallow: /$\n") << QByteArray("*") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << QByteArray("*") << QByteArray("/x") << true;
}

// The agent is settled in Parse, which picks and joins the groups; allows then has only the path
// to judge. QTEST compares the answer with the row's "allowed" column.
void TestServicePageRules::robotsRules()
{
    QFETCH(QByteArray, robots);
    QFETCH(QByteArray, agent);
    QFETCH(QByteArray, path);
    QTEST(RobotsRules::Parse(robots, agent).allows(path), "allowed");
}

// Rules and addresses are compared in one common form, and these rows fix it: unreserved
// characters decoded, other encodings kept with upper-case hex, and bytes that may not stand raw
// in an address encoded.
void TestServicePageRules::robotsPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("compared");
    QTest::newRow("plain") << QByteArray("/foo/bar?baz=quz") << QByteArray("/foo/bar?baz=quz");
    QTest::newRow("raw UTF-8") << QByteArray("/foo/bar/\xE3\x83\x84") << QByteArray("/foo/bar/%E3%83%84");
    QTest::newRow("encoded UTF-8") << QByteArray("/foo/bar/%e3%83%84") << QByteArray("/foo/bar/%E3%83%84");
    QTest::newRow("unreserved decoded") << QByteArray("/foo/bar/%62%61%7A%2d%5F%7e") << QByteArray("/foo/bar/baz-_~");
    QTest::newRow("reserved kept") << QByteArray("/a%2fb%3F%26") << QByteArray("/a%2Fb%3F%26");
    // The two characters that have a meaning in a rule are encoded in an address, so a path that
    // holds them cannot pass for a pattern and can still be named by "%2A" or "%24".
    QTest::newRow("star and dollar of an address") << QByteArray("/a*b$") << QByteArray("/a%2Ab%24");
    QTest::newRow("space and control") << QByteArray("/a b\x01") << QByteArray("/a%20b%01");
    QTest::newRow("a lone percent") << QByteArray("/100%") << QByteArray("/100%25");
    // A "%" counts as an encoding only with two hex digits after it. Neither "%zz" nor the "%4" at
    // the end has them, so each "%" becomes "%25" and what follows it stays.
    QTest::newRow("a percent without hex") << QByteArray("/%zz%4") << QByteArray("/%25zz%254");
    // Read again, a lone "%" before an encoding of a digit would become
    // another encoding.
    QTest::newRow("a lone percent before an encoding") << QByteArray("/%%366") << QByteArray("/%2566");
}

// The second comparison feeds the result back in and expects it unchanged, so a path may be
// normalised twice without harm. For "/%%366" the lone "%" becomes "%25" and "%36" becomes "6",
// which gives "/%2566". Had the lone "%" been left as it was, the result "/%66" would read as "/f"
// the next time.
void TestServicePageRules::robotsPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, compared);
    QCOMPARE(RobotsPath(path), compared);
    QCOMPARE(RobotsPath(compared), compared);
}

// Only the first 500 KiB are read, and the line the bound cuts is dropped:
// "Disallow: /private" cut to "Disallow: /" would shut the whole site.
void TestServicePageRules::robotsOverLong()
{
    // The file is filled with comment lines up to the bound, so the real rules lie in known
    // places: "/early" far inside it, the cut in the middle of "/private" and "/late" beyond it.
    QByteArray robots = "User-agent: *\nDisallow: /early\n";
    const QByteArray filler = "# filler filler filler filler filler filler filler filler\n";
    while (robots.size() + filler.size() <= RobotsRules::MaxBytes)
        robots += filler;
    // "Disallow: /" ends exactly at the bound, "private" after it.
    robots.chop(robots.size() - (RobotsRules::MaxBytes - 12));
    // The line break in front ends the last filler line, which may have been chopped in the
    // middle. It and the 11 characters of "Disallow: /" make up the 12 bytes left free before the
    // bound.
    robots += "\nDisallow: /private\nDisallow: /late\n";
    // This checks the test's own arithmetic: if the bound fell anywhere but right after the slash,
    // the cases below would pass without showing anything.
    QCOMPARE(robots.indexOf("Disallow: /private") + 11, RobotsRules::MaxBytes);

    const RobotsRules rules = RobotsRules::Parse(robots);
    // The flag tells the caller that the rules come from a part of the file only. "/early" is
    // still refused, so a file that is too long keeps the rules that were read whole.
    QVERIFY(rules.cut);
    QVERIFY(!rules.allows("/early"));
    // "/open" shows that the cut line was dropped: kept as "Disallow: /", it would refuse this
    // path. "/private" and "/late" are open because their rules were not read in full or at all.
    QVERIFY(rules.allows("/open"));
    QVERIFY(rules.allows("/private"));
    QVERIFY(rules.allows("/late"));
    // The rule for "/early" is the one left, so the cut line was not kept in some other form
    // either.
    QCOMPARE(rules.rules.size(), 1);

    // Within the bound nothing is cut.
    const RobotsRules whole = RobotsRules::Parse("User-agent: *\nDisallow: /late\n");
    QVERIFY(!whole.cut);
    QVERIFY(!whole.allows("/late"));
}

// Patterns made of many stars against long paths that almost match: a
// matcher that backtracks takes exponential time here; the pieces matched
// in turn take time linear in the path for each rule. A probe rule in the
// same file still decides.
void TestServicePageRules::robotsHostilePatterns()
{
    // The probe rule comes first and the costly ones fill the rest of the file, so a lookup has to
    // deal with as many patterns as a file of the largest size can bring.
    QByteArray robots = "User-agent: *\nDisallow: /probe\n";
    // Both patterns hold 200 single "a" pieces and then a "b". The first may end anywhere after
    // the "b"; the second has its "b" tied to the end by "$", which a matcher handles by another
    // path.
    const QByteArray hostile = "Disallow: /" + QByteArray("*a").repeated(200) + "*b\n";
    const QByteArray anchored = "Disallow: /" + QByteArray("a*").repeated(200) + "b$\n";
    // Each of the two lines is 414 bytes long, so a bound of 500 KiB takes more than 1,200 of
    // them.
    while (robots.size() + hostile.size() + anchored.size() < RobotsRules::MaxBytes) {
        robots += hostile;
        robots += anchored;
    }
    QElapsedTimer timer;
    timer.start();
    const RobotsRules rules = RobotsRules::Parse(robots);
    // If the parser had dropped the long patterns, the time measured below would say nothing; the
    // count shows that they are there to be matched.
    QVERIFY(rules.rules.size() > 1000);
    // All 200 pieces find their "a" among the 8,000, many times over, and the match fails only for
    // want of a "b". That is where a matcher that goes back would try one arrangement after
    // another.
    const QByteArray path = "/" + QByteArray(8000, 'a');
    // The number appended ends the path in a digit, so there is no "b" to find, and the 20 paths
    // differ, so a remembered answer would not help.
    for (int i = 0; i < 20; ++i)
        QVERIFY(rules.allows(path + QByteArray::number(i)));
    QVERIFY(!rules.allows("/probe/x"));
    // With a "b" at the end the same patterns do match. The refusal shows that they are worked
    // through to the last piece and not skipped as too long.
    QVERIFY(!rules.allows(path + "b"));
    // Generous: linear work is well under a second here, backtracking would
    // not end before the test's own timeout.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
}

// A client error means that the site has no rules, so everything is open; 429, a server error or
// no full answer means that the rules are unknown, so everything counts as shut for now. Too many
// redirects count as no file, while a redirect that was simply not followed counts as unknown.
void TestServicePageRules::robotsFetch_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("tooManyRedirects");
    QTest::addColumn<RobotsAccess>("access");
    QTest::addColumn<bool>("blocksX");
    QTest::newRow("200 with rules") << 200 << false << false << RobotsAccess::Rules << true;
    QTest::newRow("404: no rules") << 404 << false << false << RobotsAccess::AllowAll << false;
    QTest::newRow("410: no rules") << 410 << false << false << RobotsAccess::AllowAll << false;
    QTest::newRow("403: no rules") << 403 << false << false << RobotsAccess::AllowAll << false;
    QTest::newRow("401: no rules") << 401 << false << false << RobotsAccess::AllowAll << false;
    QTest::newRow("429: not now") << 429 << false << false << RobotsAccess::Unreachable << true;
    QTest::newRow("500") << 500 << false << false << RobotsAccess::Unreachable << true;
    QTest::newRow("503") << 503 << false << false << RobotsAccess::Unreachable << true;
    QTest::newRow("no answer") << 0 << true << false << RobotsAccess::Unreachable << true;
    // The status alone is not enough: a body that broke off may lack the very rule that matters,
    // so a 200 with a failed transfer is not read for rules.
    QTest::newRow("200 cut short") << 200 << true << false << RobotsAccess::Unreachable << true;
    QTest::newRow("a redirect not followed") << 301 << false << false << RobotsAccess::Unreachable << true;
    QTest::newRow("too many redirects") << 302 << false << true << RobotsAccess::AllowAll << false;
}

void TestServicePageRules::robotsFetch()
{
    QFETCH(int, status);
    QFETCH(bool, failed);
    QFETCH(bool, tooManyRedirects);
    QFETCH(RobotsAccess, access);
    QFETCH(bool, blocksX);
    RobotsFetch fetch;
    fetch.status = status;
    fetch.failed = failed;
    fetch.tooManyRedirects = tooManyRedirects;
    // The body with a rule is there in every row, the 404 and the 503 included. A row that expects
    // no rules therefore also shows that the body of an error answer is not read as robots.txt.
    fetch.body = "User-agent: *\nDisallow: /x\n";
    const RobotsReading reading = ReadRobots(fetch);
    QCOMPARE(reading.access, access);
    // An unreachable robots.txt blocks on its own, whatever its rules say. A caller has to look at
    // access first: rules without entries would allow the path.
    const bool blocked = reading.access == RobotsAccess::Unreachable || !reading.rules.allows("/x");
    QCOMPARE(blocked, blocksX);
    // A reason is given exactly when access is Unreachable; for a server error it must contain the
    // status, so that whoever reads it can tell a 500 from a 503.
    QCOMPARE(reading.why.isEmpty(), access != RobotsAccess::Unreachable);
    if (status >= 500)
        QVERIFY2(reading.why.contains(QString::number(status)), qPrintable(reading.why));
}

// These rows take the longer way, from the answer of the site reader through RobotsFetchOf to the
// same decision. The problem travels as an int because SiteProblem is not declared as a metatype
// here, and the test casts it back.
void TestServicePageRules::robotsFromSiteRead_data()
{
    QTest::addColumn<int>("problem");
    QTest::addColumn<int>("status");
    QTest::addColumn<RobotsAccess>("access");
    QTest::addColumn<bool>("allowsLate"); // the rule on the body's last line, cut or not
    QTest::newRow("read") << int(SiteProblem::None) << 200 << RobotsAccess::Rules << false;
    // TooLarge is the one problem that still gives rules: the first part of a long file is used.
    // Its last line has no line end and may have been cut, so "/late" is dropped and stays open,
    // while in the row above the same line ends a complete file and counts.
    QTest::newRow("first part only") << int(SiteProblem::TooLarge) << 200 << RobotsAccess::Rules << true;
    QTest::newRow("404") << int(SiteProblem::None) << 404 << RobotsAccess::AllowAll << true;
    QTest::newRow("503") << int(SiteProblem::None) << 503 << RobotsAccess::Unreachable << false;
    QTest::newRow("refused") << int(SiteProblem::Refused) << 0 << RobotsAccess::Unreachable << false;
    QTest::newRow("timed out") << int(SiteProblem::TimedOut) << 0 << RobotsAccess::Unreachable << false;
    QTest::newRow("cut short") << int(SiteProblem::Failed) << 200 << RobotsAccess::Unreachable << false;
    // A robots.txt that leads to another site is not taken as this site's rules, and it is not
    // taken as a missing file either: nothing is open until it can be read.
    QTest::newRow("redirected off the site") << int(SiteProblem::OffSite) << 301 << RobotsAccess::Unreachable << false;
}

void TestServicePageRules::robotsFromSiteRead()
{
    QFETCH(int, problem);
    QFETCH(int, status);
    QFETCH(RobotsAccess, access);
    SiteAnswer answer;
    answer.problem = SiteProblem(problem);
    answer.httpStatus = status;
    // Without a line end after it, the last rule may be the start of a longer one.
    answer.body = "User-agent: *\nDisallow: /early\nDisallow: /late";
    const RobotsReading reading = ReadRobots(RobotsFetchOf(answer));
    QCOMPARE(reading.access, access);
    // The line for "/early" is whole whether or not the body was cut, so it must hold in both rows
    // that give rules.
    if (access == RobotsAccess::Rules)
        QVERIFY(!reading.rules.allows("/early"));
    // The rules are asked only when access is not Unreachable; otherwise the page counts as not
    // allowed, as it does for a caller.
    const bool allowsLate = access != RobotsAccess::Unreachable && reading.rules.allows("/late");
    QTEST(allowsLate, "allowsLate");
}

// The two lists run side by side, an address and its date at the same index. KeepAllowedPages
// removes refused entries from both in place, keeps the order of the rest and returns how many it
// removed.
void TestServicePageRules::keepAllowedPages()
{
    const QString origin = QStringLiteral("http://s.example:8080");
    const RobotsRules rules = RobotsRules::Parse("User-agent: *\nDisallow: /b\nDisallow: /*?x=\nDisallow: /$\n");
    // Three of the six go: "/b" by its prefix, "/c?x=1" by the wildcard, and the bare origin
    // because its empty path counts as "/", which "/$" refuses. "/d#b" stays, since its path is
    // "/d".
    QStringList urls = {origin + "/a", origin + "/b", origin + "/c?x=1", origin + "/d#b", origin + "/e", origin};
    QList<qint64> lastmods = {1, 2, 3, 4, 5, 6};
    QCOMPARE(KeepAllowedPages(rules, origin, &urls, &lastmods), qint64(3));
    QCOMPARE(urls, QStringList({origin + "/a", origin + "/d#b", origin + "/e"}));
    // The dates left are those of the first, fourth and fifth address. Had only the addresses been
    // filtered, pages would carry the dates of their neighbours from here on.
    QCOMPARE(lastmods, QList<qint64>({1, 4, 5}));
    QVERIFY(!PageAllowed(rules, origin, origin + "/"));
    QVERIFY(!PageAllowed(rules, origin, QStringLiteral("http://s.example:8080")));
    // "%62" is "b", so the path is compared as "/ab", which does not begin with "/b".
    QVERIFY(PageAllowed(rules, origin, QStringLiteral("http://s.example:8080/a%62")));
    // No rules: nothing is looked at.
    QStringList all = {origin + "/b"};
    QList<qint64> dates = {7};
    // Rules without entries refuse nothing, so the list comes back as it was and the count is 0.
    QCOMPARE(KeepAllowedPages(RobotsRules(), origin, &all, &dates), qint64(0));
    QCOMPARE(all.size(), 1);
}

void TestServicePageRules::pageVerdict_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("checkedBefore"); // with the content hash of Head
    QTest::addColumn<PageVerdict>("verdict");
    QTest::addColumn<bool>("endsChecks");
    QTest::addColumn<QString>("elsewhere");

    const Fields none;
    const QString no;
    QTest::newRow("200, first check") << 200 << false << none << Head << false << PageVerdict::Announced << false << no;
    QTest::newRow("200, same content") << 200 << false << none << Head << true << PageVerdict::Unchanged << false << no;
    QTest::newRow("200, changed content") << 200 << false << none << QByteArray(Head).replace("A page", "B page")
                                          << true << PageVerdict::Announced << false << no;
    QTest::newRow("304 after a check") << 304 << false << none << QByteArray() << true << PageVerdict::Unchanged
                                       << false << no;
    // A 304 answers a conditional request. With no earlier check there is nothing it could
    // confirm, so it is taken for an answer that tells nothing, not for an unchanged page.
    QTest::newRow("304 never asked for") << 304 << false << none << QByteArray() << false << PageVerdict::Retry << false
                                         << no;
    QTest::newRow("X-Robots-Tag noindex") << 200 << false << Fields {{"X-Robots-Tag", "noindex, nofollow"}} << Head
                                          << false << PageVerdict::Noindex << false << no;
    QTest::newRow("x-robots-tag none") << 200 << false << Fields {{"x-robots-tag", "NONE"}} << Head << false
                                       << PageVerdict::Noindex << false << no;
    // A directive behind another bot's name is not ours, so the page may still be announced.
    QTest::newRow("X-Robots-Tag for another bot") << 200 << false << Fields {{"X-Robots-Tag", "otherbot: noindex"}}
                                                  << Head << false << PageVerdict::Announced << false << no;
    QTest::newRow("X-Robots-Tag nofollow only") << 200 << false << Fields {{"X-Robots-Tag", "nofollow"}} << Head
                                                << false << PageVerdict::Announced << false << no;
    QTest::newRow("meta robots noindex") << 200 << false << none
                                         << QByteArray("<html><head><meta name=\"robots\" content=\"noindex\"></head>")
                                         << false << PageVerdict::Noindex << false << no;
    QTest::newRow("Link canonical elsewhere")
        << 200 << false << Fields {{"Link", "<https://s.example/other>; rel=\"canonical\""}} << Head << false
        << PageVerdict::CanonicalElsewhere << false << "https://s.example/other";
    // The host's case, the default port 443 and the fragment do not make another address. Compared
    // as plain text, this page would seem to point away from itself and would not be announced.
    QTest::newRow("Link canonical to itself")
        << 200 << false << Fields {{"Link", "<https://S.example:443/a/page#top>; rel=canonical"}} << Head << false
        << PageVerdict::Announced << false << no;
    // A relative address is resolved against the page: "../b/" from "/a/page" gives "/b/". In the
    // next row "page" gives "/a/page", which is the page itself.
    QTest::newRow("link element canonical elsewhere, relative")
        << 200 << false << none << QByteArray("<head><link rel=canonical href=\"../b/\"></head>") << false
        << PageVerdict::CanonicalElsewhere << false << "https://s.example/b/";
    QTest::newRow("link element canonical to itself, relative")
        << 200 << false << none << QByteArray("<head><link href='page' rel='canonical'></head>") << false
        << PageVerdict::Announced << false << no;
    // A base element changes what a relative address means: the same "page" that named the page
    // itself in the row above is "/x/page" here.
    QTest::newRow("canonical against the base")
        << 200 << false << none
        << QByteArray("<head><base href=\"https://s.example/x/\"><link rel=canonical href=\"page\"></head>") << false
        << PageVerdict::CanonicalElsewhere << false << "https://s.example/x/page";
    QTest::newRow("canonical to another scheme")
        << 200 << false << none << QByteArray("<head><link rel=canonical href=\"http://s.example/page\"></head>")
        << false << PageVerdict::CanonicalElsewhere << false << "http://s.example/page";
    // "%70" is "p" and "%67" is "g", so the address is "/a/page" written in another way and counts
    // as the page itself.
    QTest::newRow("canonical with unreserved encoded")
        << 200 << false << none << QByteArray("<head><link rel=canonical href=\"/a/%70a%67e\"></head>") << false
        << PageVerdict::Announced << false << no;
    // Both signs are present, and the page's own refusal decides. "elsewhere" stays empty, so a
    // caller does not follow the canonical address of such a page.
    QTest::newRow("noindex wins over canonical")
        << 200 << false << Fields {{"Link", "<https://s.example/other>; rel=\"canonical\""}}
        << QByteArray("<head><meta name=robots content=noindex></head>") << false << PageVerdict::Noindex << false
        << no;
    // The five redirects are treated alike, permanent or not: the page counts as moved, and the
    // Location, relative here, is resolved against the page's address.
    for (int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d moved", status) << status << false << Fields {{"Location", "/new"}} << QByteArray() << true
                                          << PageVerdict::Moved << false << "https://s.example/new";
    QTest::newRow("404 removed") << 404 << false << none << QByteArray("<h1>gone</h1>") << true << PageVerdict::Removed
                                 << false << no;
    QTest::newRow("410 removed") << 410 << false << none << QByteArray() << false << PageVerdict::Removed << false
                                 << no;
    // 429 is a word about the whole site, not about one page, and it is the one status in this
    // table that ends the site's checks. The server errors below only put off their own page.
    QTest::newRow("429 ends the site's checks")
        << 429 << false << none << QByteArray() << true << PageVerdict::Retry << true << no;
    QTest::newRow("500 retry") << 500 << false << none << QByteArray() << true << PageVerdict::Retry << false << no;
    QTest::newRow("503 retry") << 503 << false << none << QByteArray() << false << PageVerdict::Retry << false << no;
    QTest::newRow("no answer") << 0 << true << none << QByteArray() << true << PageVerdict::Retry << false << no;
    QTest::newRow("200 cut short") << 200 << true << none << Head << false << PageVerdict::Retry << false << no;
    // A 403 may concern only the one who asks, so it is not read as a removal: the page is left
    // for a later check.
    QTest::newRow("403 tells nothing") << 403 << false << none << QByteArray() << false << PageVerdict::Retry << false
                                       << no;
}

void TestServicePageRules::pageVerdict()
{
    QFETCH(int, status);
    QFETCH(bool, failed);
    // The alias is needed by the macro as well: spelled out, the pair type has a comma, which the
    // preprocessor would take as the end of the argument.
    QFETCH(Fields, fields);
    QFETCH(QByteArray, body);
    QFETCH(bool, checkedBefore);
    QFETCH(PageVerdict, verdict);
    QFETCH(bool, endsChecks);
    QFETCH(QString, elsewhere);
    PageValidators last;
    // An earlier check is made up by hand as one that saw Head. No row's answer carries an ETag,
    // so whether a 200 is unchanged is decided by the content hash here; keptForNextCheck covers
    // the two together.
    if (checkedBefore) {
        last.checked = true;
        last.etag = "\"v1\"";
        last.contentHash = PageContentHash(Head);
    }
    PageCheckAnswer answer;
    answer.status = status;
    answer.failed = failed;
    answer.fields = fields;
    answer.body = body;
    const PageCheckOutcome outcome = CheckPage(QUrl(QStringLiteral("https://s.example/a/page")), answer, last);
    QCOMPARE(outcome.verdict, verdict);
    QCOMPARE(outcome.endsSiteChecks, endsChecks);
    QCOMPARE(outcome.elsewhere.toString(), elsewhere);
}

// What a check keeps: the validators and hash of an indexable 200; what was
// kept before when the answer told nothing; nothing after a move, a removal
// or a skipped page, so that the next 200 counts as changed.
void TestServicePageRules::keptForNextCheck()
{
    // The earlier state is made up, with an old ETag and a hash that merely stands for other
    // content. That makes it easy to see below whether a result holds new values, the old ones or
    // none.
    const QUrl page(QStringLiteral("http://s.example/p"));
    PageValidators last;
    last.checked = true;
    last.etag = "\"old\"";
    last.contentHash = 42;

    PageCheckAnswer ok;
    ok.status = 200;
    ok.fields = {{"ETag", "\"new\""}, {"Last-Modified", "Sun, 03 Jan 2027 06:00:00 GMT"}};
    ok.body = Head;
    // The result carries the state for the next check: the caller stores "kept" and passes it in
    // as "last" the next time, as the calls below do with read.kept.
    const PageCheckOutcome read = CheckPage(page, ok, last);
    QCOMPARE(read.verdict, PageVerdict::Announced);
    QVERIFY(read.kept.checked);
    QCOMPARE(read.kept.etag, QByteArray("\"new\""));
    QCOMPARE(read.kept.lastModified, QByteArray("Sun, 03 Jan 2027 06:00:00 GMT"));
    QCOMPARE(read.kept.contentHash, PageContentHash(Head));
    // The same head again with another ETag: the page changed below its
    // head; with the same ETag and another Last-Modified, or without an
    // ETag: unchanged.
    ok.fields = {{"ETag", "\"newer\""}};
    // The hash is equal here, as the body is still Head, and the new ETag alone makes the page
    // count as changed. A hash of the head could not see a change further down.
    QCOMPARE(CheckPage(page, ok, read.kept).verdict, PageVerdict::Announced);
    ok.fields = {{"ETag", "\"new\""}, {"Last-Modified", "Sun, 03 Jan 2027 07:00:00 GMT"}};
    // An equal ETag and an equal hash outweigh a Last-Modified an hour later, which a server may
    // renew without touching the content.
    QCOMPARE(CheckPage(page, ok, read.kept).verdict, PageVerdict::Unchanged);
    ok.fields = {};
    QCOMPARE(CheckPage(page, ok, read.kept).verdict, PageVerdict::Unchanged);

    // A validator that could change our request is not kept.
    ok.fields = {{"ETag", "\"a\"\r\nX-Evil: 1"}, {"Last-Modified", QByteArray(PageValidatorMaxBytes + 1, 'x')}};
    // The ETag holds a line break, which would start a new header line when sent back, and the
    // date is one byte over the limit. Both are dropped, and the old values are not put in their
    // place.
    const PageCheckOutcome hostile = CheckPage(page, ok, last);
    QVERIFY(hostile.kept.etag.isEmpty());
    QVERIFY(hostile.kept.lastModified.isEmpty());

    PageCheckAnswer unavailable;
    unavailable.status = 503;
    // A 503 says nothing about the page, so the earlier state is handed on unchanged. If it were
    // cleared, a short outage would make the page look new and it would be announced again.
    const PageCheckOutcome retry = CheckPage(page, unavailable, last);
    QCOMPARE(retry.kept.etag, last.etag);
    QCOMPARE(retry.kept.contentHash, last.contentHash);

    PageCheckAnswer gone;
    gone.status = 410;
    QVERIFY(!CheckPage(page, gone, last).kept.checked);
    // This copies the answer with its body, so the content is the same as in the earlier reads and
    // only the header fields differ.
    PageCheckAnswer noindex = ok;
    noindex.fields = {{"X-Robots-Tag", "noindex"}, {"ETag", "\"n\""}};
    const PageCheckOutcome skipped = CheckPage(page, noindex, last);
    QCOMPARE(skipped.verdict, PageVerdict::Noindex);
    // Although the answer has an ETag, nothing is kept of a skipped page. Otherwise the next check
    // could find it unchanged, and a page opened to search again would not be announced.
    QVERIFY(!skipped.kept.checked);
    // Indexable again with the same content: announced.
    QCOMPARE(CheckPage(page, ok, skipped.kept).verdict, PageVerdict::Announced);
}

// The second half of the rule on validators: they are tested again when the request is built, so a
// value that came from storage and not from CheckPage is held to the same limits.
void TestServicePageRules::conditionalFields()
{
    PageValidators last;
    // A first check has nothing to compare with, so it goes out as a plain request without
    // conditions.
    QVERIFY(PageCheckConditionalFields(last).isEmpty());
    last.etag = "W/\"abc\"";
    last.lastModified = "Sun, 03 Jan 2027 06:00:00 GMT";
    QCOMPARE(PageCheckConditionalFields(last),
             Fields({{"If-None-Match", "W/\"abc\""}, {"If-Modified-Since", "Sun, 03 Jan 2027 06:00:00 GMT"}}));
    // Each field is judged for itself: the ETag with a line break is left out, while the good date
    // is still sent. At the end both are bad and the request is plain again.
    last.etag = "\"a\"\nHost: elsewhere";
    QCOMPARE(PageCheckConditionalFields(last), Fields({{"If-Modified-Since", "Sun, 03 Jan 2027 06:00:00 GMT"}}));
    last.lastModified = QByteArray(PageValidatorMaxBytes + 1, 'x');
    QVERIFY(PageCheckConditionalFields(last).isEmpty());
}

// A row gives the start of a page, the agent it is read for and what must be found. The canonical
// address is expected as written, relative or not: the scan does not resolve it, CheckPage does.
void TestServicePageRules::headScan_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<bool>("noindex");
    QTest::addColumn<QString>("canonical");
    const QByteArray all = "*";
    const QByteArray us = "quillomat";
    QTest::newRow("nothing") << Head << all << false << QString();
    QTest::newRow("meta, double quotes") << QByteArray("<meta name=\"robots\" content=\"noindex\">") << all << true
                                         << QString();
    QTest::newRow("meta, content first, single quotes")
        << QByteArray("<META CONTENT='index, NoIndex' NAME='Robots'/>") << all << true << QString();
    QTest::newRow("meta, unquoted none") << QByteArray("<meta name=robots content=none>") << all << true << QString();
    QTest::newRow("meta, follow only") << QByteArray("<meta name=robots content=\"nofollow\">") << all << false
                                       << QString();
    QTest::newRow("meta, noindex as a word only")
        << QByteArray("<meta name=robots content=\"noindexing\">") << all << false << QString();
    // A meta element may be addressed to one agent by its name. Read as that agent it counts, in
    // any case; read as "*" in the next row, the same element is passed over.
    QTest::newRow("meta for our agent") << QByteArray("<meta name=\"Quillomat\" content=\"noindex\">") << us << true
                                        << QString();
    QTest::newRow("meta for our agent, read as *")
        << QByteArray("<meta name=\"quillomat\" content=\"noindex\">") << all << false << QString();
    QTest::newRow("meta for another bot")
        << QByteArray("<meta name=\"otherbot\" content=\"noindex\">") << us << false << QString();
    // Character references are decoded before names and values are compared: "&#114;" is "r" and
    // "&#x69;" is "i", so this reads as robots and noindex.
    QTest::newRow("meta with entities") << QByteArray("<meta name=&#114;obots content=\"no&#x69;ndex\">") << all << true
                                        << QString();
    // Text that merely looks like an element does not count: neither in a comment here nor in a
    // script in the next row, where the tag is part of a string.
    QTest::newRow("in a comment") << QByteArray("<!-- <meta name=robots content=noindex> --><title>x</title>") << all
                                  << false << QString();
    QTest::newRow("in a script") << QByteArray("<script>var s = '<meta name=robots content=noindex>';</script>") << all
                                 << false << QString();
    // The scan ends with the head, at "</head>" or at the body tag in the next row but one's
    // manner, so content that a visitor wrote into the page cannot set these values.
    QTest::newRow("after the head") << QByteArray("</head><body><meta name=robots content=noindex>") << all << false
                                    << QString();
    QTest::newRow("after the body begins")
        << QByteArray("<BODY><link rel=canonical href=/x>") << all << false << QString();
    QTest::newRow("link canonical") << QByteArray("<link rel=\"canonical\" href=\"https://s.example/a?b=1&amp;c=2\">")
                                    << all << false << "https://s.example/a?b=1&c=2";
    QTest::newRow("link canonical, attributes reversed, blanks")
        << QByteArray("<link\n  href = '/x'\n  REL = 'Canonical' >") << all << false << "/x";
    QTest::newRow("link of several rels")
        << QByteArray("<link rel=\"alternate canonical\" href=\"/y\">") << all << false << "/y";
    QTest::newRow("first canonical wins")
        << QByteArray("<link rel=canonical href=/1><link rel=canonical href=/2>") << all << false << "/1";
    QTest::newRow("stylesheet is no canonical")
        << QByteArray("<link rel=stylesheet href=/s.css>") << all << false << QString();
    // What was read of a page may stop in the middle of a tag, so an element that is not closed
    // still gives the attributes read so far.
    QTest::newRow("unclosed tag at the end") << QByteArray("<link rel=canonical href=\"/z") << all << false << "/z";
    // A "<" that no name follows opens no tag. Taken as one, "<=" would run on to the next ">" and
    // swallow the meta element with it.
    QTest::newRow("stray angle brackets")
        << QByteArray("a < b <> <= <meta name=robots content=noindex>") << all << true << QString();
}

void TestServicePageRules::headScan()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, agent);
    const HtmlHead head = ScanHtmlHead(html, agent);
    QTEST(head.noindex, "noindex");
    QTEST(head.canonical, "canonical");
}

// A name with a colon addresses the directives after it, up to the next name; directives before
// the first name are for everyone.
void TestServicePageRules::robotsTag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<bool>("noindex");
    QTest::newRow("noindex") << QByteArray("noindex") << QByteArray("*") << true;
    QTest::newRow("none, blanks") << QByteArray("  none ") << QByteArray("*") << true;
    QTest::newRow("in a list") << QByteArray("nofollow, NOINDEX") << QByteArray("*") << true;
    QTest::newRow("all") << QByteArray("all") << QByteArray("*") << false;
    // This directive has a colon of its own and commonly a date behind it, so a colon alone does
    // not make the word before it an agent.
    QTest::newRow("unavailable_after is no agent")
        << QByteArray("unavailable_after: 25 Jun 2030 15:00:00 PST") << QByteArray("*") << false;
    QTest::newRow("for our agent") << QByteArray("quillomat: noindex") << QByteArray("quillomat") << true;
    QTest::newRow("for our agent, any case") << QByteArray("QuilloMat: none") << QByteArray("quillomat") << true;
    QTest::newRow("for our agent, read as *") << QByteArray("quillomat: noindex") << QByteArray("*") << false;
    QTest::newRow("for another bot") << QByteArray("otherbot: noindex") << QByteArray("quillomat") << false;
    QTest::newRow("another bot, then all")
        << QByteArray("otherbot: noindex, nofollow") << QByteArray("quillomat") << false;
    // The second name takes over from the first, so the noindex belongs to quillomat. Tied to
    // otherbot, it would be missed.
    QTest::newRow("another bot, then ours")
        << QByteArray("otherbot: nofollow, quillomat: noindex") << QByteArray("quillomat") << true;
    QTest::newRow("for all, then another bot") << QByteArray("noindex, otherbot: nofollow") << QByteArray("*") << true;
}

void TestServicePageRules::robotsTag()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, agent);
    QTEST(RobotsTagSaysNoindex(value, agent), "noindex");
}

// The result is the address between the angle brackets as written, or an empty string if no link
// in the field is canonical.
void TestServicePageRules::linkField_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("quoted") << QByteArray("<https://s.example/a>; rel=\"canonical\"") << "https://s.example/a";
    QTest::newRow("token, any case") << QByteArray("</a>;REL=Canonical") << "/a";
    // One field can carry several links, separated by commas. Each has its own parameters, so the
    // first link's "preload" does not settle the answer for the second.
    QTest::newRow("second of two") << QByteArray("</s.css>; rel=preload; as=style, </b>; rel=\"canonical\"") << "/b";
    // The comma inside the quotes is part of the title. Split there, the list would fall apart in
    // the middle of the first link.
    QTest::newRow("comma in a quoted parameter")
        << QByteArray("</x>; title=\"a, b\"; rel=next, </c>; rel=canonical") << "/c";
    QTest::newRow("several rels") << QByteArray("</d>; rel=\"canonical alternate\"") << "/d";
    QTest::newRow("not canonical") << QByteArray("</e>; rel=alternate; hreflang=de") << QString();
    // Parameter names are compared whole: a search for "rel=canonical" in the text would find it
    // inside "prel=canonical".
    QTest::newRow("rel inside another name") << QByteArray("</f>; prel=canonical") << QString();
    QTest::newRow("broken") << QByteArray("<no end; rel=canonical") << QString();
}

void TestServicePageRules::linkField()
{
    QFETCH(QByteArray, value);
    QTEST(CanonicalFromLinkField(value), "canonical");
}

// The result is the offset just after the closing tag, here 6 + 6 + 7 = 19, or -1 while the tag
// has not been seen whole. The closing tag may be in any case and have a blank before its ">",
// which makes the second result 6 + 8 = 14.
void TestServicePageRules::headEnd()
{
    QCOMPARE(PageHeadEnd("<html><head></head><body>"), qsizetype(19));
    QCOMPARE(PageHeadEnd("<HEAD></HEAD >x"), qsizetype(14));
    QCOMPARE(PageHeadEnd("<head><title>x</title>"), qsizetype(-1));
    QCOMPARE(PageHeadEnd("<head></hea"), qsizetype(-1));
    // The last argument is where the search begins. From 3 the first tag is already behind, so the
    // second is found, and the result still counts from the start of the text.
    QCOMPARE(PageHeadEnd("</head></head>", 3), qsizetype(14));
}

// A head of nothing but unclosed quotes, tags and comments, larger than
// a check reads: the scan reads at most PageCheckMaxBytes, once, and still
// finds what lies within them.
void TestServicePageRules::hostileHead()
{
    // The directive stands first, before the broken markup, so what follows must neither hide it
    // nor undo it.
    QByteArray html = "<meta name=robots content=noindex>";
    while (html.size() < 4 * PageCheckMaxBytes)
        html += "<a <b c='<d e=\"<!- <!-- ";
    QElapsedTimer timer;
    timer.start();
    // Twenty scans make a cost that grows faster than the input stand out against the time limit,
    // which covers both halves of this test.
    for (int i = 0; i < 20; ++i)
        QVERIFY(ScanHtmlHead(html).noindex);
    QByteArray tags;
    while (tags.size() < 4 * PageCheckMaxBytes)
        tags += "<link rel=x href=y a=b c d e=f>";
    tags += "<link rel=canonical href=/late>";
    // The tags before it are well formed, so the late link would be found if the scan got that
    // far. It lies beyond four times the limit, and the empty result shows that the scan stopped
    // earlier.
    QVERIFY(ScanHtmlHead(tags).canonical.isEmpty());
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
}

// The program runs on a QCoreApplication, so it needs no display. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServicePageRules)
#include "tst_service_page_rules.moc"
