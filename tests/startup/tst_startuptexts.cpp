/*
 * Checks the functions behind the start-up windows: the version and agreement texts, the strict
 * rule for an acceptance on record, the looser rule for opening the main window, and the file that
 * keeps the acceptance. The text and rule tests pass values in and compare what comes back,
 * several of them from data tables. The file test is different, since it redirects the
 * process-wide DataFolder, so its steps depend on their order and it resets the folder before it
 * ends. The last test holds the shown texts against the LICENSE file of the source tree.
 */
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "startup/Acceptance.h"
#include "startup/StartupTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStartupTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionTexts_data();
    void versionTexts();
    void agreementParagraphs();
    void agreementTextReplacesCompanyName_data();
    void agreementTextReplacesCompanyName();
    void acceptanceOnRecord_data();
    void acceptanceOnRecord();
    void opensMainWindow_data();
    void opensMainWindow();
    void acceptanceFileRoundTrip();
    void textsAgreeWithTheLicence();
};

void TestStartupTexts::versionTexts_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("splash");
    QTest::addColumn<QString>("full");

    QTest::newRow("2.5.7") << 2 << 5 << 7 << "Version 2.5"
                           << "Version 2.5.7";
    QTest::newRow("this build 3.0.2") << 3 << 0 << 2 << "Version 3.0"
                                      << "Version 3.0.2";
    // Each part is printed in full, however many digits it has, and the splash text drops the
    // revision: 10, 12, 345 gives 10.12 there.
    QTest::newRow("several digits") << 10 << 12 << 345 << "Version 10.12"
                                    << "Version 10.12.345";
}

void TestStartupTexts::versionTexts()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, splash);
    QFETCH(QString, full);
    QCOMPARE(SplashVersionText(major, minor), splash);
    QCOMPARE(FullVersionText(major, minor, revision), full);
}

void TestStartupTexts::agreementParagraphs()
{
    const QStringList paragraphs = AgreementParagraphs();
    QCOMPARE(paragraphs.size(), 6);
    QCOMPARE(paragraphs.first(),
             QStringLiteral("All users of the XXX site or software must accept the contents of this "
                            "End License User Agreement (EULA)."));
    QCOMPARE(paragraphs.last(),
             QStringLiteral("This End License User Agreement can be changed at any time, with or without notice."));

    // Where the company name goes in each paragraph.
    const QList<qsizetype> placeholders = {1, 1, 1, 2, 0, 0};
    for (int i = 0; i < paragraphs.size(); ++i)
        QCOMPARE(paragraphs.at(i).count(QStringLiteral("XXX")), placeholders.at(i));

    // Five paragraphs followed by CR LF CR LF, the sixth by nothing.
    const QString text = AgreementText(QStringLiteral("Norvexa"));
    QCOMPARE(text.count(QStringLiteral("\r\n\r\n")), 5);
    QVERIFY(text.endsWith(QStringLiteral("with or without notice.")));
    QVERIFY(text.startsWith(QStringLiteral("All users of the Norvexa site or software")));
}

void TestStartupTexts::agreementTextReplacesCompanyName_data()
{
    QTest::addColumn<QString>("company");

    QTest::newRow("plain name") << "Norvexa";
    // A second replacement over text already filled in would turn this name into "XXX Media
    // Media".
    QTest::newRow("name holding the placeholder") << "XXX Media";
    QTest::newRow("name of the placeholder alone") << "XXX";
}

void TestStartupTexts::agreementTextReplacesCompanyName()
{
    QFETCH(QString, company);
    const QString text = AgreementText(company);

    // Five places take the name, each exactly once: an inserted name is not replaced again.
    QString expected = AgreementParagraphs().join(QStringLiteral("\r\n\r\n"));
    // The expected text is made by splitting and joining, so an inserted name is not searched
    // again. Five placeholders leave six pieces, and joining them puts the company into the five
    // gaps.
    const QStringList pieces = expected.split(QStringLiteral("XXX"));
    QCOMPARE(pieces.size(), 6);
    expected = pieces.join(company);
    QCOMPARE(text, expected);
    QCOMPARE(text.count(company), 5);
}

// The match is case-sensitive and starts at the first character: "EULA" alone passes, while "Eula
// Agreed" and " EULA Agreed" do not. The short and empty rows cover titles with fewer than four
// characters.
void TestStartupTexts::acceptanceOnRecord_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("onRecord");

    QTest::newRow("acceptance line") << "EULA Agreed to on 3/14/26 3:09:26 PM UTC" << true;
    QTest::newRow("just the word") << "EULA" << true;
    QTest::newRow("lower case") << "eula agreed to on yesterday" << false;
    QTest::newRow("mixed case") << "Eula Agreed" << false;
    QTest::newRow("leading blank") << " EULA Agreed" << false;
    QTest::newRow("too short") << "EUL" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("company and title") << "Norvexa Quillomat" << false;
}

void TestStartupTexts::acceptanceOnRecord()
{
    QFETCH(QString, title);
    QFETCH(bool, onRecord);
    QCOMPARE(Acceptance::AcceptanceOnRecord(title), onRecord);
}

