// The whole way from the service's engines to the owner's report: the
// client's own session submits to the real service, whose engines are fake
// ones on loopback answering 200, 202, 403, 429, a refused connection,
// silence and no channel, and the report and its history are read back.
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SiteKey.h"
#include "SiteTestKit.h"
#include "SubmissionService.h"

#include "profiles/DataFiles.h"
#include "service_client/SubmissionReport.h"
#include "service_client/SubmissionSession.h"
#include "support/DataFolderFixture.h"
#include "support/TestFiles.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A session view without a window. It keeps the texts the session would show and notes when the
// work ends, and the test waits on that note. The other calls do nothing, because the test judges
// the outcome by the files the session writes.
struct QuietView : SessionView
{
    QStringList messages;
    // Set by the first SetBusy(false) and never cleared again, so the waiting test cannot miss the
    // end even if the session becomes busy once more afterwards.
    bool done = false;
    void SetBusy(bool on) override { done = done || !on; }
    void setStatusTicking(bool) override { }
    // A warning would be a fault here (the service is on loopback): it is kept with the messages.
    void showStatusWarning(const QString &text) override { messages.append(text); }
    void ShowSelectedCount() override { }
    void showMessage(const QString &text) override { messages.append(text); }
    // Answers no, so a question from the session can neither block the test nor start further
    // work.
    bool askYesNo(const QString &, const QString &) override { return false; }
    void openTarget(const QString &) override { }
    void showProfile() override { }
    void showTickStates() override { }
};

