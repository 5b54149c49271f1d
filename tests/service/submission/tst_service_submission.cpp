// A submission's plain functions: the query read, the site address and
// e-mail checked, the status codes with their blocks and icons, the pages,
// and the site's key.
#include "EngineStatus.h"
#include "Pages.h"
#include "ServiceConfig.h"
#include "ServiceTestKit.h"
#include "SiteKey.h"
#include "SubmissionQuery.h"

#include <QSet>
#include <QtTest>

namespace {

// The status the client reads: the key found without regard to case, the four
// characters 2L + 67 after its first character.
QByteArray StatusAfterKey(const QByteArray &page, const QString &wire)
{
    // For a one-letter wire name the key is 3 + 9 + 1 + 4 = 17 bytes, so the status is read 2 * 17
    // + 67 = 101 bytes after the key's first byte. Each further letter of the name moves that
    // place by two bytes.
    const QByteArray key = "--\ndocument." + wire.toUtf8() + ".src";
    // Both sides are lowered only for the search. Lowering a byte array keeps its length, so the
    // position found also holds in the original page, where the status keeps its case.
    const qsizetype at = page.toLower().indexOf(key.toLower());
    // A missing key gives an empty array, and so does a position past the end of the page. Neither
    // can equal a four-byte status, so the comparison in the caller fails instead of reading wrong
    // bytes.
    return at < 0 ? QByteArray() : page.mid(at + 2 * key.size() + 67, 4);
}

} // namespace

// Qt Test runs each slot once for every row that the slot of the same name ending in _data adds,
// and once only where there is no such slot. A renamed test therefore needs its _data slot renamed
// with it, or QFETCH finds no columns.
class TestServiceSubmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void submissionQuery_data();
    void submissionQuery();
    void dryRunField_data();
    void dryRunField();
    void siteAddressNormalised_data();
    void siteAddressNormalised();
    void refusedSiteNames_data();
    void refusedSiteNames();
    void refusalKeepsEveryGivenField();
    void emails_data();
    void emails();
    void timeoutCappedByConfiguration();

    void onlyReceivedContainsSucc();
    void statusBlockPutsStatusWhereClientReads_data();
    void statusBlockPutsStatusWhereClientReads();
    void pagesHaveNoCommaNorCarriageReturn();
    void updatePageCarriesEnginesAndSponsor();
    void htmlTextEscapes();

    void siteKeyIsStableAndSecretBound();
};

