/*
 * Checks the client side of a site submission with Qt Test: cleaning and refusing typed inputs,
 * reading the service's reply page, laying out the results file and finding the site's key. A
 * method ending in _data fills a table, and its namesake without that ending runs once per row;
 * the other tests run once. Reply pages are byte strings put together in memory from Entry blocks
 * and marker comments. The parts are tried singly, and readsTheWholeReplyOnce then holds the
 * combined read against them. The class has no fields, so no test depends on what another left
 * behind.
 */
#include "service_client/SubmissionRun.h"

#include "profiles/Selection.h"
#include "service_client/SubmissionReply.h"
#include "shared/TextFile.h"
#include "wire/MarkerReader.h"
#include "wire/WireContract.h"

#include <QTest>

namespace {

// Numbers the captions from 0, so the number in a caption is also its list index: "Engine 39"
// stands at index 39. The count follows EngineSlotCount, not the method's name.
QStringList FortyCaptions()
{
    QStringList captions;
    for (int i = 0; i < EngineSlotCount; ++i)
        captions.append(QStringLiteral("Engine %1").arg(i));
    return captions;
}

// A reply page entry for an engine as the service writes it: the key, then the
// status 2L + 67 characters after the key's first character.
QByteArray Entry(const QByteArray &key, const QByteArray &status)
{
    // The offset 2L + 67 is measured from the key's start, so the L bytes of the key itself come
    // off the filler. For "--\ndocument.Beta.src" L is 20: 87 dots follow the key and the status
    // begins at byte 107. L counts bytes, not characters, which matters for keys with non-ASCII
    // letters.
    const qsizetype fill = 2 * key.size() + 67 - key.size();
    return key + QByteArray(fill, '.') + status;
}

} // namespace

class TestSubmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanAddress_data()
    {
        // Cells must be streamed in column order and with the column's type, and QFETCH finds them
        // by the column name; a mismatch shows up only when the test runs, not when it compiles.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("blanks and scheme around a host")
            << QStringLiteral(" http://www.site.example ") << QStringLiteral("www.site.example");
        // The scheme is removed by a case-sensitive match, so capitals pass through untouched.
        QTest::newRow("scheme in capitals stays")
            << QStringLiteral("HTTP://www.site.example") << QStringLiteral("HTTP://www.site.example");
        // Both schemes go, not just the leading one: "a.example/" and "b" are left and join to
        // "a.example/b".
        QTest::newRow("every occurrence removed")
            << QStringLiteral("http://a.example/http://b") << QStringLiteral("a.example/b");
        // The blank before "host" only becomes a leading one once the scheme is gone, so blanks
        // must still be trimmed after the removal.
        QTest::newRow("blank inside the scheme position") << QStringLiteral("http:// host ") << QStringLiteral("host");
        // Nothing is left here. QString compares a null and an empty string as equal, so the row
        // accepts either.
        QTest::newRow("only the scheme") << QStringLiteral("  http://  ") << QString();
        // Only the space character is trimmed. QString::trimmed() would also take the tabs and
        // fail this row.
        QTest::newRow("tabs are no blanks") << QStringLiteral("\thost\t") << QStringLiteral("\thost\t");
    }
    void cleanAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        QCOMPARE(CleanSubmitAddress(typed), cleaned);
    }

    void cleanEmail()
    {
        QCOMPARE(CleanSubmitEmail(QStringLiteral("  me@x.example ")), QStringLiteral("me@x.example"));
        QCOMPARE(CleanSubmitEmail(QStringLiteral("   ")), QString());
    }

    void checkInputs_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("refusal");
        const QString host = QStringLiteral("host.example");
        const QString mail = QStringLiteral("me@x.example");
        QTest::newRow("all present") << host << mail << 3 << int(SubmitRefusal::None);
        // All three inputs are bad here, so the result shows the order of the checks: address,
        // then e-mail, then count. The next row drops only the address fault and must give
        // NoEmail.
        QTest::newRow("empty address, checked first") << QString() << QString() << 0 << int(SubmitRefusal::NoAddress);
        QTest::newRow("empty e-mail before the count") << host << QString() << 0 << int(SubmitRefusal::NoEmail);
        QTest::newRow("nothing ticked") << host << mail << 0 << int(SubmitRefusal::NoEngine);
        QTest::newRow("one ticked") << host << mail << 1 << int(SubmitRefusal::None);
        // EngineSlotCount is the largest possible selection and is still accepted; the limit below
        // is one, as the two rows above show.
        QTest::newRow("every slot ticked") << host << mail << EngineSlotCount << int(SubmitRefusal::None);
    }
    void checkInputs()
    {
        QFETCH(QString, address);
        QFETCH(QString, email);
        QFETCH(int, selected);
        QFETCH(int, refusal);
        QCOMPARE(int(CheckSubmitInputs(address, email, selected)), refusal);
    }

    void messages()
    {
        // The texts are compared character by character, down to the full stop that only the
        // e-mail message has.
        QCOMPARE(NoAddressMessage(), QStringLiteral("You must enter a web site URL Address to submit"));
        QCOMPARE(NoEmailMessage(), QStringLiteral("You must enter an email address to be used as web site contact."));
        QCOMPARE(NoEngineMessage(), QStringLiteral("You must select at least 1 search engine to submit to"));
    }

    // Keys are built from captions with blanks turned into underscores: "Alpha Search" is looked
    // for as "--\ndocument.Alpha_Search.src". The result has one status per caption, in caption
    // order, and an empty one where no key is found. Some literals are split after a \x escape
    // because a following hex digit, such as the c in the Windows-1252 row, would be read into the
    // escape.
    void parseReply_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<QByteArray>>("statuses");

        const QStringList two {QStringLiteral("Alpha Search"), QStringLiteral("Beta")};
        const QByteArray alphaKey = "--\ndocument.Alpha_Search.src";
        const QByteArray betaKey = "--\ndocument.Beta.src";

        // The status is cut to four characters, so "SuccessTail" gives "Succ". Beta has no entry
        // and still keeps its place in the list.
        QTest::newRow("found and not found") << QByteArray("<html>" + Entry(alphaKey, "SuccessTail") + "</html>") << two
                                             << QList<QByteArray> {"Succ", ""};
        // Matching ignores case, but the status must come from the page as sent and not from a
        // lowered copy, or "FAIL" would arrive as "fail".
        QTest::newRow("key in other case, status keeps its case")
            << QByteArray("x" + Entry("--\nDOCUMENT.alpha_search.SRC", "FAIL") + Entry(betaKey, "okay")) << two
            << QList<QByteArray> {"FAIL", "okay"};
        QTest::newRow("first occurrence counts") << QByteArray(Entry(betaKey, "one.") + Entry(betaKey, "two."))
                                                 << QStringList {QStringLiteral("Beta")} << QList<QByteArray> {"one."};
        // Only two characters follow the offset, so the cut has to stop at the end of the page.
        QTest::newRow("near the end gives a shorter status")
            << QByteArray(Entry(betaKey, "Su")) << QStringList {QStringLiteral("Beta")} << QList<QByteArray> {"Su"};
        // The page is exactly 107 bytes long and the status would begin at byte 107, one past the
        // last, so the result is empty.
        QTest::newRow("ends right before the status")
            << QByteArray(Entry(betaKey, "")) << QStringList {QStringLiteral("Beta")} << QList<QByteArray> {""};
        QTest::newRow("key with CR LF instead of LF does not match")
            << QByteArray(Entry("--\r\ndocument.Beta.src", "Succ")) << QStringList {QStringLiteral("Beta")}
            << QList<QByteArray> {""};
        QTest::newRow("empty page") << QByteArray() << two << QList<QByteArray> {"", ""};
        // The accented letter takes two bytes, which makes L 23 and the status offset 113 in
        // bytes. Counting characters instead (L = 22) would start one place early and return
        // ".don".
        QTest::newRow("non-ASCII caption as UTF-8 bytes")
            << QByteArray(Entry("--\ndocument.Caf\xc3\xa9_X.src", "done"))
            << QStringList {QStringLiteral("Caf\u00e9 X")} << QList<QByteArray> {"done"};
        // A page that is no UTF-8 is read one byte per character (Windows-1252):
        // the key is looked for in that coding and the status comes back as UTF-8.
        QTest::newRow("Windows-1252 page") << QByteArray(Entry("--\ndocument.Caf\xe9_X.src",
                                                               "s\xfc"
                                                               "c\x80")
                                                         + Entry(betaKey, "succ"))
                                           << QStringList {QStringLiteral("Caf\u00e9 X"), QStringLiteral("Beta")}
                                           << QList<QByteArray> {"s\xc3\xbc"
                                                                 "c\xe2\x82\xac",
                                                                 "succ"};
        // The lone \xe9 at the end opens a UTF-8 sequence that is never completed, so the whole
        // page is read as Windows-1252. The Cyrillic caption has no form in that coding and gets
        // an empty status, without disturbing the one for Beta.
        QTest::newRow("caption the Windows-1252 page cannot hold")
            << QByteArray(Entry(betaKey, "succ") + "\xe9")
            << QStringList {QStringLiteral("\u0416"), QStringLiteral("Beta")} << QList<QByteArray> {"", "succ"};
        // While the offset counts bytes, the length counts characters: the four characters
        // expected here take six bytes. A cut at four bytes would end in the middle of the second
        // accented letter.
        QTest::newRow("UTF-8 status of four characters, not four bytes")
            << QByteArray(Entry(betaKey, "\xc3\xa9t\xc3\xa9s.")) << QStringList {QStringLiteral("Beta")}
            << QList<QByteArray> {"\xc3\xa9t\xc3\xa9s"};
    }
    void parseReply()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, captions);
        QFETCH(QList<QByteArray>, statuses);
        QCOMPARE(ParseSubmissionReply(page, captions), statuses);
    }

    void resultsFile()
    {
        QStringList captions = FortyCaptions();
        captions[1] = QStringLiteral("Alpha Search");
        // Creates one empty status per slot; only slots 1 and 39 are filled, so the file must also
        // keep a line for the empty ones.
        QList<QByteArray> statuses(EngineSlotCount);
        statuses[1] = "Succ";
        statuses[39] = "no";
        const QByteArray bytes = ResultsFileBytes(captions, statuses);

        QVERIFY(bytes.startsWith("Engine 0\r\n\r\nAlpha Search\r\nSucc\r\nEngine 2\r\n\r\n"));
        QVERIFY(bytes.endsWith("Engine 39\r\nno\r\n\r\n"));
        // Two lines per slot, caption and status, plus one blank line at the end: 2 * 40 + 1 = 81.
        // This and the indexes below are written out for 40 slots and have to follow a change of
        // EngineSlotCount.
        QCOMPARE(bytes.count("\r\n"), 81);
        const QStringList lines = TextFile::SplitLines(bytes);
        QCOMPARE(lines.size(), 81);
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines.at(78), QStringLiteral("Engine 39"));
    }

    void resultsFileKeepsLayoutWithLineBreakInStatus()
    {
        // A raw line break in a status would shift all later captions by a line and break the 2i
        // rule, so it is written as a blank. Two slots give five lines here, the last one blank.
        const QByteArray bytes = ResultsFileBytes({QStringLiteral("A"), QStringLiteral("B")},
                                                  {QByteArray("S\nuc"), QByteArray("x")});
        QCOMPARE(bytes, QByteArray("A\r\nS uc\r\nB\r\nx\r\n\r\n"));
    }

    // The site's key is read from the submission page with the update page's
    // marker rules. The file is always the key followed by ".txt" at the root
    // of the site as sent: a page that names any other file or place gets no
    // key box, since the owner would be told to create what the service chose.
    void siteKey_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("keyAddress");
        const QString key = QStringLiteral("0a1b2c3d");
        const QString file = QStringLiteral("0a1b2c3d.txt");
        // The three markers with the file name and the address given.
        const auto markers = [](const QByteArray &fileName, const QByteArray &url) {
            // The key stays fixed, so a row built with this varies only the file name and the
            // address, and a refusal comes from one of those two.
            return "<!--gfdkey=\"0a1b2c3d\"-->\n<!--gfdkeyfile=\"" + fileName + "\"-->\n<!--gfdkeyurl=\"" + url
                + "\"-->\n";
        };
        // Fills in the usual key and file name. A row with another key has to write out its five
        // cells itself, as "markers in capitals" does.
        const auto accepted = [&](const char *name, const QByteArray &page, const QString &typed, const QString &url) {
            QTest::newRow(name) << page << typed << key << file << url;
        };
        // A refusal must leave key, file name and address all empty; a partly filled result fails
        // the row.
        const auto refused = [&](const char *name, const QByteArray &page, const QString &typed) {
            QTest::newRow(name) << page << typed << QString() << QString() << QString();
        };

        accepted("all three markers", markers("0a1b2c3d.txt", "http://www.site.example/0a1b2c3d.txt"),
                 QStringLiteral("www.site.example/shop"), QStringLiteral("http://www.site.example/0a1b2c3d.txt"));
        accepted("typed https, https address", markers("0a1b2c3d.txt", "https://www.site.example/0a1b2c3d.txt"),
                 QStringLiteral("https://www.site.example/a?b#c"),
                 QStringLiteral("https://www.site.example/0a1b2c3d.txt"));
        accepted("same port as typed", markers("0a1b2c3d.txt", "http://www.site.example:8080/0a1b2c3d.txt"),
                 QStringLiteral("www.site.example:8080/"), QStringLiteral("http://www.site.example:8080/0a1b2c3d.txt"));
        // Port 80 is the default for http, so the page's address equals the typed one, and the
        // result comes without the port.
        accepted("the scheme's own port written out",
                 markers("0a1b2c3d.txt", "http://www.site.example:80/0a1b2c3d.txt"), QStringLiteral("www.site.example"),
                 QStringLiteral("http://www.site.example/0a1b2c3d.txt"));
        accepted("host in other capitals", markers("0a1b2c3d.txt", "http://www.site.example/0a1b2c3d.txt"),
                 QStringLiteral("WWW.Site.Example/"), QStringLiteral("http://www.site.example/0a1b2c3d.txt"));
        // The typed name and the page's name are the same host, once as Unicode and once in its
        // ASCII (Punycode) form. They match only after conversion, and the result carries the
        // ASCII form.
        accepted("host in its ASCII form", markers("0a1b2c3d.txt", "http://xn--bcher-kva.example/0a1b2c3d.txt"),
                 QStringLiteral("b\u00fccher.example"), QStringLiteral("http://xn--bcher-kva.example/0a1b2c3d.txt"));
        // Marker names match in any case, while the key keeps its capitals. The address marker is
        // absent, so the address is made from the typed host and the file name.
        QTest::newRow("markers in capitals")
            << QByteArray("<!--GFDKEY=\"ABCDEF-12\"--><!--GfdKeyFile=\"ABCDEF-12.txt\"-->")
            << QStringLiteral("site.example") << QStringLiteral("ABCDEF-12") << QStringLiteral("ABCDEF-12.txt")
            << QStringLiteral("http://site.example/ABCDEF-12.txt");
        // Of the typed address only the scheme and host survive; path, query and fragment are
        // dropped because the key file lies at the root. A port is kept if one was typed, as the
        // next row shows.
        accepted("key only: file name and address made here", QByteArray("<p><!--gfdkey=\"0a1b2c3d\"--></p>"),
                 QStringLiteral("https://www.site.example/a?b#c"),
                 QStringLiteral("https://www.site.example/0a1b2c3d.txt"));
        accepted("typed in capitals: read as the service reads it", QByteArray("<!--gfdkey=\"0a1b2c3d\"-->"),
                 QStringLiteral("HTTPS://www.site.example:8443/"),
                 QStringLiteral("https://www.site.example:8443/0a1b2c3d.txt"));

        // Another file name, even at an address ending in it.
        refused(".htaccess", markers(".htaccess", "http://site.example/.htaccess"), QStringLiteral("site.example"));
        refused("index.html", markers("index.html", "http://site.example/index.html"), QStringLiteral("site.example"));
        // On NTFS the colon names a separate data stream of the file, so a name that merely begins
        // with the right one is not enough.
        refused("a stream of the key file", markers("0a1b2c3d.txt:ads", "http://site.example/0a1b2c3d.txt:ads"),
                QStringLiteral("site.example"));
        refused("a short name", markers("k.txt", "http://site.example/k.txt"), QStringLiteral("site.example"));
        // Unlike the marker names, the file name is compared with its case: "0A1B2C3D.TXT" is not
        // the key plus ".txt".
        refused("the name in other capitals", markers("0A1B2C3D.TXT", "http://site.example/0A1B2C3D.TXT"),
                QStringLiteral("site.example"));
        refused("a file name with a folder", markers("../0a1b2c3d.txt", "http://site.example/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // An empty value is not the same as an absent marker: without the marker the name would be
        // made from the key, but an empty one contradicts it.
        refused("an empty file name", markers("", "http://site.example/0a1b2c3d.txt"), QStringLiteral("site.example"));
        // A marker that is opened but never closed counts as a bad value too, so the valid key
        // before it does not help.
        refused("a file name marker without its end", QByteArray("<!--gfdkey=\"0a1b2c3d\"--><!--gfdkeyfile=\"0a1b"),
                QStringLiteral("site.example"));
        // Each optional marker is checked even when the other is absent; here the wrong file name
        // alone is enough to refuse.
        refused("a file name alone, wrong", QByteArray("<!--gfdkey=\"0a1b2c3d\"--><!--gfdkeyfile=\".htaccess\"-->"),
                QStringLiteral("site.example"));

        // The right file name at a place off the submitted site.
        refused("another host", markers("0a1b2c3d.txt", "http://evil.example/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // The host must be equal as a whole; a test for a common beginning would let this one
        // through.
        refused("a host that only begins like the site's",
                markers("0a1b2c3d.txt", "http://site.example.evil.example/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // In a URL the text before @ is the user name, so the host here is evil.example although
        // the address seems to start with the site's name.
        refused("the site's name as user name",
                markers("0a1b2c3d.txt", "http://site.example@evil.example/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // An address typed without a scheme counts as http, so https is a different place.
        refused("another scheme", markers("0a1b2c3d.txt", "https://site.example/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        refused("plain http for an https site", markers("0a1b2c3d.txt", "http://site.example/0a1b2c3d.txt"),
                QStringLiteral("https://site.example"));
        refused("another port", markers("0a1b2c3d.txt", "http://site.example:8080/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // No port in the page's address means 80, which differs from the typed 8080. The ports
        // must agree in both directions.
        refused("the default port for a typed one", markers("0a1b2c3d.txt", "http://site.example/0a1b2c3d.txt"),
                QStringLiteral("site.example:8080"));
        refused("a folder", markers("0a1b2c3d.txt", "http://site.example/keys/0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        // The path is right here, so the path alone cannot decide: a query makes it another
        // address.
        refused("a query", markers("0a1b2c3d.txt", "http://site.example/0a1b2c3d.txt?x=1"),
                QStringLiteral("site.example"));
        refused("no web address", markers("0a1b2c3d.txt", "javascript:alert(1)//0a1b2c3d.txt"),
                QStringLiteral("site.example"));
        refused("an address alone, elsewhere",
                QByteArray("<!--gfdkey=\"0a1b2c3d\"--><!--gfdkeyurl=\"http://evil.example/0a1b2c3d.txt\"-->"),
                QStringLiteral("site.example"));

        refused("older service: no markers", QByteArray("<html>no key</html>"), QStringLiteral("site.example"));
        refused("key marker without its end", QByteArray("<!--gfdkey=\"0a1b2c3d4e5f"), QStringLiteral("site.example"));
        // Three characters are refused, while the shortest key accepted in this table has eight.
        refused("too short for a key", QByteArray("<!--gfdkey=\"abc\"-->"), QStringLiteral("site.example"));
        // Long enough for a key, so it is the characters < > and / that rule it out.
        refused("markup is no key", QByteArray("<!--gfdkey=\"<b>0a1b2c3d</b>\"-->"), QStringLiteral("site.example"));
    }
    void siteKey()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, fileName);
        QFETCH(QString, keyAddress);
        const SiteKeyInfo info = ParseSiteKey(page, address);
        QCOMPARE(info.key, key);
        QCOMPARE(info.fileName, fileName);
        QCOMPARE(info.address, keyAddress);
        QCOMPARE(info.isEmpty(), key.isEmpty());
    }

    // The reply read once: the statuses as Results.dat holds them, each with
    // its slot's tick, and the key and the page counts, all from one page.
    void readsTheWholeReplyOnce()
    {
        // The variable can be called slots only when Qt's keyword macros are off (QT_NO_KEYWORDS);
        // otherwise slots expands to nothing and this does not compile. The three slots cover a
        // ticked one with a status, an unticked one with a status and a ticked one with no entry
        // in the page.
        const QList<EngineSlot> slots {{QStringLiteral("Alpha Search"), TickState::Ticked},
                                       {QStringLiteral("Beta"), TickState::Clear},
                                       {QStringLiteral("Gamma"), TickState::Ticked}};
        // The statuses follow Entry's layout and the markers come after them, in mixed case. In
        // the page counts a semicolon parts the fields, so the one inside the reason is written as
        // %3B.
        const QByteArray page = Entry("--\ndocument.Alpha_Search.src", "succ") + Entry("--\ndocument.Beta.src", "r\nfu")
            + "<!--GFDKEY=\"0a1b2c3d4e5f\"--><!--gfdPages=\"found=9;due=2;sent=1;waiting=1;reason=a%3Bb\"-->"
              "<!--gfdkeyproblem=\"late\"-->";
        const QString address = QStringLiteral("www.site.example/shop");
        const SubmissionReply reply = ReadSubmissionReply(page, slots, address);

        const QStringList captions {QStringLiteral("Alpha Search"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
        // The combined read must produce the same bytes as the two single steps, so the file
        // cannot drift from what ParseSubmissionReply finds.
        QCOMPARE(reply.resultsFile, ResultsFileBytes(captions, ParseSubmissionReply(page, captions)));
        QCOMPARE(reply.outcomes.size(), 3);
        QCOMPARE(reply.outcomes.at(0).status, QStringLiteral("succ"));
        QVERIFY(reply.outcomes.at(0).ticked);
        // A line break in a status is a blank in the file, and so in the outcome.
        QCOMPARE(reply.outcomes.at(1).status, QStringLiteral("r fu"));
        QVERIFY(!reply.outcomes.at(1).ticked);
        QCOMPARE(reply.outcomes.at(2).caption, QStringLiteral("Gamma"));
        // A ticked slot without an entry still gets an outcome, with an empty status; the tick
        // comes from the slot, not from the page.
        QCOMPARE(reply.outcomes.at(2).status, QString());
        QVERIFY(reply.outcomes.at(2).ticked);

        QCOMPARE(reply.key.key, QStringLiteral("0a1b2c3d4e5f"));
        QCOMPARE(reply.key.address, QStringLiteral("http://www.site.example/0a1b2c3d4e5f.txt"));
        QVERIFY(reply.pages.present);
        QCOMPARE(reply.pages.found, 9);
        QCOMPARE(reply.pages.waiting, 1);
        QCOMPARE(reply.pages.droppedReason, QStringLiteral("a;b"));
        // This text stands in a marker of its own, apart from the page counts, but is handed over
        // together with them.
        QCOMPARE(reply.pages.keyProblem, QStringLiteral("late"));

        // Without markers or entries there is still one outcome per slot, and present tells a
        // missing page count from counts that are zero.
        const SubmissionReply bare = ReadSubmissionReply("<html>an older service</html>", slots, address);
        QCOMPARE(bare.outcomes.size(), 3);
        QVERIFY(bare.key.isEmpty());
        QVERIFY(!bare.pages.present);
    }

    // Markers are found in any case; each value runs to the next "-->, and
    // the next occurrence is looked for after it.
    void markerReader_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("max");
        QTest::addColumn<QList<QByteArray>>("values");
        QTest::addColumn<bool>("unclosed");

        QTest::newRow("none") << QByteArray("<p>x</p>") << 5 << QList<QByteArray> {} << false;
        QTest::newRow("any case, value as it stands")
            << QByteArray("<!--GfdKey=\"AbC\"-->") << 5 << QList<QByteArray> {"AbC"} << false;
        QTest::newRow("empty value") << QByteArray("<!--gfdkey=\"\"-->") << 5 << QList<QByteArray> {""} << false;
        // The first value runs to the nearest closing, past the second opening, so that inner
        // marker is never reported by itself. The search resumes after the closing and finds "c".
        QTest::newRow("a marker inside a value is part of it")
            << QByteArray("<!--gfdkey=\"a<!--gfdkey=\"b\"--><!--gfdkey=\"c\"-->") << 5
            << QList<QByteArray> {"a<!--gfdkey=\"b", "c"} << false;
        QTest::newRow("at most max") << QByteArray("<!--gfdkey=\"1\"--><!--gfdkey=\"2\"--><!--gfdkey=\"3\"-->") << 2
                                     << QList<QByteArray> {"1", "2"} << false;
        QTest::newRow("not closed") << QByteArray("<!--gfdkey=\"1") << 5 << QList<QByteArray> {} << true;
        // The unclosed column describes the first marker only, which is closed here; the second
        // just ends the list after "1".
        QTest::newRow("an unclosed one ends the list")
            << QByteArray("<!--gfdkey=\"1\"--><!--gfdkey=\"2") << 5 << QList<QByteArray> {"1"} << false;
    }
    void markerReader()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, max);
        QFETCH(QList<QByteArray>, values);
        QFETCH(bool, unclosed);
        const Wire::MarkerReader reader(page);
        QList<QByteArray> found;
        // The values are views that own no bytes, so they are copied before being compared; page
        // and reader both stay alive until the method ends.
        for (const QByteArrayView value : reader.values(Wire::KeyMarker, max))
            found.append(value.toByteArray());
        QCOMPARE(found, values);
        // Starts as false so that the comparison below also holds if value() leaves the flag alone
        // for a closed or absent marker.
        bool open = false;
        const std::optional<QByteArrayView> first = reader.value(Wire::KeyMarker, &open);
        // An empty value still counts as found, which the optional can tell apart from no marker.
        // A failed QCOMPARE leaves the method, so constFirst() below is not reached with an empty
        // list.
        QCOMPARE(first.has_value(), !values.isEmpty());
        if (first)
            QCOMPARE(first->toByteArray(), values.constFirst());
        QCOMPARE(open, unclosed);
        // contains() asks only for the opening of a marker, so it is true for an unclosed one even
        // though value() returns nothing.
        QCOMPARE(reader.contains(Wire::KeyMarker), !values.isEmpty() || unclosed);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSubmission)
#include "tst_submission.moc"
