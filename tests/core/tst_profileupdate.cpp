/*
 * Checks how the service's update page is read and how the result is written as the profile file.
 * Helpers build pages in memory, ParseUpdatePage turns them into names, four marker values and a
 * list of unclosed markers, and ProfilesFileBytes is compared byte for byte with the expected
 * layout. A slot ending in _data fills named columns that the slot without that ending fetches, so
 * the two must change together. The last slots cover the web address check and two messages shown
 * to the user.
 */
#include "service_client/ProfileUpdate.h"

#include "service_client/Reply.h"
#include "shared/TextFile.h"

#include <QTest>

namespace {

// The capitals of NAME and VALUE matter, since a page with a lower-case name= is expected to yield
// nothing. The name goes in as raw bytes, which lets callers pass Windows-1252 letters or an empty
// name.
QByteArray CheckBox(const QByteArray &name, const QByteArray &word = "checkbox")
{
    return "<input type=\"" + word + "\" NAME=\"" + name + "\" VALUE=\"1\"> " + name + "<br>\n";
}

// Forty is the number of engines the refusal message asks for. The longest name, Engine_39, has 9
// characters and so stays below the limit of 20.
QStringList FortyNames()
{
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names.append(QStringLiteral("Engine_%1").arg(i));
    return names;
}

// The markers come after the form, so one page exercises both the scan for names and the search
// for markers. Names are encoded as UTF-8; a test that wants another encoding converts the
// finished page.
QByteArray PageWith(const QStringList &names, const QByteArray &markers)
{
    QByteArray page = "<html><body><form>\n";
    for (const QString &name : names)
        page += CheckBox(name.toUtf8());
    page += "</form>\n" + markers + "</body></html>\n";
    return page;
}

const QByteArray FourMarkers = "<!--gfdtitle=\"Sponsor Title\"-->\n"
                               "<!--gfdlink=\"http://sponsor.example/offer\"-->\n"
                               "<!--gfdmessage=\"Buy now\"-->\n"
                               "<!--gfdadtype=\"popup on update\"-->\n";

} // namespace

