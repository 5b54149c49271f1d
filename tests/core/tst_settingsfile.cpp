/*
 * Checks that a settings file is read line by line up to the first bad line, and that writing
 * gives exact bytes which read back to the same values. The reading tests take the good lines from
 * SettingsLines, change or cut them, join them to bytes and look at what ReadSettingsFile returns.
 * Whatever came before a bad line stays in the result, while complete turns false. The writing
 * tests fill a SettingsValues and compare the bytes or the lines made from it.
 */
#include "profiles/SettingsFile.h"

#include "shared/TextFile.h"

#include <QTest>

namespace {

// 45 lines: address, e-mail, top 1200, left 2400, width 9000, ticks cycling 0, 1, 2.
QStringList SettingsLines()
{
    QStringList lines {QStringLiteral("www.site.example"), QStringLiteral("me@site.example"), QStringLiteral("1200"),
                       QStringLiteral("2400"), QStringLiteral("9000")};
    // Five lines come first, so slot n stands on line n + 6, counted from 1.
    for (int i = 0; i < 40; ++i)
        lines.append(QString::number(i % 3));
    return lines;
}

// Clear, Ticked, Greyed, Clear, ...: the tick states App.ini writes as 0, 1, 2.
QList<TickState> Ticks(int count)
{
    QList<TickState> ticks;
    // The cast needs Clear, Ticked and Greyed to have the values 0, 1 and 2.
    for (int i = 0; i < count; ++i)
        ticks.append(TickState(i % 3));
    return ticks;
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullFile()
    {
        const SettingsRead read = ReadSettingsFile(TextFile::JoinLines(SettingsLines()));
        QVERIFY(read.complete);
        QCOMPARE(read.address, std::optional<QString>(QStringLiteral("www.site.example")));
        QCOMPARE(read.email, std::optional<QString>(QStringLiteral("me@site.example")));
        QCOMPARE(read.top, std::optional<double>(1200));
        QCOMPARE(read.left, std::optional<double>(2400));
        QCOMPARE(read.ticks, Ticks(40));
    }

    void noFile()
    {
        // nullopt stands for a file that is not there: the result is empty and incomplete.
        const SettingsRead read = ReadSettingsFile(std::nullopt);
        QVERIFY(!read.complete);
        QVERIFY(!read.address);
        QVERIFY(read.ticks.isEmpty());
    }

    void lineValues_data()
    {
        // Lines count from 1. ticksRead is the number of ticks kept before the bad line, so it is
        // 0 when a line above the ticks is bad.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("ticksRead");

        QTest::newRow("left -3000") << 4 << QStringLiteral("-3000") << true << 40;
        QTest::newRow("blanks around top") << 3 << QStringLiteral(" 1200 ") << true << 40;
        QTest::newRow("fraction in top") << 3 << QStringLiteral("1234.5") << true << 40;
        QTest::newRow("top no number") << 3 << QStringLiteral("abc") << false << 0;
        QTest::newRow("top number with text after it") << 3 << QStringLiteral("12px") << false << 0;
        QTest::newRow("top empty") << 3 << QString() << false << 0;
        QTest::newRow("top with group separator") << 3 << QStringLiteral("1,200") << false << 0;
        // 1.2e3 is 1200, so the exponent form is read even though it is never written.
        QTest::newRow("top in exponent form") << 3 << QStringLiteral("1.2e3") << true << 40;
        QTest::newRow("top infinite") << 3 << QStringLiteral("inf") << false << 0;
        // This is a finite number, so the refusal comes from its size.
        QTest::newRow("left far out of range") << 4 << QStringLiteral("1e300") << false << 0;
        QTest::newRow("width with blanks") << 5 << QStringLiteral("  9000 ") << true << 40;
        QTest::newRow("width fraction") << 5 << QStringLiteral("9000.4") << true << 40;
        // A signed 16-bit number ends at 32767, so this is the first value too large; the next row
        // is the lowest one that fits.
        QTest::newRow("width beyond 16 bits") << 5 << QStringLiteral("32768") << false << 0;
        QTest::newRow("width lowest 16-bit") << 5 << QStringLiteral("-32768") << true << 40;
        QTest::newRow("width no number") << 5 << QStringLiteral("wide") << false << 0;
        QTest::newRow("tick 3 in slot 10") << 16 << QStringLiteral("3") << false << 10;
        QTest::newRow("tick -1 in slot 0") << 6 << QStringLiteral("-1") << false << 0;
        QTest::newRow("tick with blanks") << 6 << QStringLiteral(" 0 ") << true << 40;
        QTest::newRow("tick fraction rounded") << 6 << QStringLiteral("0.4") << true << 40;
        QTest::newRow("tick 2.6 rounds to 3") << 7 << QStringLiteral("2.6") << false << 1;
        QTest::newRow("tick empty") << 45 << QString() << false << 39;
        QTest::newRow("tick text") << 8 << QStringLiteral("yes") << false << 2;
    }
    void lineValues()
    {
        QFETCH(int, line);
        QFETCH(QString, text);
        QFETCH(bool, complete);
        QFETCH(int, ticksRead);
        QStringList lines = SettingsLines();
        lines[line - 1] = text;
        const SettingsRead read = ReadSettingsFile(TextFile::JoinLines(lines));
        QCOMPARE(read.complete, complete);
        QCOMPARE(read.ticks.size(), ticksRead);
        // Address and e-mail come before every number, so they are always restored.
        QCOMPARE(read.address, std::optional<QString>(QStringLiteral("www.site.example")));
        QCOMPARE(read.email, std::optional<QString>(QStringLiteral("me@site.example")));
        // Only a complete read is sure to hold the number, so the optional is dereferenced under
        // that condition alone.
        if (line == 4 && complete)
            QCOMPARE(*read.left, text.toDouble());
        if (line == 3 && complete)
            QCOMPARE(*read.top, text.toDouble());
    }

    void tickFractionValue()
    {
        QStringList lines = SettingsLines();
        // Ticks are rounded, not cut off: 0.4 goes down to 0 (Clear) and 1.5 goes up to 2
        // (Greyed), where cutting off would give 1 (Ticked).
        lines[5] = QStringLiteral("0.4");
        lines[6] = QStringLiteral("1.5");
        const SettingsRead read = ReadSettingsFile(TextFile::JoinLines(lines));
        QCOMPARE(read.ticks.at(0), TickState::Clear);
        QCOMPARE(read.ticks.at(1), TickState::Greyed);
    }

    void fortyFourLines()
    {
        const SettingsRead read = ReadSettingsFile(TextFile::JoinLines(SettingsLines().mid(0, 44)));
        QVERIFY(!read.complete);
        QCOMPARE(read.address, std::optional<QString>(QStringLiteral("www.site.example")));
        QCOMPARE(read.email, std::optional<QString>(QStringLiteral("me@site.example")));
        QCOMPARE(read.ticks, Ticks(39));
    }

    void oneLine()
    {
        // Values whose lines are missing stay empty optionals, which differs from an empty text
        // that was read.
        const SettingsRead read = ReadSettingsFile(QByteArray("  only.example  \r\n"));
        QVERIFY(!read.complete);
        QCOMPARE(read.address, std::optional<QString>(QStringLiteral("only.example")));
        QVERIFY(!read.email);
        QVERIFY(!read.top);
    }

    void blanksAroundAddressRemoved()
    {
        QStringList lines = SettingsLines();
        lines[0] = QStringLiteral("  www.site.example  ");
        lines[1] = QStringLiteral(" me@site.example");
        const SettingsRead read = ReadSettingsFile(TextFile::JoinLines(lines));
        QVERIFY(read.complete);
        QCOMPARE(read.address, std::optional<QString>(QStringLiteral("www.site.example")));
        QCOMPARE(read.email, std::optional<QString>(QStringLiteral("me@site.example")));
    }

    void fileBytes()
    {
        SettingsValues values;
        values.address = QStringLiteral("  www.site.example ");
        values.email = QStringLiteral(" me@site.example");
        values.top = -3000;
        values.left = 1234.5;
        values.width = 9000;
        values.ticks = Ticks(40);
        // Blanks around the texts are removed on writing too, and every line ends in CR LF, the
        // last one included.
        QByteArray expected = "www.site.example\r\nme@site.example\r\n-3000\r\n1234.5\r\n9000\r\n";
        for (int i = 0; i < 40; ++i)
            expected += QByteArray::number(i % 3) + "\r\n";
        QCOMPARE(SettingsFileBytes(values), expected);
    }

    void numbersWithoutExponent()
    {
        SettingsValues values;
        // The default number format of Qt would write 1e12 as "1e+12".
        values.top = 1e12;
        values.left = 0.000125;
        // Negative zero has to lose its sign, or the line would read "-0".
        values.width = -0.0;
        const QStringList lines = TextFile::SplitLines(SettingsFileBytes(values));
        QCOMPARE(lines.at(2), QStringLiteral("1000000000000"));
        QCOMPARE(lines.at(3), QStringLiteral("0.000125"));
        QCOMPARE(lines.at(4), QStringLiteral("0"));
    }

    void writtenFileReadsBack()
    {
        SettingsValues values;
        values.address = QStringLiteral("site.example/path?q=1");
        values.email = QStringLiteral("caf\u00e9@x.example");
        values.top = 15;
        values.left = -3000;
        values.width = 8985;
        values.ticks = Ticks(40);
        // The bytes go straight from the writer to the reader, so a change to the line order or
        // the coding on one side only fails here.
        const SettingsRead read = ReadSettingsFile(SettingsFileBytes(values));
        QVERIFY(read.complete);
        QCOMPARE(*read.address, values.address);
        QCOMPARE(*read.email, values.email);
        QCOMPARE(*read.top, 15.0);
        QCOMPARE(*read.left, -3000.0);
        QCOMPARE(read.ticks, values.ticks);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
