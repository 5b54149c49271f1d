// The submission and the profile update run by the session alone, against a
// scripted loopback service: what it writes, what it asks and tells its view,
// and in which order, with no window at all.
#include "service_client/DataFiles.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/SubmissionSession.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "support/DataFolderFixture.h"
#include "support/LoopbackServer.h"
#include "support/ServicePages.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every call as one line, so that a test compares the whole conversation.
struct RecordingView : SessionView
{
    QStringList calls;
    QList<bool> answers; // Yes/No answers given in turn; No when used up
    int busyCount = 0;

    void setBusy(bool on) override
    {
        calls.append(on ? QStringLiteral("busy") : QStringLiteral("idle"));
        if (!on)
            ++busyCount;
    }
    void setStatusTicking(bool on) override { calls.append(on ? QStringLiteral("tick") : QStringLiteral("untick")); }
    void showSelectedCount() override { calls.append(QStringLiteral("count")); }
    void showMessage(const QString &text) override { calls.append(QStringLiteral("message: ") + text); }
    bool askYesNo(const QString &text, const QString &caption) override
    {
        calls.append(QStringLiteral("ask [%1]: %2").arg(caption, text));
        return !answers.isEmpty() && answers.takeFirst();
    }
    void openTarget(const QString &target) override { calls.append(QStringLiteral("open: ") + target); }
    void profileApplied() override { calls.append(QStringLiteral("profile applied")); }
};

