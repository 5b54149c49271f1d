/*
 * Checks how the bytes of a profile file become a version, a list of captions and three sponsor
 * texts. Most tests start from one good set of 46 lines, change or cut it, join it to bytes and
 * look at what the reader returns. The reader keeps whatever a short file still holds and reports
 * separately whether the file was complete, so the tests check both. One test feeds the reader
 * from the update's writer, which ties the two to the same layout. No state is shared between the
 * tests.
 */
#include "profiles/ProfileFile.h"

#include "service_client/ProfileUpdate.h"
#include "shared/TextFile.h"

#include <QTest>

namespace {

// The 46 lines of a profile file, with line 1 the version and lines 2 to 41
// the wire names "Engine_0" .. "Engine_39".
QStringList ProfileLines()
{
    // List indexes are one less than the file's line numbers: 0 is the version, 1 to 40 the names,
    // 41 an empty line, 42 the title, 43 the link, 44 the message and 45 the popup line. The tests
    // below change lines by these indexes.
    QStringList lines {QStringLiteral("01/06/2025 09:00:00")};
    for (int i = 0; i < 40; ++i)
        lines.append(QStringLiteral("Engine_%1").arg(i));
    lines << QString() << QStringLiteral("Title") << QStringLiteral("http://s.example") << QStringLiteral("Message")
          << QStringLiteral("popup on update");
    return lines;
}

// The captions for the first count names of ProfileLines, with the underscore turned into a blank:
// "Engine_7" becomes "Engine 7".
QStringList ExpectedCaptions(int count)
{
    QStringList captions;
    for (int i = 0; i < count; ++i)
        captions.append(QStringLiteral("Engine %1").arg(i));
    return captions;
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captionFromWireName_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("caption");
        QTest::newRow("two words") << QStringLiteral("Alpha_Search") << QStringLiteral("Alpha Search");
        QTest::newRow("leading underscore") << QStringLiteral("_Alpha") << QStringLiteral("Alpha");
        QTest::newRow("trailing underscores") << QStringLiteral("Beta__") << QStringLiteral("Beta");
        // Underscores at the ends vanish, but each inner one becomes its own blank, so two of them
        // give two blanks.
        QTest::newRow("inner double underscore") << QStringLiteral("A__B") << QStringLiteral("A  B");
        // Tabs at the ends survive, so the trimming must not be a general one such as
        // QString::trimmed, which would remove them.
        QTest::newRow("tabs stay") << QStringLiteral("\tA_B\t") << QStringLiteral("\tA B\t");
        QTest::newRow("empty") << QString() << QString();
    }
    void captionFromWireName()
    {
        QFETCH(QString, wire);
        QFETCH(QString, caption);
        QCOMPARE(CaptionFromWireName(wire), caption);
    }