// For a refused row only ok and problem are compared; the email, url and engines columns are there
// because a row must fill every column. The problem column holds a piece of the message, not the
// whole text.
void TestServiceSubmission::submissionQuery_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("engines");
    QTest::addColumn<QString>("problem");
    const QStringList ab {QStringLiteral("Alpha"), QStringLiteral("Beta")};
    // Values are percent-decoded after the query is split: %2B becomes the plus sign in the
    // e-mail, and %3F, %3D and %26 become "?", "=" and "&" inside the one url value.
    QTest::newRow("client form") << QByteArray(
        "submit&timeout=15&email=me%2Bweb@site.example&url=http://www.site.example/a%3Fb%3Dc%26d&Alpha=1&Beta=1")
                                 << true << "me+web@site.example"
                                 << "http://www.site.example/a?b=c&d" << ab << "";
    // Engines come out in the order of the query, not in that of the configuration, and the second
    // Beta is dropped without refusing the query. The address given without a path gains its final
    // slash.
    QTest::newRow("engine order kept and repeats dropped")
        << QByteArray("submit&email=a@b.example&url=http://s.example&Beta=1&Alpha=1&Beta=1") << true << "a@b.example"
        << "http://s.example/" << QStringList {QStringLiteral("Beta"), QStringLiteral("Alpha")} << "";
    // Alpha=0 is no error; it only leaves Alpha out. The query still passes because Beta remains
    // ticked.
    QTest::newRow("value other than 1 not ticked")
        << QByteArray("submit&email=a@b.example&url=http://s.example&Alpha=0&Beta=1") << true << "a@b.example"
        << "http://s.example/" << QStringList {QStringLiteral("Beta")} << "";
    // Decoding before the split would turn %26Alpha%3D1 into a field of its own and tick Alpha.
    // The expected list with Beta alone guards that order.
    QTest::newRow("encoded ampersand stays in the value")
        << QByteArray("submit&email=a@b.example&url=http://s.example/%26Alpha%3D1&Beta=1") << true << "a@b.example"
        << "http://s.example/&Alpha=1" << QStringList {QStringLiteral("Beta")} << "";
    QTest::newRow("no email") << QByteArray("submit&url=http://s.example&Alpha=1") << false << ""
                              << "" << QStringList() << "e-mail address is missing";
    QTest::newRow("bad email") << QByteArray("submit&email=nobody&url=http://s.example&Alpha=1") << false << ""
                               << "" << QStringList() << "not a valid address";
    QTest::newRow("no url") << QByteArray("submit&email=a@b.example&Alpha=1") << false << ""
                            << "" << QStringList() << "address is missing";
    QTest::newRow("ip address") << QByteArray("submit&email=a@b.example&url=http://127.0.0.1/&Alpha=1") << false << ""
                                << "" << QStringList() << "public host name";
    // Port 8080 is outside the default list too, yet the message expected here is the one about
    // the host name.
    QTest::newRow("localhost") << QByteArray("submit&email=a@b.example&url=http://localhost:8080/&Alpha=1") << false
                               << ""
                               << "" << QStringList() << "public host name";
    QTest::newRow("ftp") << QByteArray("submit&email=a@b.example&url=ftp://s.example/&Alpha=1") << false << ""
                         << "" << QStringList() << "http or https";
    QTest::newRow("user info") << QByteArray("submit&email=a@b.example&url=http://u:p@s.example/&Alpha=1") << false
                               << ""
                               << "" << QStringList() << "user name";
    QTest::newRow("blank in address") << QByteArray("submit&email=a@b.example&url=http://s.example/a%20b&Alpha=1")
                                      << false << ""
                                      << "" << QStringList() << "blanks";
    // Gamma is not in the configuration, so it does not count as a chosen engine and the query
    // ends up with none.
    QTest::newRow("no engine") << QByteArray("submit&email=a@b.example&url=http://s.example/&Gamma=1") << false << ""
                               << "" << QStringList() << "No search engine";
    // A repeated e-mail refuses the query, unlike a repeated engine, which is merely dropped.
    QTest::newRow("email twice") << QByteArray(
        "submit&email=a@b.example&email=c@d.example&url=http://s.example/&Alpha=1")
                                 << false << ""
                                 << "" << QStringList() << "given twice";
    QTest::newRow("bad timeout") << QByteArray("submit&timeout=soon&email=a@b.example&url=http://s.example/&Alpha=1")
                                 << false << ""
                                 << "" << QStringList() << "timeout";
    // The start already holds four fields: submit, email, url and Alpha. Adding MaxSubmissionPairs
    // - 3 more gives one over the limit; with a limit of 45 that is 4 + 42 = 46.
    QByteArray many = "submit&email=a@b.example&url=http://s.example/&Alpha=1";
    for (int i = 0; i < MaxSubmissionPairs - 3; ++i)
        many += "&X" + QByteArray::number(i) + "=1";
    // The message names the limit as a number, so a change of MaxSubmissionPairs needs this text
    // changed as well.
    QTest::newRow("more fields than engines and names") << many << false << ""
                                                        << "" << QStringList() << "more than 45 fields";
    // This name has a dot, unlike plain localhost, and is refused for its ending with a different
    // message.
    QTest::newRow("site name of this machine")
        << QByteArray("submit&email=a@b.example&url=http://www.localhost/&Alpha=1") << false << ""
        << "" << QStringList() << "this machine or a private network";
    QTest::newRow("port outside the list")
        << QByteArray("submit&email=a@b.example&url=http://s.example:22/&Alpha=1") << false << ""
        << "" << QStringList() << "port 80 or 443 only";
}