// A port on 127.0.0.1 that nothing listens on: connections to it are refused.
quint16 ClosedPort()
{
    // Port 0 lets the system pick a free port. Its number has to be read before close(), since a
    // closed server reports port 0. A return value of 0 means that listening failed, and the
    // caller checks for it.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class TestServiceReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(UseFreshDataFolder(m_dir, QStringLiteral(QUILLOMAT_SOURCE_DIR "/assets"))); }
    // The clock and the folder path are set for the whole process and would outlive this test, so
    // both are handed back empty values. The path goes first, so that it does not name a folder
    // that m_dir.reset() has already deleted.
    void cleanup()
    {
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        m_dir.reset();
    }

    // Runs one submission through client and service, with an engine for each kind of outcome, and
    // then checks the files the client wrote: the report, its totals, the key box, the Pages part
    // and the copy in the history.
    void reportTellsEveryEngine()
    {
        // Each fake engine stands for one outcome. The first value is the HTTP status it answers
        // with; the last one is true just for the silent engine, which is expected to end as timed
        // out despite its 200.
        FakeEngine accepted;
        accepted.setBehaviour({200, {}, {}, 0, false});
        FakeEngine indexNow;
        indexNow.setBehaviour({202, {}, {}, 0, false});
        FakeEngine forbidden;
        forbidden.setBehaviour({403, {}, {}, 0, false});
        FakeEngine busy;
        busy.setBehaviour({429, {}, {}, 0, false});
        FakeEngine silent;
        silent.setBehaviour({200, {}, {}, 0, true});
        for (FakeEngine *engine : {&accepted, &indexNow, &forbidden, &busy, &silent})
            QVERIFY(engine->listen());
        const quint16 closed = ClosedPort();
        QVERIFY(closed != 0);

        FakeEngine site; // the submitted site: its key file, no sitemap
        // 404 is the answer for paths without one of their own, so a search for a sitemap finds
        // nothing. ServeKeyFile() below adds the key file to the same server.
        site.setBehaviour({404, {}, {}, 0, false});
        QVERIFY(site.listen());
        // The two IndexNow engines have no address of their own: they share the endpoint given in
        // the second list, so its single 202 decides both of their rows. The GET engines each have
        // their own address, and the None engines have none at all.
        ServiceConfig config = TestConfig(
            {Engine(QStringLiteral("Alpha_Search"), Channel::IndexNow),
             Engine(QStringLiteral("Bravo_Find"), Channel::IndexNow),
             Engine(QStringLiteral("Raven_Dir"), Channel::GetTemplate, accepted.url(QStringLiteral("/add?u={url}"))),
             Engine(QStringLiteral("Sable_Links"), Channel::GetTemplate, forbidden.url(QStringLiteral("/add?u={url}"))),
             Engine(QStringLiteral("Crane_Pages"), Channel::GetTemplate, busy.url(QStringLiteral("/add?u={url}"))),
             Engine(QStringLiteral("Delta_Seek"), Channel::GetTemplate,
                    QStringLiteral("http://127.0.0.1:%1/add?u={url}").arg(closed)),
             Engine(QStringLiteral("Tundra_List"), Channel::GetTemplate, silent.url(QStringLiteral("/add?u={url}"))),
             Engine(QStringLiteral("Vale_Search"), Channel::None), Engine(QStringLiteral("Willow_Web"), Channel::None)},
            {indexNow.url(QStringLiteral("/indexnow"))});
        UseLoopbackSite(config, site.port());
        ServeKeyFile(site, config);
        SubmissionService service(config, nullptr);
        // An empty sink keeps the service's log out of the test output.
        service.setLogSink([](const QByteArray &) {});
        const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);

        SessionInputs inputs;
        // The address carries the fake site's port, because the service reads the key file and
        // looks for sitemaps at the address the client submits.
        inputs.address = QStringLiteral("www.site.example:%1").arg(site.port());
        inputs.email = QStringLiteral("owner@site.example");
        inputs.profileVersion = QStringLiteral("12/14/26 9:00:00 AM");
        // Each configured engine gets a slot, including those TestConfig() adds beyond the nine
        // named above. Willow_Web alone is left unticked, to prove that the report leaves such an
        // engine out.
        for (const EngineConfig &e : config.engines)
            inputs.slots.append({CaptionOf(e.wireName),
                                 e.wireName == QLatin1String("Willow_Web") ? TickState::Clear : TickState::Ticked});

        QuietView view;
        SubmissionSession session(view, QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(port));
        session.start(OperationKind::Submission, inputs);
        // The wait runs the event loop, which the client, the service and the fake servers need to
        // make progress. Its limit has to stay above the time the service gives the silent engine.
        QTRY_VERIFY_WITH_TIMEOUT(view.done, 10000);
        // Warnings and messages both land in this list, so an empty one shows that the session
        // ended without telling the user of a problem.
        QCOMPARE(view.messages, QStringList());

        const QString report = QString::fromUtf8(readFile(DataFiles::Path(DataFiles::ReportName())));
        // The accepted rows, byte for byte as they always were.
        QVERIFY(report.contains(QStringLiteral("<!--Begin Data-->\r\r\n") + EngineRow(QStringLiteral("Raven Dir"))
                                + QStringLiteral("\r\n\r\n<!--End Data-->")));

        // Every other ticked engine once in the "Not accepted" table, in its words.
        QMap<QString, QString> expected {
            {QStringLiteral("Alpha Search"), QStringLiteral("received and waiting for the key check")},
            {QStringLiteral("Bravo Find"), QStringLiteral("received and waiting for the key check")},
            {QStringLiteral("Sable Links"), QStringLiteral("refused")},
            {QStringLiteral("Crane Pages"), QStringLiteral("rate-limited, try later")},
            {QStringLiteral("Delta Seek"), QStringLiteral("could not be reached")},
            {QStringLiteral("Tundra List"), QStringLiteral("timed out")},
            {QStringLiteral("Vale Search"), QStringLiteral("no public channel, nothing was sent")},
        };
        for (const EngineConfig &e : config.engines) {
            // The added engines have no channel, so each is expected with the same words as Vale
            // Search.
            if (e.wireName.startsWith(QLatin1String("Quiet_")))
                expected.insert(CaptionOf(e.wireName), QStringLiteral("no public channel, nothing was sent"));
        }
        // Captures the caption, the badge's class and the badge's text of a row. The class has to
        // be there for a match but is not compared.
        static const QRegularExpression row(
            QStringLiteral("<tr>\\s*<td>([^<]*)</td>\\s*<td><span class=\"badge (\\w+)\">([^<]*)</span></td>"));
        QMap<QString, QString> listed;
        QRegularExpressionMatchIterator rows = row.globalMatch(report);
        while (rows.hasNext()) {
            const QRegularExpressionMatch match = rows.next();
            // A second row with the same caption would just replace the first in the map, so a
            // repeated engine has to be caught before the insert.
            QVERIFY2(!listed.contains(match.captured(1)), qPrintable(match.captured(1)));
            listed.insert(match.captured(1), match.captured(3));
        }
        // Comparing whole maps finds missing rows as well as extra ones, such as the accepted
        // Raven Dir turning up here too.
        QCOMPARE(listed, expected);
        QVERIFY(!report.contains(QLatin1String("Willow Web")));
        // Raven Dir is accepted, the two IndexNow engines are pending, and 403, 429, the closed
        // port and the silence make 4 not accepted. Vale Search and 31 added engines make 32 not
        // sent: 1 + 2 + 4 + 32 = 39.
        QVERIFY(report.contains(QStringLiteral("39 search engines ticked: 1 accepted, 2 pending, 4 not accepted, "
                                               "32 not sent.")));

        // The key box holds the key the service derived for the site's host.
        const QString key = SiteKey(config.secret, QStringLiteral("www.site.example"),
                                    config.submission.indexNowKeyLength);
        // The key is derived from the host without its port, while the file's address below
        // includes the port. The same key has to appear as file name, as content and within that
        // address.
        QVERIFY(report.contains(QStringLiteral("<code>%1.txt</code>").arg(key)));
        QVERIFY(report.contains(QStringLiteral("<code>%1</code>").arg(key)));
        QVERIFY(report.contains(
            QStringLiteral("<code>http://www.site.example:%1/%2.txt</code>").arg(site.port()).arg(key)));

        // The Pages part: the site has no sitemap, its address went.
        QVERIFY(report.contains(QStringLiteral("<b>0</b>found in the sitemaps")));
        // One address goes out although no sitemap gave any: it is the submitted address itself.
        QVERIFY(report.contains(QStringLiteral("<b>1</b>sent to IndexNow")));
        QVERIFY(report.contains(QStringLiteral("No sitemap was found on the site")));

        // The dated copies of the first report in the history.
        QCOMPARE(DataFiles::HistoryReportStamps(), QStringList {QStringLiteral("20261214-093005")});
        // The copy in the history has to equal the current results file byte for byte. Its name
        // can be written out here just because the clock stands still during the test.
        QCOMPARE(readFile(DataFiles::Path(QStringLiteral("History/Results-20261214-093005.dat"))),
                 readFile(DataFiles::Path(DataFiles::ResultsName())));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestServiceReport)
#include "tst_service_report.moc"