QList<EngineSlot> slotsOf(const QStringList &names)
{
    QList<EngineSlot> slots;
    for (const QString &name : names)
        slots.append(EngineSlot {QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')), 1});
    return slots;
}

const QString ReportQuestion = QStringLiteral("Do you want to open the submission report now?");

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
        Clock::setFixedTime(QDateTime());
        DataFolder::setPath(QString());
        m_dir.reset();
    }

    void kindNames()
    {
        QCOMPARE(OperationKindFromName(QStringLiteral("Submission")), std::optional(OperationKind::Submission));
        QCOMPARE(OperationKindFromName(QStringLiteral("Update")), std::optional(OperationKind::Update));
        for (const char *refused : {"update", "", "Submission ", "Report"})
            QVERIFY2(!OperationKindFromName(QString::fromLatin1(refused)), refused);
        QCOMPARE(OperationKindName(OperationKind::Update), QStringLiteral("Update"));
        QCOMPARE(OperationKindName(OperationKind::Submission), QStringLiteral("Submission"));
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
        m_server->setScript(LoopbackServer::Reply(testSubmissionPage(names, statuses)));

        RecordingView view;
        view.answers = {open};
        SubmissionSession session(view);
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(names);
        inputs.slots[1].tickState = 0;
        inputs.slots[3].tickState = 2;
        inputs.profileVersion = QStringLiteral("12/14/26 9:00:00 AM");
        session.start(OperationKind::Submission, m_server->serviceAddress(), inputs);
        // The request is sent from the inputs as they were when it started.
        inputs.address = QStringLiteral("changed.example");
        QTRY_COMPARE(view.busyCount, 1);

        QByteArray query = "?submit&timeout=15&email=owner@site.example&url=http://my.site.example";
        for (int i = 0; i < EngineSlotCount; ++i) {
            if (i != 1 && i != 3)
                query += "&" + names.at(i).toUtf8() + "=1";
        }
        QVERIFY(m_server->requests().first().startsWith("GET /cgi-bin/quillo/quillomat.cgi" + query + " HTTP/1.1\r\n"));

        const QString reportPath = DataFiles::path(QStringLiteral("Report.htm"));
        const QString caption = BuildInfo::companyName() + QLatin1Char(' ') + BuildInfo::appTitle();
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
        QCOMPARE(readFile(DataFiles::path(QStringLiteral("Results.dat"))), results + "\r\n");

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
        QVERIFY(QFile::remove(DataFiles::path(QStringLiteral("ReportTemplate.htm"))));
        m_server->setScript(
            LoopbackServer::Reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        SubmissionSession session(view);
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(testWireNames(EngineSlotCount));
        session.start(OperationKind::Submission, m_server->serviceAddress(), inputs);
        QTRY_COMPARE(view.busyCount, 1);
        // The status line keeps ticking and no question is asked: the operation ends here.
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("idle"),
                              QStringLiteral("message: File Not Found, Unable to Complete Operation.")}));
        QCOMPARE(readFile(DataFiles::path(QStringLiteral("Report.htm"))), QByteArray("<missing>"));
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
        m_server->setScript(LoopbackServer::Reply(testUpdatePage(names, adType)));
        RecordingView view;
        view.answers = {yes};
        SubmissionSession session(view);
        session.start(OperationKind::Update, m_server->serviceAddress(), SessionInputs());
        QCOMPARE(session.kind(), OperationKind::Update);
        QTRY_COMPARE(view.busyCount, 1);

        QStringList expected = {QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("untick")};
        if (adType == "popup on update") {
            expected.append(QStringLiteral("ask [New Sponsor]: Fresh words\r\nWould you like to go to "
                                           "https://new.sponsor.example/ now?"));
            if (yes)
                expected.append(QStringLiteral("open: https://new.sponsor.example/"));
        }
        expected += {QStringLiteral("profile applied"), QStringLiteral("idle")};
        QCOMPARE(view.calls, expected);
        QCOMPARE(session.kind(), OperationKind::Submission);
        QVERIFY(m_server->requests().first().startsWith("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"));

        QByteArray profile = Clock::generalDateTime(Clock::now()).toUtf8() + "\r\n";
        for (const QString &name : names)
            profile += name.toUtf8() + "\r\n";
        profile += "\r\nNew Sponsor\r\nhttps://new.sponsor.example/\r\nFresh words\r\n" + adType + "\r\n";
        QCOMPARE(readFile(DataFiles::path(QStringLiteral("Profiles.dat"))), profile);
        QVERIFY(DataFiles::readProfiles().complete);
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
        QFile old(DataFiles::path(QStringLiteral("Profiles.dat")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old profile\r\n");
        old.close();
        m_server->setScript(LoopbackServer::Reply(testUpdatePage(testWireNames(count), "popup on update")));
        RecordingView view;
        SubmissionSession session(view);
        session.start(OperationKind::Update, m_server->serviceAddress(), SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("untick"),
                              QStringLiteral("message: ") + RefusedUpdateMessage(count), QStringLiteral("count"),
                              QStringLiteral("idle")}));
        QCOMPARE(session.kind(), OperationKind::Submission);
        QCOMPARE(readFile(DataFiles::path(QStringLiteral("Profiles.dat"))), QByteArray("old profile\r\n"));
    }

    void unusableReplyEndsVisibly()
    {
        m_server->setScript(LoopbackServer::Reply("broken", "500 Internal Server Error"));
        RecordingView view;
        SubmissionSession session(view);
        session.start(OperationKind::Update, m_server->serviceAddress(), SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls,
                 QStringList({QStringLiteral("busy"), QStringLiteral("tick"), QStringLiteral("idle"),
                              QStringLiteral("untick"),
                              QStringLiteral("message: The submission service sent an unexpected reply: "
                                             "HTTP/1.1 500 Internal Server Error"),
                              QStringLiteral("count")}));
        QVERIFY(!QFile::exists(DataFiles::path(QStringLiteral("Profiles.dat"))));
        // The failed update is still the last kind: the settings are not read over it.
        QCOMPARE(session.kind(), OperationKind::Update);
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
        const QString history = DataFiles::path(QStringLiteral("History"));

        const auto submitAt = [&](const QDateTime &time) {
            Clock::setFixedTime(time);
            m_server->setScript(LoopbackServer::Reply(testSubmissionPage(names, statuses)));
            RecordingView view;
            SubmissionSession session(view);
            session.start(OperationKind::Submission, m_server->serviceAddress(), inputs);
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

        const QByteArray results = readFile(DataFiles::path(QStringLiteral("Results.dat")));
        QCOMPARE(readFile(history + QStringLiteral("/Results-20261215-080001.dat")), results);
        const QByteArray link = "href=\"Report-";
        QVERIFY(!readFile(history + QStringLiteral("/Report-20261214-093005.htm")).contains(link));
        QVERIFY(readFile(history + QStringLiteral("/Report-20261214-094500.htm"))
                    .contains("href=\"Report-20261214-093005.htm\""));
        const QByteArray newest = readFile(history + QStringLiteral("/Report-20261215-080001.htm"));
        QVERIFY(newest.contains("href=\"Report-20261214-094500.htm\""));
        // Report.htm is the newest copy, its link reaching into History/.
        QByteArray report = readFile(DataFiles::path(QStringLiteral("Report.htm")));
        QVERIFY(report.contains("href=\"History/Report-20261214-094500.htm\""));
        QCOMPARE(report.replace("History/Report-", "Report-"), newest);

        // Ninety-seven older pairs make a hundred; the next submission is the
        // hundred-and-first and the oldest pair goes. Other files stay.
        for (int i = 0; i < 97; ++i) {
            const QString stamp =
                QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(i * 3600).toString(QStringLiteral("yyyyMMdd-HHmmss"));
            QVERIFY(DataFiles::keepInHistory(stamp, "r", "d"));
        }
        QFile other(history + QStringLiteral("/notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QCOMPARE(DataFiles::historyReportStamps().size(), 100);
        QCOMPARE(DataFiles::historyReportStamps().constFirst(), QStringLiteral("20250101-000000"));
        QVERIFY(submitAt(QDateTime(QDate(2026, 12, 16), QTime(10, 0))));
        const QStringList kept = DataFiles::historyReportStamps();
        QCOMPARE(kept.size(), 100);
        QCOMPARE(kept.constFirst(), QStringLiteral("20250101-010000"));
        QCOMPARE(kept.constLast(), QStringLiteral("20261216-100000"));
        QVERIFY(!QFile::exists(history + QStringLiteral("/Results-20250101-000000.dat")));
        QVERIFY(QFile::exists(history + QStringLiteral("/Results-20250101-010000.dat")));
        QVERIFY(QFile::exists(history + QStringLiteral("/notes.txt")));
    }

    // A history that cannot be written is said; the report is still offered.
    void historyThatCannotBeWrittenIsTold()
    {
        QFile blocker(DataFiles::path(QStringLiteral("History")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_server->setScript(
            LoopbackServer::Reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        RecordingView view;
        SubmissionSession session(view);
        SessionInputs inputs;
        inputs.address = QStringLiteral("my.site.example");
        inputs.email = QStringLiteral("owner@site.example");
        inputs.slots = slotsOf(testWireNames(EngineSlotCount));
        session.start(OperationKind::Submission, m_server->serviceAddress(), inputs);
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(view.calls.size(), 7);
        QVERIFY2(view.calls.at(2).startsWith(QLatin1String("message: 75 Path/File access error (History: ")),
                 qPrintable(view.calls.at(2)));
        QVERIFY(view.calls.at(3).startsWith(QLatin1String("ask [")));
        QVERIFY(readFile(DataFiles::path(QStringLiteral("Report.htm"))).contains("&nbsp;Engine 00</font>"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