void TestServiceSubmission::submissionQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, ok);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Alpha"), Channel::None), Engine(QStringLiteral("Beta"), Channel::None)});
    // Refused rows must pass this too: a faulty submission is still recognised as one, and the
    // refusal comes from decoding it.
    QVERIFY(IsSubmissionQuery(query));
    const SubmissionDecode decoded = DecodeSubmission(query, config);
    QCOMPARE(decoded.ok, ok);
    if (!ok) {
        QFETCH(QString, problem);
        QVERIFY2(decoded.problem.contains(problem), qPrintable(decoded.problem));
        // Refusal messages keep the same rule as the pages: no comma anywhere in the text.
        QVERIFY(!decoded.problem.contains(QLatin1Char(',')));
        return;
    }
    // QTEST fetches the expected value from the named column and compares it, so these three
    // columns matter only for accepted rows.
    QTEST(decoded.request.email, "email");
    QTEST(decoded.request.site.url, "url");
    QTEST(decoded.request.engines, "engines");
}

void TestServiceSubmission::dryRunField_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("absent") << QByteArray() << true << false;
    QTest::newRow("asked") << QByteArray("&dryrun=1") << true << true;
    QTest::newRow("asked first") << QByteArray("&dryrun=0") << true << false;
    // A repeat is refused even when both values agree. The dryRun column is not compared for a
    // refused row, so its true has no effect.
    QTest::newRow("twice") << QByteArray("&dryrun=1&dryrun=1") << false << true;
    // Only 1 and 0 are taken as values here; for an engine, by contrast, a value other than 1 just
    // means not ticked.
    QTest::newRow("other value") << QByteArray("&dryrun=yes") << false << false;
}

// "dryrun" is a field of the query, not an engine, and it takes the place
// of one more field than the forty engines and four names.
void TestServiceSubmission::dryRunField()
{
    QFETCH(QByteArray, tail);
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    const SubmissionDecode decoded = DecodeSubmission(
        "submit&timeout=15&email=a@b.example&url=http://s.example/&Alpha=1" + tail, config);
    QTEST(decoded.ok, "ok");
    if (decoded.ok) {
        QTEST(decoded.request.dryRun, "dryRun");
        QCOMPARE(decoded.request.engines, QStringList {QStringLiteral("Alpha")});
        // Were dryrun read as an engine name, it would turn up among the unknown engines.
        QVERIFY(decoded.request.unknownEngines.isEmpty());
    }
    // This builds the largest query allowed: submit, timeout, email, url and dryrun make five
    // fields, and the forty engines bring it to 45.
    QByteArray full = "submit&timeout=15&email=a@b.example&url=http://s.example/&dryrun=1";
    for (const EngineConfig &e : config.engines)
        full += '&' + e.wireName.toLatin1() + "=1";
    QVERIFY(DecodeSubmission(full, config).ok);
    // One field more makes 46 and must be refused. The pair of checks pins the limit from both
    // sides.
    QVERIFY(!DecodeSubmission(full + "&extra=1", config).ok);
}

void TestServiceSubmission::siteAddressNormalised_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("origin");
    QTest::newRow("plain") << "http://www.site.example"
                           << "http://www.site.example/"
                           << "www.site.example"
                           << "http://www.site.example";
    QTest::newRow("typed https") << "http://https://Shop.Site.example/x"
                                 << "https://shop.site.example/x"
                                 << "shop.site.example"
                                 << "https://shop.site.example";
    QTest::newRow("typed capitals") << "http://HTTP://site.example"
                                    << "http://site.example/"
                                    << "site.example"
                                    << "http://site.example";
    // Port 443 is not the default of http, so it stays in both url and origin, but host never
    // includes it. The fragment "#top" is dropped.
    QTest::newRow("port kept fragment dropped") << "http://site.example:443/p#top"
                                                << "http://site.example:443/p"
                                                << "site.example"
                                                << "http://site.example:443";
    // The host is turned into its ASCII form, and url, host and origin all carry that form.
    QTest::newRow("international name") << QString::fromUtf8("http://bücher.example/")
                                        << "http://xn--bcher-kva.example/"
                                        << "xn--bcher-kva.example"
                                        << "http://xn--bcher-kva.example";
}

void TestServiceSubmission::siteAddressNormalised()
{
    QFETCH(QString, given);
    QString problem;
    const SiteAddress site = CheckSiteAddress(given, &problem);
    // An accepted address must leave the problem text empty, since that text is how the caller
    // learns of a refusal.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTEST(site.url, "url");
    QTEST(site.host, "host");
    QTEST(site.origin, "origin");
}