// This rule is looser than AcceptanceOnRecord: a lower-case "eula" or a single blank opens the
// main window, though neither would count as an acceptance on record.
void TestStartupTexts::opensMainWindow_data()
{
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<bool>("opensMain");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("single blank") << " " << true;
    QTest::newRow("any text") << "hello" << true;
    QTest::newRow("lower-case eula") << "eula" << true;
}

void TestStartupTexts::opensMainWindow()
{
    QFETCH(QString, firstLine);
    QFETCH(bool, opensMain);
    QCOMPARE(Acceptance::OpensMainWindow(firstLine), opensMain);
}

void TestStartupTexts::acceptanceFileRoundTrip()
{
    QTemporaryDir dir;
    // This setting belongs to the process and not to the test object, so it has to be withdrawn
    // again further down.
    DataFolder::SetPath(dir.path());
    const QDateTime time(QDate(2026, 3, 14), QTime(15, 9, 26));

    // Before anything is written, reading gives an empty text and deleting reports false. QString
    // compares null and empty as equal, so either would pass.
    QCOMPARE(Acceptance::ReadFirstLine(), QString());
    QVERIFY(!Acceptance::DeleteAcceptance());

    QVERIFY(Acceptance::WriteAcceptance(time));
    QFile file(dir.filePath(QStringLiteral("EULA-Accepted.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The date is formatted by the same Clock function, so this pins the prefix, the encoding and
    // the line end but not the date format.
    const QByteArray expectedLine = "EULA Agreed to on " + Clock::GeneralDateTime(time).toUtf8();
    QCOMPARE(file.readAll(), expectedLine + "\r\n");
    // Closed before DeleteAcceptance runs, because Windows would not let the file be deleted while
    // this handle is open.
    file.close();
    QCOMPARE(Acceptance::ReadFirstLine(), QString::fromUtf8(expectedLine));
    QCOMPARE(Acceptance::AcceptanceLine(time), QString::fromUtf8(expectedLine));

    QVERIFY(Acceptance::DeleteAcceptance());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("EULA-Accepted.txt"))));
    // The explicit folder is withdrawn before the second half, where the location is to follow
    // from SetProgramFolder instead.
    DataFolder::SetPath(QString());

    // An installed program (its template in share/quillomat, none beside it)
    // keeps the acceptance in the user's data folder, made for it.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("usr/bin"))));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("usr/share/quillomat"))));
    QFile installedTemplate(dir.filePath(QStringLiteral("usr/share/quillomat/ReportTemplate.htm")));
    // Opening for writing creates the file, which stays empty: its presence is enough for the
    // layout to count as installed.
    QVERIFY(installedTemplate.open(QIODevice::WriteOnly));
    installedTemplate.close();
    const QString user = dir.filePath(QStringLiteral("home/.local/share/quillomat"));
    DataFolder::SetProgramFolder(dir.filePath(QStringLiteral("usr/bin")), user);
    QVERIFY(Acceptance::WriteAcceptance(time));
    QCOMPARE(Acceptance::FilePath(), user + QStringLiteral("/EULA-Accepted.txt"));
    QCOMPARE(Acceptance::ReadFirstLine(), QString::fromUtf8(expectedLine));
    // Nothing may have been written beside the program. The two dot entries are filtered out
    // because they exist in every folder and would make the list non-empty.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("usr/bin"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    // Reset before the function returns, since the temporary folder it points into is removed at
    // that moment.
    DataFolder::SetProgramFolder(QString());
}

void TestStartupTexts::textsAgreeWithTheLicence()
{
    // The build has to define QUILLOMAT_SOURCE_DIR as a string literal, because it is joined with
    // the next literal at compile time.
    QFile licence(QStringLiteral(QUILLOMAT_SOURCE_DIR "/LICENSE"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    const QByteArray licenceText = licence.readAll();
    QVERIFY(licenceText.startsWith("MIT License\n"));
    QVERIFY(licenceText.contains("to use, copy, modify, merge, publish, distribute"));

    // What the splash, the about window and the agreement show grants what the
    // licence grants and forbids none of it.
    const QString agreement = AgreementText(QStringLiteral("Norvexa"));
    // All three entries are QString, which lets the braced list deduce its element type; the list
    // lives until the loop ends.
    for (const QString &text : {agreement, WarningText(), TermsLine()}) {
        for (const char *forbidding :
             {"Unauthorised copying", "Only the author may change", "may not decompile", "reverse engineer"})
            QVERIFY2(!text.contains(QLatin1String(forbidding), Qt::CaseInsensitive), forbidding);
    }
    QVERIFY(agreement.contains(QStringLiteral("MIT License")));
    QVERIFY(WarningText().contains(QStringLiteral("MIT License")));
}

// The tests need no window, so a QCoreApplication will do and they run without a display.
QTEST_GUILESS_MAIN(TestStartupTexts)
#include "tst_startuptexts.moc"
