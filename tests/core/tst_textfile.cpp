// Text as files and pages hold it: UTF-8 when the bytes are valid UTF-8,
// Windows-1252 otherwise, decided for the whole file; written as UTF-8, whole
// or not at all.
#include "shared/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The table test gives the same bytes to IsUtf8 and Decode, so the verdict and the text chosen
// from it cannot drift apart. The other tests cover the way back to Windows-1252, line splitting
// and file writing.
class TestTextFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("plain") << true << QStringLiteral("plain");
        QTest::newRow("UTF-8 two, three and four bytes") << QByteArray("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                                         << true << QStringLiteral("Caf\u00e9 \u20ac \U0001F600");
        // In UTF-8 the byte E9 opens a sequence of three bytes, and nothing follows it here.
        QTest::newRow("a Latin byte") << QByteArray("Caf\xe9") << false << QStringLiteral("Caf\u00e9");
        QTest::newRow("the 80-9F range") << QByteArray("\x80\x85\x8a\x99\x9f") << false
                                         << QStringLiteral("\u20ac\u2026\u0160\u2122\u0178");
        // These five bytes become the control characters of the same number, so no byte is lost
        // and each can be turned back.
        QTest::newRow("bytes Windows-1252 leaves undefined")
            << QByteArray("\x81\x8d\x8f\x90\x9d") << false << QStringLiteral("\u0081\u008d\u008f\u0090\u009d");
        // Not UTF-8, so every byte is one Windows-1252 character.
        QTest::newRow("lone continuation byte") << QByteArray("a\xa9") << false << QStringLiteral("a\u00a9");
        QTest::newRow("sequence cut off at the end") << QByteArray("a\xc3") << false << QStringLiteral("a\u00c3");
        // C0 AF would be a slash, U+002F, in two bytes; UTF-8 allows only the shortest form.
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << false << QStringLiteral("\u00c0\u00af");
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << false << QStringLiteral("\u00e0\u20ac\u00af");
        // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false << QStringLiteral("\u00ed\u00a0\u20ac");
        // F4 90 80 80 would be U+110000, one above the highest code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false
                                        << QStringLiteral("\u00f4\u0090\u20ac\u20ac");
        // C3 A9 is good UTF-8 by itself, but the last byte decides for the whole text, so it
        // becomes two characters.
        QTest::newRow("one bad byte makes the whole text Windows-1252")
            << QByteArray("Caf\xc3\xa9 and \xe9") << false << QStringLiteral("Caf\u00c3\u00a9 and \u00e9");
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, text);
        QCOMPARE(TextFile::IsUtf8(bytes), utf8);
        QCOMPARE(TextFile::Decode(bytes), text);
    }

    void toWindows1252()
    {
        // The sample includes zero, both ends of the range 80 to 9F and all five undefined bytes,
        // so the way there and back must keep each of them.
        const QString every = TextFile::FromWindows1252(QByteArray::fromHex("000102417f8081828d8f909d9fa0a9c0e9ff"));
        QCOMPARE(TextFile::ToWindows1252(every), QByteArray::fromHex("000102417f8081828d8f909d9fa0a9c0e9ff"));
        QCOMPARE(TextFile::ToWindows1252(QStringLiteral("\u20ac \u0152")), QByteArray("\x80 \x8c"));
        // A character without a Windows-1252 byte gives nullopt for the whole text, not a
        // substitute such as a question mark.
        QCOMPARE(TextFile::ToWindows1252(QStringLiteral("\u0416")), std::nullopt);
        QCOMPARE(TextFile::ToWindows1252(QStringLiteral("\U0001F600")), std::nullopt);
    }

    void linesOfEitherCoding()
    {
        // The line end after the last line does not add an empty line, so two lines come back.
        QCOMPARE(TextFile::SplitLines("Caf\xe9\r\n\x80\r\n"),
                 QStringList({QStringLiteral("Caf\u00e9"), QStringLiteral("\u20ac")}));
        QCOMPARE(TextFile::SplitLines("Caf\xc3\xa9\r\n\xe2\x82\xac\r\n"),
                 QStringList({QStringLiteral("Caf\u00e9"), QStringLiteral("\u20ac")}));
        // Line ends of every kind, as before.
        QCOMPARE(TextFile::SplitLines("a\rb\nc\r\n\r\nd"),
                 QStringList(
                     {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(), QStringLiteral("d")}));
        // Writing uses UTF-8 whatever coding was read, and ends each line with CR LF.
        QCOMPARE(TextFile::JoinLines({QStringLiteral("Caf\u00e9")}), QByteArray("Caf\xc3\xa9\r\n"));
    }

    void failedWriteKeepsTheOldFileAndSaysWhy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("data.txt"));
        QString error;
        QVERIFY(TextFile::WriteAtomically(path, "first\r\n", &error));
        // The second write meets an existing file and has to replace it.
        QVERIFY(TextFile::WriteAtomically(path, "second\r\n", &error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second\r\n"));
        // Hidden files are listed too, so a temporary file left behind by a write would show up
        // here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("data.txt")});

        // A folder in the way, and a folder that is not there.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("blocked")));
        QVERIFY(!TextFile::WriteAtomically(dir.filePath(QStringLiteral("blocked")), "x", &error));
        QVERIFY(!error.isEmpty());
        // Without this the reason from the write before would satisfy the next check.
        error.clear();
        // The parent folder is not created on the way; the write fails and gives a reason.
        QVERIFY(!TextFile::WriteAtomically(dir.filePath(QStringLiteral("missing/data.txt")), "x", &error));
        QVERIFY2(!error.isEmpty(), "no reason given");
        // The failed write must leave the folder in its place.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("blocked"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