void TestServiceSubmission::refusedSiteNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    const char *const refused[] = {"http://localhost/",
                                   "http://www.localhost/",
                                   "http://foo.LOCALHOST/",
                                   "http://localhost.localdomain/",
                                   "http://box.localdomain/",
                                   "http://printer.local/",
                                   "http://db.internal/",
                                   "http://nas.home.arpa/",
                                   "http://router.lan/",
                                   "http://x.corp/",
                                   "http://x.intranet/",
                                   "http://x.invalid/",
                                   "http://x.onion/",
                                   "http://s.example:0/",
                                   "http://s.example:22/",
                                   "http://s.example:8080/",
                                   "https://s.example:65535/",
                                   "http://127.0.0.1/",
                                   "http://2130706433/",
                                   "http://0x7f.1/",
                                   "http://[::1]/"};
    for (const char *url : refused)
        QTest::newRow(url) << QString::fromLatin1(url) << true;
    // These guard against matching too much. A reserved word counts only as the whole last part of
    // the host, so local.example and localhost-news.example pass, and ".local" in a path is not
    // looked at.
    const char *const accepted[] = {"http://s.example/",
                                    "http://s.example:80/",
                                    "https://s.example:443/",
                                    "http://localhost-news.example/",
                                    "http://local.example/",
                                    "http://internal.example/",
                                    "http://mylocal.example/x.local"};
    for (const char *url : accepted)
        QTest::newRow(url) << QString::fromLatin1(url) << false;
}

void TestServiceSubmission::refusedSiteNames()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    QString problem;
    // The returned address is ignored; refusal shows only in the problem text.
    CheckSiteAddress(url, &problem);
    QCOMPARE(!problem.isEmpty(), refused);
    QVERIFY(!problem.contains(QLatin1Char(',')));
    // A list of its own replaces 80 and 443.
    if (url == QLatin1String("http://s.example:8080/")) {
        // The text still holds the refusal from the first call with the default ports, so this
        // also proves that a successful check clears it.
        CheckSiteAddress(url, &problem, {8080});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Port 443 is refused once the list is {8080}: the given list is not added to the default
        // one. The message names the ports of the list in use.
        CheckSiteAddress(QStringLiteral("http://s.example:443/"), &problem, {8080});
        QVERIFY(problem.contains(QLatin1String("8080 only")));
    }
}

void TestServiceSubmission::refusalKeepsEveryGivenField()
{
    // Reading must go on after the first fault, so that the given e-mail and address are still at
    // hand when the query is refused.
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    // The timeout comes first, as the client sends it; the fields after it are kept all the same.
    const SubmissionDecode decoded = DecodeSubmission(
        "submit&timeout=soon&email=owner@site.example&url=http://www.site.example/&Alpha=1", config);
    QVERIFY(!decoded.ok);
    QVERIFY(decoded.problem.contains(QLatin1String("timeout")));
    QCOMPARE(decoded.givenEmail, QStringLiteral("owner@site.example"));
    QCOMPARE(decoded.givenUrl, QStringLiteral("http://www.site.example/"));
    const SubmissionDecode twice = DecodeSubmission(
        "submit&url=http://www.site.example/&url=http://other.example/&email=owner@site.example&Alpha=1", config);
    QVERIFY(twice.problem.contains(QLatin1String("twice")));
    // Of two addresses the first is kept, and the e-mail that follows the repeated field is still
    // read.
    QCOMPARE(twice.givenUrl, QStringLiteral("http://www.site.example/"));
    QCOMPARE(twice.givenEmail, QStringLiteral("owner@site.example"));
}

void TestServiceSubmission::emails_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "owner@site.example" << true;
    QTest::newRow("plus and dots") << "first.last+web@mail.site.example" << true;
    QTest::newRow("no at") << "owner.site.example" << false;
    QTest::newRow("two ats") << "a@b@site.example" << false;
    QTest::newRow("no domain dot") << "owner@localhost" << false;
    QTest::newRow("leading dot") << ".owner@site.example" << false;
    QTest::newRow("double dot") << "a..b@site.example" << false;
    QTest::newRow("blank") << "a b@site.example" << false;
    // The whole value is judged, line break included. Checking only up to the break would accept
    // the good address before it.
    QTest::newRow("line break") << "a@site.example\r\nBcc: x@y.example" << false;
    // The local part may have 64 characters at most; this one has 65.
    QTest::newRow("local part too long") << QString(65, QLatin1Char('a')) + "@site.example" << false;
    // The domain has dots enough but its last part is digits, so it is no host name.
    QTest::newRow("numeric tld") << "a@10.0.0.1" << false;
}