    void fullFile()
    {
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(ProfileLines()));
        QVERIFY(read.complete);
        QCOMPARE(read.version, std::optional<QString>(QStringLiteral("01/06/2025 09:00:00")));
        QCOMPARE(read.captions, ExpectedCaptions(40));
        QCOMPARE(read.adTitle, std::optional<QString>(QStringLiteral("Title")));
        QCOMPARE(read.sponsorLink, std::optional<QString>(QStringLiteral("http://s.example")));
        QCOMPARE(read.adMessage, std::optional<QString>(QStringLiteral("Message")));
    }

    // A file an older program wrote one byte per character keeps its letters;
    // the same file in UTF-8 reads the same.
    void windows1252AndUtf8FilesReadAlike()
    {
        QStringList lines = ProfileLines();
        lines[1] = QStringLiteral("Caf\u00e9_Search");
        lines[43] = QStringLiteral("Cr\u00e8me \u20ac");
        // The joined lines are UTF-8, so they are decoded first and then encoded with one byte per
        // character. The euro sign has a code in Windows-1252, so the conversion succeeds for
        // these lines.
        const std::optional<QByteArray> old = TextFile::ToWindows1252(QString::fromUtf8(TextFile::JoinLines(lines)));
        // Makes sure the old form really tests the other decoding: a lone 0xE9 followed by an
        // underscore is not valid UTF-8.
        QVERIFY(old && !TextFile::IsUtf8(*old));
        for (const QByteArray &bytes : {*old, TextFile::JoinLines(lines)}) {
            const ProfileRead read = ReadProfileFile(bytes);
            QVERIFY(read.complete);
            QCOMPARE(read.captions.value(0), QStringLiteral("Caf\u00e9 Search"));
            QCOMPARE(read.sponsorLink, std::optional<QString>(QStringLiteral("Cr\u00e8me \u20ac")));
        }
    }

    // nullopt stands for a file that is not there, unlike the empty array in emptyFile; both must
    // give an incomplete result without a version.
    void noFile()
    {
        const ProfileRead read = ReadProfileFile(std::nullopt);
        QVERIFY(!read.complete);
        QVERIFY(!read.version);
        QVERIFY(read.captions.isEmpty());
        QVERIFY(!read.adTitle);
    }

    // The other 45 lines are intact here, yet none is taken: an empty version line stops the
    // reading at once.
    void emptyFirstLineReadsNothingElse()
    {
        QStringList lines = ProfileLines();
        lines[0].clear();
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(lines));
        QVERIFY(!read.complete);
        QVERIFY(!read.version);
        QVERIFY(read.captions.isEmpty());
        QVERIFY(!read.sponsorLink);
    }

    void emptyFile()
    {
        const ProfileRead read = ReadProfileFile(QByteArray());
        QVERIFY(!read.complete);
        QVERIFY(!read.version);
    }

    // The version is tested for being empty without trimming, so three blanks pass and are kept as
    // they are.
    void firstLineOfBlanksIsAccepted()
    {
        QStringList lines = ProfileLines();
        lines[0] = QStringLiteral("   ");
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(lines));
        QVERIFY(read.complete);
        QCOMPARE(read.version, std::optional<QString>(QStringLiteral("   ")));
    }

    void shortFile_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("captionCount");
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<bool>("hasLink");
        QTest::addColumn<bool>("hasMessage");
        // All three sponsor texts are there, but the file still counts as incomplete because its
        // 46th line is missing.
        QTest::newRow("45 lines") << 45 << 40 << true << true << true;
        QTest::newRow("43 lines") << 43 << 40 << true << false << false;
        QTest::newRow("42 lines") << 42 << 40 << false << false << false;
        QTest::newRow("41 lines") << 41 << 40 << false << false << false;
        // One version line and ten names, so ten captions; the list is not filled up to forty.
        QTest::newRow("11 lines") << 11 << 10 << false << false << false;
        QTest::newRow("1 line") << 1 << 0 << false << false << false;
    }
    void shortFile()
    {
        QFETCH(int, lineCount);
        QFETCH(int, captionCount);
        QFETCH(bool, hasTitle);
        QFETCH(bool, hasLink);
        QFETCH(bool, hasMessage);
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(ProfileLines().mid(0, lineCount)));
        QVERIFY(!read.complete);
        QVERIFY(read.version);
        QCOMPARE(read.captions, ExpectedCaptions(captionCount));
        QCOMPARE(read.adTitle.has_value(), hasTitle);
        QCOMPARE(read.sponsorLink.has_value(), hasLink);
        QCOMPARE(read.adMessage.has_value(), hasMessage);
    }

    void linesAfter46Ignored()
    {
        QStringList lines = ProfileLines();
        lines << QStringLiteral("extra 47") << QStringLiteral("extra 48");
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(lines));
        QVERIFY(read.complete);
        QCOMPARE(read.adMessage, std::optional<QString>(QStringLiteral("Message")));
    }

    void lastLineWithoutLineEnd()
    {
        QByteArray bytes = TextFile::JoinLines(ProfileLines());
        // Takes off the last CR LF. The 46th line still counts as a line without it, so the file
        // stays complete.
        bytes.chop(2);
        QVERIFY(ReadProfileFile(bytes).complete);
    }

    void emptyEngineLineGivesEmptyCaption()
    {
        QStringList lines = ProfileLines();
        // Index 6 is slot 5 because the version takes index 0. The empty name keeps its place in
        // the list; if it were dropped, "Engine 6" would move to slot 5 and every later caption
        // with it.
        lines[6].clear(); // slot 5
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(lines));
        QVERIFY(read.complete);
        QCOMPARE(read.captions.size(), 40);
        QCOMPARE(read.captions.at(5), QString());
        QCOMPARE(read.captions.at(6), QStringLiteral("Engine 6"));
    }

    void sponsorLinesTakenAsTheyStand()
    {
        QStringList lines = ProfileLines();
        // Unlike a name, the title keeps its underscores and its outer blanks.
        lines[42] = QStringLiteral("  Title_with_underscores ");
        const ProfileRead read = ReadProfileFile(TextFile::JoinLines(lines));
        QCOMPARE(read.adTitle, std::optional<QString>(QStringLiteral("  Title_with_underscores ")));
    }

    // What the update writes for forty names is what the reader takes.
    void updateFileReadsBack()
    {
        UpdatePage page;
        for (int i = 0; i < 40; ++i)
            page.names.append(QStringLiteral("Engine_%1").arg(i));
        page.title = QStringLiteral("T");
        page.link = QStringLiteral("http://l.example");
        page.message = QStringLiteral("M");
        // ProfileRead is not asked for this value; the check on complete shows that the writer
        // produced all 46 lines.
        page.adType = QStringLiteral("banner");
        const ProfileRead read = ReadProfileFile(ProfilesFileBytes(QStringLiteral("V"), page));
        QVERIFY(read.complete);
        QCOMPARE(read.version, std::optional<QString>(QStringLiteral("V")));
        QCOMPARE(read.captions, ExpectedCaptions(40));
        QCOMPARE(read.adTitle, std::optional<QString>(QStringLiteral("T")));
        QCOMPARE(read.sponsorLink, std::optional<QString>(QStringLiteral("http://l.example")));
        QCOMPARE(read.adMessage, std::optional<QString>(QStringLiteral("M")));
    }

    void offerText()
    {
        // Compares the text character by character, so the CR LF breaks and the two blanks after
        // "software." are part of what must stay.
        QCOMPARE(OfferProfileUpdateText(),
                 QStringLiteral("You will need to get the latest update of\r\n"
                                "search engine profiles before using this\r\n"
                                "software.  Do you want to get the latest\r\n"
                                "update now?"));
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