// Has no fields: each slot builds its own input, so a slot can be run alone.
class TestProfileUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fortyNamesGiveTheProfileFile()
    {
        const QStringList names = FortyNames();
        const UpdatePage page = ParseUpdatePage(PageWith(names, FourMarkers));
        QCOMPARE(page.names, names);
        QCOMPARE(page.title, QStringLiteral("Sponsor Title"));
        QCOMPARE(page.link, QStringLiteral("http://sponsor.example/offer"));
        QCOMPARE(page.message, QStringLiteral("Buy now"));
        QCOMPARE(page.adType, QStringLiteral("popup on update"));
        QVERIFY(page.unclosedMarkers.isEmpty());

        // The layout is the time, one line per name, an empty line, then title, link, message and
        // ad type, each ended by CRLF.
        QByteArray expected = "01/06/2025 09:00:00\r\n";
        for (const QString &name : names)
            expected += name.toUtf8() + "\r\n";
        expected += "\r\nSponsor Title\r\nhttp://sponsor.example/offer\r\nBuy now\r\npopup on update\r\n";
        const QByteArray bytes = ProfilesFileBytes(QStringLiteral("01/06/2025 09:00:00"), page);
        QCOMPARE(bytes, expected);
        // 1 time + 40 names + 1 empty line + 4 values = 46; the CRLF at the end must not count as
        // a further line.
        QCOMPARE(TextFile::SplitLines(bytes).size(), 46);
    }

    // A bad entry ends the scan instead of being skipped, so several rows put a good entry behind
    // the bad one and expect it to be missing.
    void names_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("names");
        const QByteArray twenty = "A2345678901234567890";
        const QByteArray twentyOne = "A23456789012345678901";
        QTest::newRow("20 characters taken, 21 end the scan")
            << QByteArray(CheckBox("One") + CheckBox(twenty) + CheckBox(twentyOne) + CheckBox("After"))
            << QStringList {QStringLiteral("One"), QString::fromLatin1(twenty)};
        // Read with the next row: a capital first letter is accepted but a word all in capitals is
        // not, so the match is neither exact nor fully case-insensitive.
        QTest::newRow("CHECKBOX in capitals yields none")
            << QByteArray(CheckBox("One", "CHECKBOX") + CheckBox("Two", "CHECKBOX")) << QStringList {};
        QTest::newRow("Checkbox matches") << QByteArray(CheckBox("One", "Checkbox") + CheckBox("Two", "checkbox"))
                                          << QStringList {QStringLiteral("One"), QStringLiteral("Two")};
        QTest::newRow("name= in lower case yields none")
            << QByteArray("<input type=\"checkbox\" name=\"One\" VALUE=\"1\">") << QStringList {};
        QTest::newRow("empty name ends the scan")
            << QByteArray(CheckBox("One") + CheckBox("") + CheckBox("Two")) << QStringList {QStringLiteral("One")};
        QTest::newRow("key without VALUE ends the scan")
            << QByteArray(CheckBox("One") + "<input type=\"checkbox\" NAME=\"Two\">")
            << QStringList {QStringLiteral("One")};
        QTest::newRow("underscores kept") << QByteArray(CheckBox("_Lead_") + CheckBox("Two__Words"))
                                          << QStringList {QStringLiteral("_Lead_"), QStringLiteral("Two__Words")};
        // The word checkbox that opens B's entry is the value of A's VALUE. The scan must
        // therefore go on directly behind the word VALUE; skipping to the end of the tag would
        // lose B.
        QTest::newRow("next entry right after VALUE")
            << QByteArray("type=\"checkbox\" NAME=\"A\" VALUE=\"checkbox\" NAME=\"B\" VALUE")
            << QStringList {QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("no entries") << QByteArray("<html>error</html>") << QStringList {};
        // The limit counts characters: twenty two-byte letters (forty bytes) are a name.
        const QString twentyLetters = QString(20, QChar(0x00E9));
        const QString twentyOneLetters = QString(21, QChar(0x00E9));
        QTest::newRow("20 characters of a UTF-8 page taken, 21 end the scan")
            << QByteArray(CheckBox(twentyLetters.toUtf8()) + CheckBox(twentyOneLetters.toUtf8()) + CheckBox("After"))
            << QStringList {twentyLetters};
        // A lone E9 byte before an ASCII character is not valid UTF-8, so the page falls back to
        // Windows-1252. There byte 80 is the euro sign, and twenty E9 bytes are twenty letters,
        // while twenty-one are too many.
        QTest::newRow("a page that is no UTF-8 is read as Windows-1252")
            << QByteArray(CheckBox("Caf\xe9_Search") + CheckBox("\x80uro") + CheckBox(QByteArray(20, '\xe9'))
                          + CheckBox(QByteArray(21, '\xe9')))
            << QStringList {QStringLiteral("Caf\u00e9_Search"), QStringLiteral("\u20acuro"), twentyLetters};
        // 19 letters and one emoji are 20 characters but 21 UTF-16 units, so a limit taken from
        // QString's size would wrongly refuse this name.
        QTest::newRow("a name above the BMP is one character")
            << QByteArray(CheckBox(QString(QString(19, QLatin1Char('a')) + QStringLiteral("\U0001F600")).toUtf8()))
            << QStringList {QString(19, QLatin1Char('a')) + QStringLiteral("\U0001F600")};
    }
    void names()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, names);
        QCOMPARE(ParseUpdatePage(page).names, names);
    }

    // These columns feed markers(), which stands further down; Qt Test pairs the two by name, not
    // by position.
    void markers_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("adType");
        QTest::addColumn<QStringList>("unclosed");
        QTest::newRow("markers in capitals")
            << QByteArray("<!--GFDTITLE=\"T\"--><!--GfdLink=\"L\"--><!--gfdMESSAGE=\"M\"--><!--GFDADTYPE=\"A\"-->")
            << QStringLiteral("T") << QStringLiteral("L") << QStringLiteral("M") << QStringLiteral("A")
            << QStringList {};
        // An empty value must stay empty and not run on to the end of the link marker.
        QTest::newRow("title followed directly by its end")
            << QByteArray("<!--gfdtitle=\"\"--><!--gfdlink=\"L\"-->") << QString() << QStringLiteral("L") << QString()
            << QString() << QStringList {};
        // The link stays empty and its opening text is reported as unclosed, while the complete
        // message before it is still read.
        QTest::newRow("marker without its end")
            << QByteArray("<!--gfdmessage=\"M\"--><!--gfdlink=\"http://x.example") << QString() << QString()
            << QStringLiteral("M") << QString() << QStringList {QStringLiteral("<!--gfdlink=\"")};
        QTest::newRow("end found ignoring case is the same text")
            << QByteArray("<!--gfdadtype=\"Popup on update\"-->") << QString() << QString() << QString()
            << QStringLiteral("Popup on update") << QStringList {};
        QTest::newRow("first marker counts")
            << QByteArray("<!--gfdtitle=\"One\"--><!--gfdtitle=\"Two\"-->") << QStringLiteral("One") << QString()
            << QString() << QString() << QStringList {};
        QTest::newRow("value runs to the next end, across other markup")
            << QByteArray("<!--gfdtitle=\"a<b>c\"-->") << QStringLiteral("a<b>c") << QString() << QString() << QString()
            << QStringList {};
    }
    void windows1252PageKeepsItsLettersInTheProfile()
    {
        QStringList names = FortyNames();
        names[0] = QStringLiteral("Caf\u00e9");
        // The page is built as UTF-8 and then converted, so each accented letter becomes a single
        // byte and the parser has to take its fallback. The result is optional and is checked
        // before use.
        const std::optional<QByteArray> page = TextFile::ToWindows1252(QString::fromUtf8(
            PageWith(names, "<!--gfdtitle=\"Cr\u00e8me\"-->\n<!--gfdmessage=\"Fa\u00e7ade \u20ac5\"-->\n")));
        QVERIFY(page);
        const UpdatePage parsed = ParseUpdatePage(*page);
        QCOMPARE(parsed.names, names);
        QCOMPARE(parsed.title, QStringLiteral("Cr\u00e8me"));
        QCOMPARE(parsed.message, QStringLiteral("Fa\u00e7ade \u20ac5"));
        // Written as UTF-8.
        const QByteArray bytes = ProfilesFileBytes(QStringLiteral("now"), parsed);
        QVERIFY(bytes.contains("\r\nCaf\xc3\xa9\r\n"));
        // The literals are split because a hex escape takes in the hex digits that follow it: A7
        // would swallow "ade" and AC would swallow the 5.
        QVERIFY(bytes.contains("\r\nFa\xc3\xa7"
                               "ade \xe2\x82\xac"
                               "5\r\n"));
    }

    void markers()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QString, message);
        QFETCH(QString, adType);
        QFETCH(QStringList, unclosed);
        const UpdatePage parsed = ParseUpdatePage(page);
        QCOMPARE(parsed.title, title);
        QCOMPARE(parsed.link, link);
        QCOMPARE(parsed.message, message);
        QCOMPARE(parsed.adType, adType);
        QCOMPARE(parsed.unclosedMarkers, unclosed);
    }

    // The page as the update sees it has been through the read-back of
    // Source.htm, which drops commas with the blanks after them.
    void commasDroppedByReadBack()
    {
        // The title has no comma and comes through whole, which shows that the read-back leaves
        // the markers themselves usable.
        const QByteArray body = "<!--gfdmessage=\"Fast, cheap\"-->\r\n<!--gfdtitle=\"T\"-->\r\n";
        const UpdatePage page = ParseUpdatePage(ReadBackFields(SourceFileBytes(body)));
        QCOMPARE(page.message, QStringLiteral("Fastcheap"));
        QCOMPARE(page.title, QStringLiteral("T"));
    }

    // A line break inside a value becomes a blank, since it would otherwise push the later values
    // down a line. Empty title, link and ad type still take a line each.
    void profileFileKeepsLayoutWithLineBreakInValue()
    {
        UpdatePage page;
        page.names = QStringList {QStringLiteral("A")};
        page.message = QStringLiteral("two\nlines");
        QCOMPARE(ProfilesFileBytes(QStringLiteral("D"), page), QByteArray("D\r\nA\r\n\r\n\r\n\r\ntwo lines\r\n\r\n"));
    }

    void isWebAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("web");
        QTest::newRow("http") << QStringLiteral("http://s.example") << true;
        QTest::newRow("https in capitals") << QStringLiteral("HTTPS://s.example") << true;
        QTest::newRow("mixed case") << QStringLiteral("hTtP://s") << true;
        QTest::newRow("bare host") << QStringLiteral("s.example") << false;
        QTest::newRow("file path") << QStringLiteral("C:\\x.exe") << false;
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("one slash") << QStringLiteral("http:/s") << false;
        QTest::newRow("empty") << QString() << false;
        // U+017F folds to a plain s under Unicode case rules, so a general case-insensitive
        // comparison would accept this as https.
        QTest::newRow("long s is no s") << QStringLiteral("http\u017F://s") << false;
    }
    void isWebAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, web);
        QCOMPARE(IsWebAddress(text), web);
    }

    void popupQuestion()
    {
        UpdatePage page;
        page.message = QStringLiteral("Buy now");
        page.link = QStringLiteral("http://s.example");
        QCOMPARE(PopupQuestion(page), QStringLiteral("Buy now\r\nWould you like to go to http://s.example now?"));
    }

    // 0 and 41 take the plural and 1 the singular, so both sides of forty and the wording are
    // covered.
    void refusedUpdateMessage()
    {
        QCOMPARE(RefusedUpdateMessage(0),
                 QStringLiteral("The update from the submission service named 0 search engines instead of 40. "
                                "The engine profiles were not changed."));
        QVERIFY(RefusedUpdateMessage(1).contains(QStringLiteral("named 1 search engine instead")));
        QVERIFY(RefusedUpdateMessage(41).contains(QStringLiteral("named 41 search engines")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a source file,
// so the moc output has to be included below it.
QTEST_GUILESS_MAIN(TestProfileUpdate)
#include "tst_profileupdate.moc"