void TestServiceSubmission::emails()
{
    QFETCH(QString, email);
    QTEST(IsValidEmail(email), "valid");
}

void TestServiceSubmission::timeoutCappedByConfiguration()
{
    ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    // The field is in seconds and the cap in milliseconds. The cap is set below the client's usual
    // 15 seconds so that it takes effect.
    config.submission.maxTimeoutMs = 5000;
    const QByteArray tail = "&email=a@b.example&url=http://s.example&Alpha=1";
    // 15 seconds are 15000 ms and are cut to 5000 without refusing the query, while 2 seconds lie
    // under the cap and stay 2000.
    QCOMPARE(DecodeSubmission("submit&timeout=15" + tail, config).request.timeoutMs, 5000);
    QCOMPARE(DecodeSubmission("submit&timeout=2" + tail, config).request.timeoutMs, 2000);
    // Fractions are accepted: 0.25 seconds give 250 ms, so the value must not be read as a whole
    // number.
    QCOMPARE(DecodeSubmission("submit&timeout=0.25" + tail, config).request.timeoutMs, 250);
    // Without the field the result here equals the cap. A negative value, in contrast, is refused
    // and not raised to zero.
    QCOMPARE(DecodeSubmission("submit" + tail, config).request.timeoutMs, 5000);
    QVERIFY(!DecodeSubmission("submit&timeout=-1" + tail, config).ok);
}

void TestServiceSubmission::onlyReceivedContainsSucc()
{
    for (const QByteArray &status : EngineStatus::All()) {
        // StatusAfterKey takes exactly four bytes, so a code of another length would be read cut
        // or with foreign bytes behind it.
        QCOMPARE(status.size(), 4);
        // This compares two truths, so it fails both when Received lacks "succ" in any case of
        // letters and when another code contains it.
        QCOMPARE(status.toLower().contains("succ"), status == EngineStatus::Received);
        QVERIFY(!EngineStatus::Explanation(status).contains(QLatin1Char(',')));
        QVERIFY(!EngineStatus::Label(status).isEmpty());
        QVERIFY(!StatusIcon(status).isEmpty());
    }
    const QList<QByteArray> all = EngineStatus::All();
    // A set drops duplicates, so equal sizes mean that no two statuses share a code.
    QCOMPARE(QSet<QByteArray>(all.cbegin(), all.cend()).size(), all.size());
}

// The lengths run from 1 to 20 because the place of the status depends on the name: 101 bytes
// after the key's start for "A", 123 for the twelve letters of "Alpha_Search" and 139 for twenty.
void TestServiceSubmission::statusBlockPutsStatusWhereClientReads_data()
{
    QTest::addColumn<QString>("wire");
    QTest::newRow("one letter") << "A";
    QTest::newRow("usual") << "Alpha_Search";
    QTest::newRow("twenty") << "A2345678901234567890";
    QTest::newRow("dots") << "Ask.example";
}

void TestServiceSubmission::statusBlockPutsStatusWhereClientReads()
{
    QFETCH(QString, wire);
    for (const QByteArray &status : EngineStatus::All()) {
        // Text stands on both sides so that the place must be counted from the key and not from
        // the start of the page. The "--" and line break that open the key have to come from the
        // script block itself.
        const QByteArray block = "<p>before</p>\n" + StatusScript(wire, status) + "\n<p>after</p>";
        QCOMPARE(StatusAfterKey(block, wire), status);
        QVERIFY(!block.contains(',') && !block.contains('\r'));
    }
}

void TestServiceSubmission::pagesHaveNoCommaNorCarriageReturn()
{
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    // The error page is given a comma and a carriage return on purpose, so the page code has to
    // replace them; plain input would prove little.
    const QByteArray pages[] = {
        UpdatePage(config),
        ErrorPage(QStringLiteral("Heading, with comma"), QStringLiteral("Detail,\r\nmore")),
        KeyPage({QStringLiteral("http://s.example/"), QStringLiteral("s.example"), QStringLiteral("http://s.example")},
                QStringLiteral("abc"), QStringLiteral("http://s.example/abc.txt")),
    };
    for (const QByteArray &page : pages) {
        QVERIFY(!page.contains(','));
        QVERIFY(!page.contains('\r'));
    }
}

