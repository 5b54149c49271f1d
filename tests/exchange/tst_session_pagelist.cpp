// The page list after a submission, run by the session against a scripted
// service on loopback: fetched from the same service with the reply's token,
// written to Pages.csv beside Results.dat and into History/ with the
// report's stamp, shown in the report; and a download that fails (404, a cut
// connection, a list over the size bound, a list that cannot be read, one
// that takes too long) is told while the results and the report stand.
#include "profiles/DataFiles.h"
#include "service_client/SubmissionSession.h"
#include "support/DataFolderFixture.h"
#include "support/LoopbackServer.h"
#include "support/RecordingSessionView.h"
#include "support/ServicePages.h"
#include "wire/PageList.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QByteArray Token = "00112233445566778899aabbccddeeff";

const QByteArray PageListCsv = "url,outcome,reason,detail,lastmod,time\r\n"
                               "https://my.site.example/,taken,changed,,2026-12-13,2026-12-14T09:30:00Z\r\n"
                               "https://my.site.example/private/,not sent,robots,Disallow: /private/,,"
                               "2026-12-14T09:30:01Z\r\n"
                               "\"https://my.site.example/a,b\",refused,422,\"said \"\"<no>\"\"\",,"
                               "2026-12-14T09:30:02Z\r\n";

SessionInputs submissionInputs()
{
    SessionInputs inputs;
    inputs.address = QStringLiteral("my.site.example");
    inputs.email = QStringLiteral("owner@site.example");
    for (const QString &name : testWireNames())
        inputs.slots.append(EngineSlot {QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')), TickState::Ticked});
    return inputs;
}

QByteArray submissionPage(const QByteArray &markers)
{
    return testSubmissionPage(testWireNames(), QStringList(EngineSlotCount, QStringLiteral("succ")))
        + "<!--gfdpages=\"found=3;due=3;sent=1;unchanged=0;dropped=2;reason=robots;nositemap=0\"-->\n" + markers;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QList<LoopbackServer::Step> csvReply(const QByteArray &body, const QByteArray &status = "200 OK")
{
    const QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: text/csv; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {LoopbackServer::send(head + body), LoopbackServer::close()};
}

} // namespace

class TestSessionPageList : public QObject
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
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        m_dir.reset();
    }

    void listIsFetchedKeptAndShown()
    {
        m_server->setScript(LoopbackServer::reply(submissionPage("<!--gfdpagelist=\"" + Token + "\"-->\n")));
        m_server->setScriptFor("?pages=", csvReply(PageListCsv));
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QCOMPARE(view.busyCount, 1);

        // The same service, the same script, the token as the reply gave it.
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY2(
            m_server->requests().at(1).startsWith("GET /cgi-bin/quillo/quillomat.cgi?pages=" + Token + " HTTP/1.1\r\n"),
            m_server->requests().at(1).constData());
        // Source.htm keeps the submission reply, not the list.
        QVERIFY(readFile(DataFiles::Path(DataFiles::SourceName())).contains("gfdpagelist"));

        QCOMPARE(readFile(DataFiles::Path(DataFiles::PagesName())), PageListCsv);
        const QString stamp = DataFiles::HistoryStamp(Clock::Now());
        const QString history = DataFiles::Path(DataFiles::HistoryFolderName()) + QLatin1Char('/');
        QCOMPARE(readFile(history + DataFiles::HistoryPagesName(stamp)), PageListCsv);
        QVERIFY(session.pageList());
        QCOMPARE(session.pageList()->rows, 3);
        QVERIFY(session.pageListProblem().isEmpty());

        const QByteArray report = readFile(DataFiles::Path(DataFiles::ReportName()));
        QVERIFY2(report.contains("<a href=\"Pages.csv\">Pages.csv</a>"), report.constData());
        QVERIFY(report.contains("refused by the endpoint (422)"));
        QVERIFY(report.contains("<td>https://my.site.example/a,b</td><td>said &quot;&lt;no&gt;&quot;</td>"));
        QVERIFY(report.contains("blocked by robots.txt"));
        // Taken pages are not in the table.
        QVERIFY(!report.contains("<td>https://my.site.example/</td>"));
        // The history's copy links the history's list beside it.
        const QByteArray copy = readFile(history + DataFiles::HistoryReportName(stamp));
        QVERIFY(copy.contains("<a href=\"" + DataFiles::HistoryPagesName(stamp).toUtf8() + "\">"));

        // The next submission without a token leaves no Pages.csv of this one.
        m_server->setScript(LoopbackServer::reply(submissionPage(QByteArray())));
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(ended.size(), 2);
        QCOMPARE(m_server->requests().size(), 3);
        QVERIFY(!QFile::exists(DataFiles::Path(DataFiles::PagesName())));
        QVERIFY(!session.pageList());
        QVERIFY(!readFile(DataFiles::Path(DataFiles::ReportName())).contains("Pages.csv"));
    }

    // A field that a spreadsheet would run as a formula goes into Pages.csv
    // behind a "'"; the report and the list as the service sent it keep it.
    void formulaLikeFieldsAreGuarded()
    {
        const QByteArray list = PageListCsv
            + "https://my.site.example/r/,refused,403,\"=HYPERLINK(\"\"http://x.example/\"\")\",,@t\r\n";
        m_server->setScript(LoopbackServer::reply(submissionPage("<!--gfdpagelist=\"" + Token + "\"-->\n")));
        m_server->setScriptFor("?pages=", csvReply(list));
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(ended.size(), 1);
        const QByteArray file = readFile(DataFiles::Path(DataFiles::PagesName()));
        QVERIFY2(file.endsWith("https://my.site.example/r/,refused,403,\"'=HYPERLINK(\"\"http://x.example/\"\")\",,'@t"
                               "\r\n"),
                 file.constData());
        // The rows before it are as the service sent them.
        QVERIFY(file.startsWith(PageListCsv));
        QCOMPARE(session.pageListFile(), file);
        QCOMPARE(session.pageListBody(), list);
        QVERIFY(readFile(DataFiles::Path(DataFiles::ReportName())).contains("<td>=HYPERLINK(&quot;"));
    }

    // A marker whose value is no token asks for nothing.
    void noTokenNoRequest_data()
    {
        QTest::addColumn<QByteArray>("markers");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("upper case") << QByteArray("<!--gfdpagelist=\"00112233445566778899AABBCCDDEEFF\"-->");
        QTest::newRow("a query in it") << QByteArray("<!--gfdpagelist=\"00112233445566778899aabbccdd&x=1\"-->");
        QTest::newRow("too long") << QByteArray("<!--gfdpagelist=\"" + Token + "0\"-->");
    }
    void noTokenNoRequest()
    {
        QFETCH(QByteArray, markers);
        m_server->setScript(LoopbackServer::reply(submissionPage(markers)));
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!QFile::exists(DataFiles::Path(DataFiles::PagesName())));
        QVERIFY(session.pageListProblem().isEmpty());
        QVERIFY(!view.calls.join(QLatin1Char('\n')).contains(QLatin1String("each page")));
    }

    void failedDownloadLeavesTheResults_data()
    {
        QTest::addColumn<QList<LoopbackServer::Step>>("script");
        QTest::addColumn<qsizetype>("sizeBound"); // 0: the program's own
        QTest::addColumn<int>("timeBoundMs");     // 0: the program's own
        QTest::addColumn<QString>("says");

        QTest::newRow("404")
            << QList<LoopbackServer::Step> {LoopbackServer::send(
                                                "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                                "Content-Length: 18\r\nConnection: close\r\n\r\nno such page list\n"),
                                            LoopbackServer::close()}
            << qsizetype(0) << 0 << "404 Not Found";
        QTest::newRow("cut connection")
            << QList<LoopbackServer::Step> {LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n"
                                                                 "Content-Length: 5000\r\n\r\nurl,outcome,re"),
                                            LoopbackServer::pause(50), LoopbackServer::reset()}
            << qsizetype(0) << 0 << "cut off|broke off";
        QTest::newRow("cut before its end")
            << QList<LoopbackServer::Step> {LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n"
                                                                 "Content-Length: 5000\r\n\r\nurl,outcome,re"),
                                            LoopbackServer::close()}
            << qsizetype(0) << 0 << "cut off";
        // Bytes keep coming past the bound: the download is dropped as they arrive.
        QTest::newRow("over the size bound")
            << (QList<LoopbackServer::Step> {LoopbackServer::send(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nConnection: close\r\n\r\n" + PageListCsv)}
                + LoopbackServer::pieces(QByteArray(64 * 1024, 'x'), 4096, 5))
            << qsizetype(16 * 1024) << 0 << "larger than 16384 bytes";
        QTest::newRow("a list that cannot be read")
            << csvReply("url,outcome,reason\r\nhttps://my.site.example/,taken,new\r\n") << qsizetype(0) << 0
            << "cannot be read: line 1: the header row";
        // A byte every 50 ms never trips the answer limit; the whole download's bound ends it.
        QTest::newRow("too slow in all") << (QList<LoopbackServer::Step> {
                                                 LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n"
                                                                      "Connection: close\r\n\r\n")}
                                             + LoopbackServer::pieces(QByteArray(400, 'x'), 1, 50))
                                         << qsizetype(0) << 600 << "too slow";
    }
    void failedDownloadLeavesTheResults()
    {
        QFETCH(QList<LoopbackServer::Step>, script);
        QFETCH(qsizetype, sizeBound);
        QFETCH(int, timeBoundMs);
        QFETCH(QString, says);
        // An earlier list is no list of this submission.
        QVERIFY(DataFiles::WritePages(PageListCsv));

        m_server->setScript(LoopbackServer::reply(submissionPage("<!--gfdpagelist=\"" + Token + "\"-->\n")));
        m_server->setScriptFor("?pages=", script);
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        if (sizeBound > 0)
            session.pageListDownload().exchange().setReplyLimit(sizeBound);
        if (timeBoundMs > 0)
            session.pageListDownload().exchange().setTotalLimit(timeBoundMs);
        QSignalSpy ended(&session, &SubmissionSession::requestEnded);
        QElapsedTimer clock;
        clock.start();
        session.start(OperationKind::Submission, submissionInputs());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 15000);
        QVERIFY(clock.elapsed() < 10000);
        // The results count: the request was handled to its end.
        QCOMPARE(ended.first().at(1).toBool(), true);
        QCOMPARE(view.busyCount, 1);
        QCOMPARE(m_server->requests().size(), 2);

        const QString messages = view.calls.filter(QStringLiteral("message: ")).join(QLatin1Char('\n'));
        // A reset may reach the client as the end of the reply or as a break: either is a cut.
        const QStringList words = says.split(QLatin1Char('|'));
        const auto saysOne = [&words](const QString &text) {
            return std::any_of(words.cbegin(), words.cend(), [&text](const QString &w) { return text.contains(w); });
        };
        QVERIFY2(messages.contains(QLatin1String("could not be fetched")) && saysOne(messages), qPrintable(messages));
        QVERIFY2(saysOne(session.pageListProblem()), qPrintable(session.pageListProblem()));
        QVERIFY(!session.pageList());
        QVERIFY(session.pageListFile().isEmpty());
        QVERIFY(!QFile::exists(DataFiles::Path(DataFiles::PagesName())));

        QVERIFY(readFile(DataFiles::Path(DataFiles::ResultsName())).startsWith("Engine 00\r\nsucc\r\n"));
        const QByteArray report = readFile(DataFiles::Path(DataFiles::ReportName()));
        QVERIFY(report.contains("&nbsp;Engine 00</font></td>"));
        QVERIFY(report.contains("found in the sitemaps"));
        QVERIFY(report.contains("could not be fetched: "));
        QVERIFY(!report.contains("Pages.csv"));
        QVERIFY(!report.contains("{{"));
        // The history has the report and the results, and no list.
        const QString stamp = DataFiles::HistoryStamp(Clock::Now());
        const QString history = DataFiles::Path(DataFiles::HistoryFolderName()) + QLatin1Char('/');
        QVERIFY(QFile::exists(history + DataFiles::HistoryReportName(stamp)));
        QVERIFY(!QFile::exists(history + DataFiles::HistoryPagesName(stamp)));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

QTEST_GUILESS_MAIN(TestSessionPageList)
#include "tst_session_pagelist.moc"
