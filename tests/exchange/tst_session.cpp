// The submission and the profile update run by the session alone, against a
// scripted loopback service: what it writes, what it asks and tells its view,
// and in which order, with no window at all.
#include "profiles/DataFiles.h"
#include "profiles/SettingsFile.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/SubmissionSession.h"
#include "service_client/Winsock.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"
#include "support/DataFolderFixture.h"
#include "support/FolderRefusingNewFiles.h"
#include "support/KeyMarkerCases.h"
#include "support/LoopbackServer.h"
#include "support/RecordingSessionView.h"
#include "support/ServicePages.h"
#include "support/TestFiles.h"
#include "wire/WireContract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using RecordingView = RecordingSessionView;

QList<EngineSlot> slotsOf(const QStringList &names)
{
    QList<EngineSlot> slots;
    for (const QString &name : names)
        slots.append(EngineSlot {QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')), TickState::Ticked});
    return slots;
}

const QString ReportQuestion = QStringLiteral("Do you want to open the submission report now?");

const QString OfferText = QStringLiteral("You will need to get the latest update of\r\n"
                                         "search engine profiles before using this\r\n"
                                         "software.  Do you want to get the latest\r\n"
                                         "update now?");

// The calls of an update that was applied: the new profile is read in and
// shown, then every engine is ticked.
const QStringList AppliedUpdate = {QStringLiteral("profile"), QStringLiteral("count"), QStringLiteral("ticks")};

bool isApplied(const QStringList &calls)
{
    for (qsizetype i = 0; i + AppliedUpdate.size() <= calls.size(); ++i) {
        if (calls.mid(i, AppliedUpdate.size()) == AppliedUpdate)
            return true;
    }
    return false;
}

QString offerCall()
{
    return QStringLiteral("ask [%1 %2]: %3").arg(BuildInfo::CompanyName(), BuildInfo::AppTitle(), OfferText);
}

// Profiles.dat naming the engines Engine_00 ... Engine_39.
void writeProfile()
{
    QFile file(DataFiles::Path(DataFiles::ProfilesName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TestProfileFile());
}

SessionInputs submissionInputs()
{
    SessionInputs inputs;
    inputs.address = QStringLiteral("my.site.example");
    inputs.email = QStringLiteral("owner@site.example");
    inputs.slots = slotsOf(testWireNames(EngineSlotCount));
    return inputs;
}

// The message for a data file that could not be written, as "cannot write
// <name>" once it has been checked to name the file's full path and a reason.
QStringList maskWriteFailures(const QStringList &calls)
{
    static const QRegularExpression failure(
        QStringLiteral("^message: 75 Path/File access error: (.+) could not be written \\((.+)\\)$"));
    QStringList masked;
    for (const QString &call : calls) {
        const QRegularExpressionMatch match = failure.match(call);
        if (match.hasMatch()
            && QFileInfo(QDir::fromNativeSeparators(match.captured(1))).absolutePath()
                == QFileInfo(DataFolder::Path()).absoluteFilePath()
            && !match.captured(2).trimmed().isEmpty())
            masked.append(QStringLiteral("cannot write ") + QFileInfo(match.captured(1)).fileName());
        else
            masked.append(call);
    }
    return masked;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(UseFreshDataFolder(m_dir, QStringLiteral(QUILLOMAT_ASSETS_DIR)));
        m_server.reset(new LoopbackServer);
        QVERIFY(m_server->start());
    }
    void cleanup()
    {
        m_server.reset();
        Winsock::setFixedAddress(QStringLiteral("submit.quillomat.example"), QString());
        Winsock::setFixedAddress(QStringLiteral("localhost"), QString());
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        DataFolder::SetProgramFolder(QString());
        m_dir.reset();
    }

    void submissionWritesResultsAndReport_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("open the report") << true;
        QTest::newRow("leave it") << false;
    }

    void submissionWritesResultsAndReport()
    {
        QFETCH(bool, open);
        const QStringList names = testWireNames(EngineSlotCount);
        QStringList statuses;
        for (int i = 0; i < EngineSlotCount; ++i)
            statuses.append(i == 0 || i == 2 ? QStringLiteral("succ") : QStringLiteral("fail"));
        m_server->setScript(LoopbackServer::reply(testSubmissionPage(names, statuses)));

        RecordingView view;
        view.answers = {open};
        SubmissionSession session(view, m_server->serviceAddress());
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(names);
        inputs.slots[1].tickState = TickState::Clear;
        inputs.slots[3].tickState = TickState::Greyed;
        inputs.profileVersion = QStringLiteral("12/14/26 9:00:00 AM");
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(OperationKind::Submission, inputs);
        // The request is sent from the inputs as they were when it started.
        inputs.address = QStringLiteral("changed.example");
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first(), QVariantList({QVariant::fromValue(OperationKind::Submission), true}));
        QCOMPARE(session.outcomes().size(), EngineSlotCount);
        QCOMPARE(session.outcomes().at(2).status, QStringLiteral("succ"));
        QVERIFY(!session.outcomes().at(1).ticked);

        QByteArray query = "?submit&timeout=15&email=owner@site.example&url=http://my.site.example";
        for (int i = 0; i < EngineSlotCount; ++i) {
            if (i != 1 && i != 3)
                query += "&" + names.at(i).toUtf8() + "=1";
        }
        QVERIFY(m_server->requests().first().startsWith("GET /cgi-bin/quillo/quillomat.cgi" + query + " HTTP/1.1\r\n"));

        const QString reportPath = DataFiles::Path(QStringLiteral("Report.htm"));
        const QString caption = BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::AppTitle();
        QStringList expected = {QStringLiteral("busy"), QStringLiteral("tick"),
                                QStringLiteral("ask [%1]: %2").arg(caption, ReportQuestion)};
        if (open)
            expected.append(QStringLiteral("open: ") + reportPath);
        expected += {QStringLiteral("untick"), QStringLiteral("count"), QStringLiteral("idle")};
        QCOMPARE(view.calls, expected);

        QByteArray results;
        for (int i = 0; i < EngineSlotCount; ++i)
            results += QString(names.at(i)).replace(QLatin1Char('_'), QLatin1Char(' ')).toUtf8() + "\r\n"
                + statuses.at(i).toUtf8() + "\r\n";
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("Results.dat"))), results + "\r\n");

        const QByteArray report = readFile(reportPath);
        QVERIFY(report.contains("&nbsp;Engine 00</font></td>"));
        QVERIFY(report.contains("&nbsp;Engine 02</font></td>"));
        QVERIFY(!report.contains("&nbsp;Engine 01</font></td>"));
        QVERIFY(report.contains("my.site.example"));
        QVERIFY(!report.contains("changed.example"));
        QVERIFY(report.contains("12/14/26 9:00:00 AM"));
        QCOMPARE(session.kind(), OperationKind::Submission);
    }

    void missingTemplateEndsWithTheFileError()
    {
        QVERIFY(QFile::remove(DataFiles::Path(QStringLiteral("ReportTemplate.htm"))));
        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        // No question is asked, and the request ends as every failure does:
        // the status line stops and the count comes back.
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("untick"),
                              QStringLiteral("message: File Not Found, Unable to Complete Operation."),
                              QStringLiteral("count"), QStringLiteral("idle")}));
        QVERIFY(readFile(DataFiles::Path(QStringLiteral("Results.dat"))).startsWith("Engine 00\r\nsucc\r\n"));
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("Report.htm"))), QByteArray("<missing>"));
    }

    // A data file that cannot be written is named with the system's reason
    // (never "File Not Found"); a report that was not written is not offered,
    // one whose Results.dat could not be written is still made from this
    // reply; and the request always ends with the count back and the busy
    // state off.
    void unwritableFileIsNamedAndTheRequestEnds_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("handled"); // the reply was handled to the end
        const QString ask = QStringLiteral("ask [%1 %2]: %3")
                                .arg(BuildInfo::CompanyName(), BuildInfo::AppTitle(), ReportQuestion);
        QTest::newRow("Source.htm") << false << QStringLiteral("Source.htm")
                                    << QStringList {QStringLiteral("busy"),
                                                    QStringLiteral("tick"),
                                                    QStringLiteral("idle"),
                                                    QStringLiteral("untick"),
                                                    QStringLiteral("cannot write Source.htm"),
                                                    QStringLiteral("count")}
                                    << false;
        QTest::newRow("Results.dat") << false << QStringLiteral("Results.dat")
                                     << QStringList {QStringLiteral("busy"),
                                                     QStringLiteral("tick"),
                                                     QStringLiteral("cannot write Results.dat"),
                                                     ask,
                                                     QStringLiteral("untick"),
                                                     QStringLiteral("count"),
                                                     QStringLiteral("idle")}
                                     << true;
        QTest::newRow("Report.htm") << false << QStringLiteral("Report.htm")
                                    << QStringList {QStringLiteral("busy"),   QStringLiteral("tick"),
                                                    QStringLiteral("untick"), QStringLiteral("cannot write Report.htm"),
                                                    QStringLiteral("count"),  QStringLiteral("idle")}
                                    << false;
        QTest::newRow("Profiles.dat") << true << QStringLiteral("Profiles.dat")
                                      << QStringList {QStringLiteral("busy"),
                                                      QStringLiteral("tick"),
                                                      QStringLiteral("untick"),
                                                      QStringLiteral("cannot write Profiles.dat"),
                                                      QStringLiteral("count"),
                                                      QStringLiteral("idle")}
                                      << false;
    }

    void unwritableFileIsNamedAndTheRequestEnds()
    {
        QFETCH(bool, update);
        QFETCH(QString, blocked);
        QFETCH(QStringList, expected);
        QFETCH(bool, handled);
        // A folder of the file's name stands in its way, for any user.
        QVERIFY(QDir(DataFolder::Path()).mkdir(blocked));
        m_server->setScript(LoopbackServer::reply(
            update ? testUpdatePage(testWireNames(EngineSlotCount), "popup on update")
                   : testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        view.answers = {false, true}; // the report is not opened; the sponsor would be
        SubmissionSession session(view, m_server->serviceAddress());
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(update ? OperationKind::Update : OperationKind::Submission,
                      update ? SessionInputs() : submissionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(maskWriteFailures(view.calls), expected);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), handled);

        if (blocked == QLatin1String("Results.dat")) {
            // The report holds this reply's result, taken from memory.
            QVERIFY(readFile(DataFiles::Path(QStringLiteral("Report.htm"))).contains("&nbsp;Engine 00</font></td>"));
        } else {
            QVERIFY(!QFileInfo(DataFiles::Path(QStringLiteral("Report.htm"))).isFile());
        }
        if (blocked == QLatin1String("Source.htm"))
            QVERIFY(!QFile::exists(DataFiles::Path(QStringLiteral("Results.dat"))));
        // A profile that was not written is neither loaded nor followed by the
        // sponsor's question; the kind stays that of the failed update.
        QCOMPARE(session.kind(), update ? OperationKind::Update : OperationKind::Submission);
    }

    // Installed, the program keeps its data in the user's folder. When that
    // folder cannot be made, the first write says which folder and why, and
    // the old profile is left alone.
    void dataFolderThatCannotBeMadeIsNamed()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString program = root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(program));
        QFile inTheWay(root.filePath(QStringLiteral("file")));
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        const QString userFolder = root.filePath(QStringLiteral("file/quillomat"));
        DataFolder::SetPath(QString());
        DataFolder::SetProgramFolder(program, userFolder);
        QCOMPARE(DataFolder::Path(), userFolder);

        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames(EngineSlotCount))));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        DataFolder::SetProgramFolder(QString());
        const QString message = view.calls.value(4);
        QVERIFY2(message.startsWith(QStringLiteral("message: 75 Path/File access error: ")), qPrintable(message));
        QVERIFY2(message.contains(
                     QStringLiteral("the folder %1 could not be made: ").arg(QDir::toNativeSeparators(userFolder))),
                 qPrintable(message));
        QVERIFY(!message.contains(QStringLiteral("File Not Found")));
        QCOMPARE(view.calls.value(5), QStringLiteral("count"));
        QVERIFY(!view.calls.contains(QStringLiteral("profile")));
        QVERIFY(!QFileInfo::exists(userFolder));
    }

    // A folder that refuses new files (a protected program folder in which
    // only the data files were granted) still takes the files it holds.
    void folderRefusingNewFilesKeepsItsFilesWritable()
    {
        const QStringList held = {QStringLiteral("Source.htm"), QStringLiteral("Results.dat"),
                                  QStringLiteral("Report.htm"), QStringLiteral("Profiles.dat"),
                                  QStringLiteral("App.ini")};
        for (const QString &name : held) {
            QFile file(DataFiles::Path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old and longer than what replaces it, so that a rewrite in place must cut it\r\n");
        }
        FolderRefusingNewFiles guard(DataFolder::Path());
        if (!guard.refuses())
            QSKIP(qPrintable(guard.why()));

        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        view.answers = {false};
        SubmissionSession session(view, m_server->serviceAddress());
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        // The history needs a folder of its own, which such a folder refuses:
        // that is said, and the report written in place is still offered.
        QVERIFY2(view.calls.value(2).startsWith(QLatin1String("message: 75 Path/File access error: "))
                     && view.calls.value(2).contains(QLatin1String("History")),
                 qPrintable(view.calls.value(2)));
        QCOMPARE(
            view.calls.value(3),
            QStringLiteral("ask [%1 %2]: %3").arg(BuildInfo::CompanyName(), BuildInfo::AppTitle(), ReportQuestion));
        QVERIFY(readFile(DataFiles::Path(QStringLiteral("Results.dat"))).startsWith("Engine 00\r\nsucc\r\n"));
        QVERIFY(readFile(DataFiles::Path(QStringLiteral("Report.htm"))).contains("&nbsp;Engine 00</font></td>"));
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("Source.htm"))),
                 testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")}) + "\r\n");

        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames(EngineSlotCount))));
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 2);
        QVERIFY(isApplied(view.calls));
        QVERIFY(DataFiles::ReadProfiles().complete);

        SettingsValues settings;
        settings.address = QStringLiteral("kept.example");
        settings.ticks = QList<TickState>(EngineSlotCount, TickState::Ticked);
        QString error;
        QVERIFY2(DataFiles::WriteSettings(settings, &error), qPrintable(error));
        QCOMPARE(DataFiles::ReadSettings().address, std::optional<QString>(QStringLiteral("kept.example")));

        // Nothing new appeared beside them.
        QStringList expectedFiles = held + QStringList {QStringLiteral("ReportTemplate.htm")};
        expectedFiles.sort();
        QCOMPARE(QDir(DataFolder::Path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedFiles);
    }

    // Text from a service or an older program written one byte per character
    // (Windows-1252) is read as such: names keep their letters on the way to
    // Profiles.dat (written as UTF-8), the 20-character limit counts
    // characters, and a reply in that coding still finds the engine's status.
    void windows1252TextKeepsItsLetters()
    {
        const QStringList names = {QStringLiteral("Caf\u00e9_Search"),
                                   QStringLiteral("\u00c9\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6\u00fb"
                                                  "\u00fc\u00e7\u00ef\u00ee\u00f1\u00d8\u00c5\u00c6\u20ac")};
        QCOMPARE(names.at(1).size(), 20);
        QStringList all = names + testWireNames(EngineSlotCount).mid(2);
        const QByteArray utf8Page = testUpdatePage(all);
        const std::optional<QByteArray> page1252 = TextFile::ToWindows1252(QString::fromUtf8(utf8Page));
        QVERIFY(page1252 && !TextFile::IsUtf8(*page1252));
        m_server->setScript(LoopbackServer::reply(*page1252));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QVERIFY(isApplied(view.calls));
        const QByteArray profile = readFile(DataFiles::Path(QStringLiteral("Profiles.dat")));
        QVERIFY(TextFile::IsUtf8(profile));
        const ProfileRead read = DataFiles::ReadProfiles();
        QVERIFY(read.complete);
        QCOMPARE(read.captions.value(0), QStringLiteral("Caf\u00e9 Search"));
        QCOMPARE(read.captions.value(1), names.at(1));

        // The reply to a submission in the same coding.
        QByteArray reply = "<html><script>\n";
        for (const QString &name : names) {
            const QByteArray key = Wire::StatusKey(*TextFile::ToWindows1252(name));
            reply += key + QByteArray(Wire::StatusOffset(key.size()) - key.size(), '.') + "succ\n";
        }
        reply += "<p>Caf\xe9</p></script></html>\n";
        m_server->setScript(LoopbackServer::reply(reply));
        SessionInputs inputs = submissionInputs();
        inputs.slots = slotsOf(all);
        view.answers = {false};
        session.start(OperationKind::Submission, inputs);
        QTRY_COMPARE(view.busyCount, 2);
        const QString report = QString::fromUtf8(readFile(DataFiles::Path(QStringLiteral("Report.htm"))));
        QVERIFY(report.contains(QStringLiteral("&nbsp;Caf\u00e9 Search</font></td>")));
        QVERIFY(report.contains(QStringLiteral("&nbsp;") + names.at(1) + QStringLiteral("</font></td>")));
        QVERIFY(readFile(DataFiles::Path(QStringLiteral("Results.dat")))
                    .startsWith(QStringLiteral("Caf\u00e9 Search\r\nsucc\r\n").toUtf8()));
        // Sent as UTF-8, never as the replacement character.
        QVERIFY(m_server->requests().last().contains("&Caf%C3%A9_Search=1"));
        QVERIFY(!m_server->requests().last().contains("%EF%BF%BD"));
    }

    void updateWritesTheProfile_data()
    {
        QTest::addColumn<QByteArray>("adType");
        QTest::addColumn<bool>("yes");
        QTest::newRow("plain") << QByteArray("plain") << false;
        QTest::newRow("popup, declined") << QByteArray("popup on update") << false;
        QTest::newRow("popup, accepted") << QByteArray("popup on update") << true;
    }

    void updateWritesTheProfile()
    {
        QFETCH(QByteArray, adType);
        QFETCH(bool, yes);
        const QStringList names = testWireNames(EngineSlotCount);
        m_server->setScript(LoopbackServer::reply(testUpdatePage(names, adType)));
        RecordingView view;
        view.answers = {yes};
        SubmissionSession session(view, m_server->serviceAddress());
        session.UncheckAllEngines();
        view.calls.clear();
        session.StartProfileUpdate();
        QCOMPARE(session.kind(), OperationKind::Update);
        QTRY_COMPARE(view.busyCount, 1);

        QStringList expected = {QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("count"),
                                QStringLiteral("untick")};
        if (adType == "popup on update") {
            expected.append(QStringLiteral("ask [New Sponsor]: Fresh words\r\nWould you like to go to "
                                           "https://new.sponsor.example/ now?"));
            if (yes)
                expected.append(QStringLiteral("open: https://new.sponsor.example/"));
        }
        expected += AppliedUpdate;
        expected += QStringLiteral("idle");
        QCOMPARE(view.calls, expected);
        QCOMPARE(session.kind(), OperationKind::Submission);
        QVERIFY(m_server->requests().first().startsWith("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"));

        QByteArray profile = Clock::GeneralDateTime(Clock::Now()).toUtf8() + "\r\n";
        for (const QString &name : names)
            profile += name.toUtf8() + "\r\n";
        profile += "\r\nNew Sponsor\r\nhttps://new.sponsor.example/\r\nFresh words\r\n" + adType + "\r\n";
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("Profiles.dat"))), profile);
        QVERIFY(DataFiles::ReadProfiles().complete);

        // The session holds the new profile, and every engine is ticked,
        // whatever was ticked before.
        QCOMPARE(session.engineSlots().captions().value(0), QStringLiteral("Engine 00"));
        QCOMPARE(session.engineSlots().captions().value(39), QStringLiteral("Engine 39"));
        QCOMPARE(session.engineSlots().selectedCount(), EngineSlotCount);
        QCOMPARE(session.profile().version, Clock::GeneralDateTime(Clock::Now()));
        QCOMPARE(session.profile().adTitle, std::optional<QString>(QStringLiteral("New Sponsor")));
        QCOMPARE(session.profile().sponsorLink, std::optional<QString>(QStringLiteral("https://new.sponsor.example/")));
        QCOMPARE(session.profile().adMessage, std::optional<QString>(QStringLiteral("Fresh words")));
    }

    void updateNamingAnotherCountIsRefused_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one short") << EngineSlotCount - 1;
        QTest::newRow("one over") << EngineSlotCount + 1;
    }

    void updateNamingAnotherCountIsRefused()
    {
        QFETCH(int, count);
        QFile old(DataFiles::Path(QStringLiteral("Profiles.dat")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old profile\r\n");
        old.close();
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames(count), "popup on update")));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("untick"),
                              QStringLiteral("message: ") + RefusedUpdateMessage(count), QStringLiteral("count"),
                              QStringLiteral("idle")}));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first(), QVariantList({QVariant::fromValue(OperationKind::Update), false}));
        QCOMPARE(session.kind(), OperationKind::Submission);
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("Profiles.dat"))), QByteArray("old profile\r\n"));
    }

    void unusableReplyEndsVisibly()
    {
        m_server->setScript(LoopbackServer::reply("broken", "500 Internal Server Error"));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("idle"),
                              QStringLiteral("untick"),
                              QStringLiteral("message: The submission service sent an unexpected reply: "
                                             "HTTP/1.1 500 Internal Server Error"),
                              QStringLiteral("count")}));
        QVERIFY(!QFile::exists(DataFiles::Path(QStringLiteral("Profiles.dat"))));
        // The failed update is still the last kind: the settings are not read over it.
        QCOMPARE(session.kind(), OperationKind::Update);
    }

    // The key box of the report offers only the key's own file at the root of
    // the submitted site; whatever else a page names gets no box.
    void reportKeyBoxOnlyForTheSitesOwnKeyFile_data() { addKeyMarkerRows(); }
    void reportKeyBoxOnlyForTheSitesOwnKeyFile()
    {
        QFETCH(QByteArray, markers);
        QFETCH(bool, shown);
        // One engine waits for the key check, so the report wants the key file.
        const QStringList names = {QStringLiteral("Engine_00"), QStringLiteral("Engine_01")};
        m_server->setScript(LoopbackServer::reply(
            testSubmissionPage(names, {QStringLiteral("pend"), QStringLiteral("succ")}) + markers));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        SessionInputs inputs;
        inputs.address = keyCaseSite();
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(names);
        session.start(OperationKind::Submission, inputs);
        QTRY_COMPARE(view.busyCount, 1);
        const QString report = QString::fromUtf8(readFile(DataFiles::Path(QStringLiteral("Report.htm"))));
        QVERIFY(report.contains(QLatin1String("Engine 00")));
        QCOMPARE(report.contains(QLatin1String("class=\"keybox\"")), shown);
        QCOMPARE(report.contains(keyCaseKey()), shown);
        if (shown)
            QVERIFY(report.contains(QStringLiteral("<code>http://www.site.example/%1.txt</code>").arg(keyCaseKey())));
    }

    // Before the run's first exchange with a plain http service other than
    // this machine the view is warned, once; loopback and https are not
    // warned of. The public name reaches the loopback server through the
    // socket's fixed address, so nothing leaves the machine.
    void unencryptedServiceIsWarnedOfOnce_data()
    {
        QTest::addColumn<QString>("address"); // %1: the server's port
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("reached"); // false: nothing listens, the exchanges fail
        QTest::newRow("http:// to a public name")
            << QStringLiteral("http://submit.quillomat.example:%1/cgi-bin/quillo/quillomat.cgi") << true << true;
        QTest::newRow("bare form to a public name")
            << QStringLiteral("submit.quillomat.example:%1/cgi-bin/quillo/quillomat.cgi") << true << true;
        QTest::newRow("127.0.0.1") << QStringLiteral("http://127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi") << false
                                   << true;
        QTest::newRow("localhost") << QStringLiteral("http://localhost:%1/cgi-bin/quillo/quillomat.cgi") << false
                                   << true;
        QTest::newRow("https:// to a public name")
            << QStringLiteral("https://submit.quillomat.example:%1/cgi-bin/quillo/quillomat.cgi") << false << false;
    }
    void unencryptedServiceIsWarnedOfOnce()
    {
        QFETCH(QString, address);
        QFETCH(bool, warned);
        QFETCH(bool, reached);
        Winsock::setFixedAddress(QStringLiteral("submit.quillomat.example"), QStringLiteral("127.0.0.1"));
        Winsock::setFixedAddress(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"));
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));
        const quint16 port = m_server->port();
        // No TLS server here: the port is closed, and the exchanges fail at once.
        if (!reached)
            m_server->stop();
        RecordingView view;
        SubmissionSession session(view, address.arg(port));
        // Two exchanges of one run: the update, then a submission.
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        const QStringList first = view.calls;
        view.calls.clear();
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(view.busyCount, 2);

        const QString warning = QStringLiteral("warning: ") + UnencryptedServiceWarning();
        QCOMPARE(first.count(warning), warned ? 1 : 0);
        if (warned)
            QCOMPARE(first.mid(0, 2), QStringList({warning, QStringLiteral("busy")}));
        QVERIFY2(!view.calls.join(QLatin1Char('\n')).contains(QLatin1String("warning")),
                 qPrintable(view.calls.join(QLatin1Char('\n'))));
        if (reached) {
            QVERIFY(isApplied(first));
            QCOMPARE(m_server->requests().size(), 2);
            QVERIFY(m_server->requests().first().contains("\r\nHost: "));
        }
    }

    // Each completed submission leaves a dated report and results in History/;
    // each report links to the one before, Report.htm stays the newest, and
    // the newest hundred pairs are kept.
    void historyKeepsDatedPairs()
    {
        const QStringList names = testWireNames(EngineSlotCount);
        QStringList statuses;
        for (int i = 0; i < EngineSlotCount; ++i)
            statuses.append(i == 0 ? QStringLiteral("succ") : QStringLiteral("refu"));
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(names);
        const QString history = DataFiles::Path(QStringLiteral("History"));

        const auto submitAt = [&](const QDateTime &time) {
            Clock::SetFixedTime(time);
            m_server->setScript(LoopbackServer::reply(testSubmissionPage(names, statuses)));
            RecordingView view;
            SubmissionSession session(view, m_server->serviceAddress());
            session.start(OperationKind::Submission, inputs);
            return QTest::qWaitFor([&view] { return view.busyCount == 1; }, 5000)
                && !view.calls.join(QLatin1Char('\n')).contains(QLatin1String("message"));
        };
        const QDateTime first(QDate(2026, 12, 14), QTime(9, 30, 5));
        const QStringList stamps {QStringLiteral("20261214-093005"), QStringLiteral("20261214-094500"),
                                  QStringLiteral("20261215-080001")};
        QVERIFY(submitAt(first));
        QVERIFY(submitAt(first.addSecs(14 * 60 + 55)));
        QVERIFY(submitAt(QDateTime(QDate(2026, 12, 15), QTime(8, 0, 1))));

        QStringList expectedFiles;
        for (const QString &stamp : stamps)
            expectedFiles << QStringLiteral("Report-") + stamp + QStringLiteral(".htm")
                          << QStringLiteral("Results-") + stamp + QStringLiteral(".dat");
        expectedFiles.sort();
        QCOMPARE(QDir(history).entryList(QDir::Files, QDir::Name), expectedFiles);

        const QByteArray results = readFile(DataFiles::Path(QStringLiteral("Results.dat")));
        QCOMPARE(readFile(history + QStringLiteral("/Results-20261215-080001.dat")), results);
        const QByteArray link = "href=\"Report-";
        QVERIFY(!readFile(history + QStringLiteral("/Report-20261214-093005.htm")).contains(link));
        QVERIFY(readFile(history + QStringLiteral("/Report-20261214-094500.htm"))
                    .contains("href=\"Report-20261214-093005.htm\""));
        const QByteArray newest = readFile(history + QStringLiteral("/Report-20261215-080001.htm"));
        QVERIFY(newest.contains("href=\"Report-20261214-094500.htm\""));
        // Report.htm is the newest copy, its link reaching into History/.
        QByteArray report = readFile(DataFiles::Path(QStringLiteral("Report.htm")));
        QVERIFY(report.contains("href=\"History/Report-20261214-094500.htm\""));
        QCOMPARE(report.replace("History/Report-", "Report-"), newest);

        // Ninety-seven older pairs make a hundred; the next submission is the
        // hundred-and-first and the oldest pair goes. Other files stay.
        for (int i = 0; i < 97; ++i) {
            const QString stamp =
                QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(i * 3600).toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // The two oldest had a page list.
            QVERIFY(DataFiles::KeepInHistory(stamp, "r", "d", nullptr,
                                             i < 2 ? std::optional<QByteArray>("p") : std::nullopt));
        }
        QFile other(history + QStringLiteral("/notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QCOMPARE(DataFiles::HistoryReportStamps().size(), 100);
        QCOMPARE(DataFiles::HistoryReportStamps().constFirst(), QStringLiteral("20250101-000000"));
        QVERIFY(submitAt(QDateTime(QDate(2026, 12, 16), QTime(10, 0))));
        const QStringList kept = DataFiles::HistoryReportStamps();
        QCOMPARE(kept.size(), 100);
        QCOMPARE(kept.constFirst(), QStringLiteral("20250101-010000"));
        QCOMPARE(kept.constLast(), QStringLiteral("20261216-100000"));
        QVERIFY(!QFile::exists(history + QStringLiteral("/Results-20250101-000000.dat")));
        QVERIFY(QFile::exists(history + QStringLiteral("/Results-20250101-010000.dat")));
        QVERIFY(!QFile::exists(history + QStringLiteral("/Pages-20250101-000000.csv")));
        QVERIFY(QFile::exists(history + QStringLiteral("/Pages-20250101-010000.csv")));
        QVERIFY(QFile::exists(history + QStringLiteral("/notes.txt")));
    }

    // A history that cannot be written is said; the report is still offered.
    void historyThatCannotBeWrittenIsTold()
    {
        QFile blocker(DataFiles::Path(QStringLiteral("History")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(testWireNames(EngineSlotCount));
        session.start(OperationKind::Submission, inputs);
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls.size(), 7);
        QVERIFY2(view.calls.at(2).startsWith(QLatin1String("message: 75 Path/File access error: "))
                     && view.calls.at(2).contains(QLatin1String("History")),
                 qPrintable(view.calls.at(2)));
        QVERIFY(view.calls.at(3).startsWith(QLatin1String("ask [")));
        QVERIFY(readFile(DataFiles::Path(QStringLiteral("Report.htm"))).contains("&nbsp;Engine 00</font>"));
    }

    // The Submit command from the typed texts to the request: the profile
    // check and its offer, the cleaning, the three refusals in their order and
    // the start, with what the view is told and what comes back.
    void submitSiteFromTheStart_data()
    {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("uncheckAll");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("outAddress");
        QTest::addColumn<QString>("outEmail");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("calls"); // what SubmitSite itself tells the view

        const QString site = QStringLiteral("my.site.example");
        const QString mail = QStringLiteral("owner@site.example");
        QTest::newRow("no profile: only the offer, texts untouched")
            << false << false << QStringLiteral(" http://x.example ") << QStringLiteral(" me ")
            << int(SubmitRefusal::NoProfile) << QStringLiteral(" http://x.example ") << QStringLiteral(" me ")
            << QString() << QStringList {offerCall(), QStringLiteral("count")};
        QTest::newRow("no address") << true << false << QStringLiteral(" http:// ") << mail
                                    << int(SubmitRefusal::NoAddress) << QString() << mail
                                    << QStringLiteral("You must enter a web site URL Address to submit")
                                    << QStringList();
        QTest::newRow("no e-mail, checked after the address")
            << true << true << site << QStringLiteral("   ") << int(SubmitRefusal::NoEmail) << site << QString()
            << QStringLiteral("You must enter an email address to be used as web site contact.") << QStringList();
        QTest::newRow("no engine ticked")
            << true << true << site << mail << int(SubmitRefusal::NoEngine) << site << mail
            << QStringLiteral("You must select at least 1 search engine to submit to") << QStringList();
        QTest::newRow("cleaned and sent")
            << true << false << QStringLiteral("  http://my.site.example  ") << QStringLiteral(" owner@site.example ")
            << int(SubmitRefusal::None) << site << mail << QString()
            << QStringList {QStringLiteral("busy"), QStringLiteral("tick")};
        QTest::newRow("a scheme in capitals stays")
            << true << false << QStringLiteral("HTTP://my.site.example") << mail << int(SubmitRefusal::None)
            << QStringLiteral("HTTP://my.site.example") << mail << QString()
            << QStringList {QStringLiteral("busy"), QStringLiteral("tick")};
    }

    void submitSiteFromTheStart()
    {
        QFETCH(bool, profile);
        QFETCH(bool, uncheckAll);
        QFETCH(QString, address);
        QFETCH(QString, email);
        QFETCH(int, refusal);
        QFETCH(QString, outAddress);
        QFETCH(QString, outEmail);
        QFETCH(QString, message);
        QFETCH(QStringList, calls);
        if (profile)
            writeProfile();
        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));

        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QCOMPARE(session.LoadProfiles(), profile);
        if (uncheckAll)
            session.UncheckAllEngines();
        view.calls.clear();

        const SubmitOutcome outcome = session.SubmitSite(address, email);
        QCOMPARE(int(outcome.refusal), refusal);
        QCOMPARE(outcome.address, outAddress);
        QCOMPARE(outcome.email, outEmail);
        QCOMPARE(outcome.message, message);
        QCOMPARE(view.calls, calls);

        if (outcome.started()) {
            QTRY_COMPARE(view.busyCount, 1);
            // Sent as cleaned: the address after "http://", whatever it begins with.
            QVERIFY(m_server->requests().value(0).startsWith(
                "GET /cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=" + outEmail.toUtf8() + "&url=http://"
                + outAddress.toUtf8() + "&Engine_00=1&Engine_01=1&"));
            QCOMPARE(session.inputs().address, outAddress);
            QCOMPARE(session.outcomes().value(0).status, QStringLiteral("succ"));
        } else {
            QTest::qWait(20);
            QCOMPARE(m_server->connectionCount(), 0);
            QCOMPARE(view.busyCount, 0);
        }
    }

    // The first start: a missing or short profile is read as far as it goes
    // and the update is offered; accepted, the update runs and ticks every
    // engine, also those App.ini had cleared meanwhile.
    void firstStartOffersTheUpdate_data()
    {
        QTest::addColumn<QByteArray>("profileBytes"); // empty: no Profiles.dat
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("firstCaption"); // slot 0 after the reading

        QByteArray fortyFive = "12/14/26 9:00:00 AM\r\n";
        for (const QString &name : testWireNames())
            fortyFive += "Old_" + name.toUtf8() + "\r\n";
        fortyFive += "\r\nOld Sponsor\r\nhttps://old.example/\r\nOld words\r\n";
        QTest::newRow("no file, declined") << QByteArray() << false << QStringLiteral("Search Engine");
        QTest::newRow("no file, accepted") << QByteArray() << true << QStringLiteral("Search Engine");
        QTest::newRow("empty first line") << QByteArray("\r\nA\r\n") << false << QStringLiteral("Search Engine");
        QTest::newRow("45 lines: taken over, still offered") << fortyFive << false << QStringLiteral("Old Engine 00");
    }

    void firstStartOffersTheUpdate()
    {
        QFETCH(QByteArray, profileBytes);
        QFETCH(bool, accept);
        QFETCH(QString, firstCaption);
        if (!profileBytes.isEmpty()) {
            QFile file(DataFiles::Path(DataFiles::ProfilesName()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(profileBytes);
        }
        SettingsValues settings;
        settings.address = QStringLiteral("kept.example");
        settings.ticks = QList<TickState>(EngineSlotCount, TickState::Ticked);
        settings.ticks[0] = TickState::Clear;
        QVERIFY(DataFiles::WriteSettings(settings));
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));

        RecordingView view;
        view.answers = {accept};
        SubmissionSession session(view, m_server->serviceAddress());
        QVERIFY(!session.LoadProfiles());
        QStringList expected = {QStringLiteral("profile"), offerCall()};
        if (accept)
            expected += {QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("count")};
        expected += QStringLiteral("count");
        QCOMPARE(view.calls, expected);
        QCOMPARE(session.engineSlots().at(0).caption, firstCaption);
        QCOMPARE(session.engineSlots().hasProfile(), firstCaption != QLatin1String("Search Engine"));
        QCOMPARE(session.kind(), accept ? OperationKind::Update : OperationKind::Submission);

        // The settings are read while the update runs.
        QCOMPARE(session.LoadSettings().address, std::optional<QString>(QStringLiteral("kept.example")));
        QCOMPARE(session.engineSlots().at(0).tickState, TickState::Clear);
        if (!accept) {
            QTest::qWait(20);
            QCOMPARE(m_server->connectionCount(), 0);
            return;
        }
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls.mid(expected.size()),
                 QStringList({QStringLiteral("ticks"), QStringLiteral("untick"), QStringLiteral("profile"),
                              QStringLiteral("count"), QStringLiteral("ticks"), QStringLiteral("idle")}));
        QCOMPARE(session.engineSlots().at(0).caption, QStringLiteral("Engine 00"));
        QCOMPARE(session.engineSlots().selectedCount(), EngineSlotCount);
        QCOMPARE(session.kind(), OperationKind::Submission);
    }

    // App.ini's tick states reach the slots: a greyed slot is neither counted
    // nor sent; Check All ticks it, Uncheck All clears every slot; App.ini is
    // written back with the slots' states as 0, 1 and 2.
    void settingsTicksReachTheSlots()
    {
        writeProfile();
        QByteArray ini = "site.example\r\nme@site.example\r\n1500\r\n1500\r\n9540\r\n2\r\n0\r\n";
        for (int i = 2; i < EngineSlotCount; ++i)
            ini += "1\r\n";
        QFile file(DataFiles::Path(DataFiles::SettingsName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();

        RecordingView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QVERIFY(session.LoadProfiles());
        view.calls.clear();
        const SettingsRead read = session.LoadSettings();
        QVERIFY(read.complete);
        QCOMPARE(view.calls, QStringList {QStringLiteral("ticks")});
        QCOMPARE(session.engineSlots().at(0).tickState, TickState::Greyed);
        QCOMPARE(session.engineSlots().at(1).tickState, TickState::Clear);
        QCOMPARE(session.selectedCountText(), QStringLiteral("38 of 40 Search Engines Selected"));

        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_02")}, {QStringLiteral("succ")})));
        view.answers = {false};
        QVERIFY(session.SubmitSite(*read.address, *read.email).started());
        QTRY_COMPARE(view.busyCount, 1);
        const QByteArray request = m_server->requests().value(0);
        QVERIFY(request.contains("&url=http://site.example&Engine_02=1&"));
        QVERIFY(!request.contains("Engine_00") && !request.contains("Engine_01"));

        QVERIFY(session.SaveSettings(SettingsValues {*read.address, *read.email, 1500, 1500, 9540, {}}));
        QCOMPARE(readFile(DataFiles::Path(DataFiles::SettingsName())), ini);

        session.CheckAllEngines();
        QCOMPARE(session.engineSlots().at(0).tickState, TickState::Ticked);
        QCOMPARE(session.selectedCountText(), QStringLiteral("40 of 40 Search Engines Selected"));
        session.UncheckAllEngines();
        QCOMPARE(session.selectedCountText(), QStringLiteral("0 of 40 Search Engines Selected"));
        QCOMPARE(view.calls.count(QStringLiteral("ticks")), 3);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