void TestServiceSubmission::updatePageCarriesEnginesAndSponsor()
{
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha_Search"), Channel::None)});
    const QByteArray page = UpdatePage(config);
    // The test names one engine, yet the page must show EngineCount boxes: the test configuration
    // fills the remaining places with quiet engines such as Quiet_01.
    QCOMPARE(page.count("type=\"checkbox\" NAME=\""), qsizetype(EngineCount));
    QVERIFY(page.contains("<input type=\"checkbox\" NAME=\"Alpha_Search\" VALUE=\"1\""));
    // A missing second name gives -1 and fails the comparison. A missing first name would pass it,
    // which is why the check above must come before.
    QVERIFY(page.indexOf("NAME=\"Alpha_Search\"") < page.indexOf("NAME=\"Quiet_01\""));
    // The sponsor's values are matched byte for byte inside HTML comments, so a blank or a
    // different quote added to the page breaks these checks.
    QVERIFY(page.contains("<!--gfdtitle=\"Test Sponsor\"-->"));
    QVERIFY(page.contains("<!--gfdlink=\"https://sponsor.example/\"-->"));
    QVERIFY(page.contains("<!--gfdmessage=\"Sponsor message\"-->"));
    QVERIFY(page.contains("<!--gfdadtype=\"banner\"-->"));
}

void TestServiceSubmission::htmlTextEscapes()
{
    // Carriage return and line feed together become one blank, and the comma becomes &#44;, which
    // is how given text keeps the pages free of both.
    QCOMPARE(HtmlText(QStringLiteral("<a href=\"x\">&,\r\n")),
             QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&#44; "));
    // Appended straight into a page, the same bytes as HtmlText's text in
    // UTF-8: plain, escaped, non-ASCII next to escapes, a pair of surrogates,
    // a lone one, control characters and DEL.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain text"),
        QStringLiteral("<a href=\"x\">&,\r\n"),
        QStringLiteral("caf\u00e9, \u65e5\u672c<b>"),
        QString::fromUtf16(u"emoji \U0001F600 & more"),
        QString(QChar(0xd800)) + QStringLiteral(",x") + QChar(0xdc00),
        QStringLiteral("tab\there\x01\x7f end'"),
    };
    for (const QString &text : texts) {
        // The text already in the page shows that AppendHtml adds to the end and leaves what was
        // there untouched.
        QByteArray page("before|");
        AppendHtml(page, text);
        // HtmlText is the measure here. A change to the escaping in one of the two functions must
        // be made in the other, also for lone surrogates, which have to come out as toUtf8 writes
        // them.
        QCOMPARE(page, "before|" + HtmlText(text).toUtf8());
    }
}

void TestServiceSubmission::siteKeyIsStableAndSecretBound()
{
    const QString key = SiteKey("secret-one-0123456789", QStringLiteral("www.site.example"), 32);
    QCOMPARE(key.size(), 32);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch());
    // The host is taken without regard to case, so one site gets one key however its name was
    // typed.
    QCOMPARE(SiteKey("secret-one-0123456789", QStringLiteral("WWW.Site.example"), 32), key);
    QVERIFY(SiteKey("secret-two-0123456789", QStringLiteral("www.site.example"), 32) != key);
    // The name with and without www counts as two hosts, each with its own key.
    QVERIFY(SiteKey("secret-one-0123456789", QStringLiteral("site.example"), 32) != key);
    // A shorter key is the beginning of the longer one, so the length only cuts the result and
    // does not enter into it.
    QCOMPARE(SiteKey("secret-one-0123456789", QStringLiteral("www.site.example"), 8), key.left(8));
    // The origin carries no final slash; the slash before the file name is added here.
    QCOMPARE(KeyFileUrl(QStringLiteral("https://site.example"), QStringLiteral("abc")),
             QStringLiteral("https://site.example/abc.txt"));
}

// This main sets up an application without a GUI, so the test needs no display. The moc file has
// to be included below because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestServiceSubmission)
#include "tst_service_submission.moc"
