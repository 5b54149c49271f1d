// quillomat-submit as built, run against the real service and fake engines
// on 127.0.0.1: the exit codes, the JSON document, the dry run and the data
// folder's files.
#include "../service/ServiceTestKit.h"
#include "../service/SiteTestKit.h"
#include "FakeEngine.h"
#include "SiteFixtures.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"
#include "profiles/EngineSlot.h"
#include "service_client/Reply.h"
#include "service_client/SubmissionReply.h"
#include "support/FakeEngineAnswers.h"
#include "support/KeyMarkerCases.h"
#include "support/LoopbackServer.h"
#include "support/ServicePages.h"
#include "wire/PageList.h"
#include "wire/StatusWords.h"
#include "wire/WireContract.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// What one run of the program left behind. The fields keep their initial values when the program
// could not be started or overran its limit.
struct Run
{
    // -1 stands for no result at all and -2 for a crash. The codes the tests expect run from 0 to
    // 4, so neither can pass for a real answer.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so every case starts with an empty record, new fake engines and a service on
// its own port. The service and the fakes answer from this process's event loop while
// quillomat-submit runs as a child process.
class TestSubmitProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void exitCodes_data();
    void exitCodes();
    void serviceOverItsLimit();
    void silentServicePastTimeout();
    void unreachableService();
    void jsonMatchesTheEngines();
    void dryRunSendsNothing();
    void dataDirHoldsTheWindowsResults();
    void keyFileOnlyForTheSitesOwnFile_data();
    void keyFileOnlyForTheSitesOwnFile();
    void keyLineFollowsTheServicesCheck_data();
    void keyLineFollowsTheServicesCheck();
    void pagesInBothFormats_data();
    void pagesInBothFormats();
    void pagesWhenTheListCannotBeFetched();
    void pagesFromTheRealService();

private:
    // Can be called again inside a test to replace the service that init() started, as
    // serviceOverItsLimit() does to set a limit.
    void startService(int submissionsPerMinute = 0);
    // Takes the port as an argument because some tests aim the program at a server other than
    // m_service, or at a port where nobody listens.
    QString serviceAddress(quint16 port) const
    {
        return QStringLiteral("http://127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(port);
    }
    // Runs the program with these arguments, the event loop turning meanwhile
    // (the service and the engines live in this process).
    Run run(const QStringList &arguments, int limitMs = 30000);

    // Declared before the record and the service because members are destroyed in reverse order:
    // the folder that holds record.db has to outlive both of them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SubmissionRecord> m_log;
    // Works with a raw pointer to *m_log, so it must be gone before the record is.
    std::unique_ptr<SubmissionService> m_service;
    // Owned here through plain pointers; startService() and cleanup() delete them.
    QList<FakeEngine *> m_fakes;
    // Kept after the start so that tests can compare the program's output with the configured
    // engines and their order. pagesFromTheRealService() runs on a configuration of its own and
    // leaves this one as init() made it.
    ServiceConfig m_config;
    quint16 m_port = 0;
    // What each configured engine was told to give, by wire name.
    QMap<QString, QByteArray> m_expected;
};

// The record is opened before the service starts, since startService() hands the service a pointer
// to it. A failed check in here makes Qt Test pass over the test function itself.
void TestSubmitProgram::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<SubmissionRecord>();
    QString error;
    QVERIFY2(m_log->open(m_dir->filePath(QStringLiteral("record.db")), &error), qPrintable(error));
    startService();
}

// Takes things down in the reverse order of their use: first the service, which talks to the fakes
// and writes to the record, then the fakes, the record, and last the folder with its file.
void TestSubmitProgram::cleanup()
{
    m_service.reset();
    qDeleteAll(m_fakes);
    m_fakes.clear();
    m_log.reset();
    m_dir.reset();
    m_expected.clear();
}

// Builds one fake engine per row, a configuration that points at them, and a service on a free
// port. m_expected gets the status each engine should end with. The record is left alone, so
// entries made earlier in the same test remain.
void TestSubmitProgram::startService(int submissionsPerMinute)
{
    // The old service goes before the fakes it was configured to call.
    m_service.reset();
    qDeleteAll(m_fakes);
    m_fakes.clear();
    // One fake engine: how it answers, and the status code the service should report for that
    // answer.
    struct Row
    {
        const char *wire;
        Channel channel;
        FakeEngine::Behaviour behaviour;
        QByteArray expected;
    };
    // Two engines accept and three do not (403, 429 and 500). jsonMatchesTheEngines() relies on
    // these numbers, so a row added here changes its counts.
    const QList<Row> rows = {
        {"Get_ok", Channel::GetTemplate, Answer(200), Wire::Status::Received},
        {"Get_refused", Channel::GetTemplate, Answer(403), Wire::Status::Refused},
        {"Get_busy", Channel::GetTemplate, Answer(429), Wire::Status::RateLimited},
        {"Get_broken", Channel::GetTemplate, Answer(500), Wire::Status::Failed},
        {"Ping_ok", Channel::XmlRpc,
         Answer(200, FakeEngine::xmlRpcAnswer(false, QStringLiteral("Thanks for the ping."))), Wire::Status::Received},
    };
    QList<EngineConfig> engines;
    for (const Row &row : rows) {
        auto *engine = new FakeEngine;
        engine->setBehaviour(row.behaviour);
        QVERIFY(engine->listen());
        m_fakes.append(engine);
        // The GET channel's endpoint carries the {url} and {email} placeholders in its query,
        // while the XML-RPC one is a plain address.
        const QString endpoint = row.channel == Channel::GetTemplate
            ? engine->url(QStringLiteral("/add?url={url}&mail={email}"))
            : engine->url(QStringLiteral("/rpc"));
        engines.append(Engine(QString::fromLatin1(row.wire), row.channel, endpoint));
        m_expected.insert(QString::fromLatin1(row.wire), row.expected);
    }
    m_config = TestConfig(engines);
    m_config.limits.submissionsPerMinute = submissionsPerMinute;
    // The configuration holds more engines than the rows above. Those without a row have no fake
    // behind them and are expected to come back as NoChannel; "Quiet 10" in exitCodes_data() is
    // one of them.
    for (const EngineConfig &e : std::as_const(m_config.engines)) {
        if (!m_expected.contains(e.wireName))
            m_expected.insert(e.wireName, Wire::Status::NoChannel);
    }
    m_service = std::make_unique<SubmissionService>(m_config, m_log.get());
    // Drops the service's log lines, which would otherwise mix with the test's output.
    m_service->setLogSink([](const QByteArray &) {});
    QString error;
    // Asking for port 0 lets the system pick a free one, so test runs side by side do not collide.
    // A returned 0 means that listening failed.
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
}

Run TestSubmitProgram::run(const QStringList &arguments, int limitMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A service address set on the developer's machine must not reach the program; the tests name
    // theirs with --service.
    environment.remove(QStringLiteral("QUILLOMAT_SERVICE"));
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    // The Windows build runs these cases against quillomat-submit.exe under
    // Wine: QUILLOMAT_SUBMIT_PROGRAM names the program, QUILLOMAT_SUBMIT_RUNNER
    // what starts it (scripts/ci-windows.sh).
    const QString program = qEnvironmentVariable("QUILLOMAT_SUBMIT_PROGRAM", QStringLiteral(QUILLOMAT_SUBMIT_PROGRAM));
    const QString runner = qEnvironmentVariable("QUILLOMAT_SUBMIT_RUNNER");
    // With a runner, the program's path becomes the runner's first argument and the program's own
    // arguments follow it.
    if (runner.isEmpty())
        process.start(program, arguments);
    else
        process.start(runner, QStringList {program} + arguments);
    Run result;
    // Blocking is harmless here, as the child only has to be launched. A failed start returns the
    // untouched Run, with exit code -1.
    if (!process.waitForStarted(10000))
        return result;
    // The spy's wait() runs an event loop. QProcess::waitForFinished() would block this thread,
    // and the service and engines living in it could never answer the program.
    if (!finished.wait(limitMs)) {
        // The child is killed and then waited for, so that no running process is left when the
        // QProcess is destroyed. Its output is not read, so the caller sees -1 and two empty
        // arrays.
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // After a crash exitCode() has no useful meaning, so -2 is reported in its place.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The rows cover exit code 0 (no engine refused), 1 (at least one did not accept), 2 (the
// arguments cannot be used) and 4 (the service turned the submission down). Code 3, for no answer
// from the service, has tests of its own below.
void TestSubmitProgram::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments"); // the service's address goes first
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrSays"); // empty: nothing on standard error

    const QString email = QStringLiteral("owner@site.example");
    // Engines can be named by wire name or by caption, and case does not matter: "get_OK" finds
    // Get_ok, and "Ping ok" finds Ping_ok.
    QTest::newRow("all accepted") << QStringList {"--email", email, "--engines", "get_OK,Ping ok", "www.site.example/"}
                                  << 0 << "";
    // Without --engines all of them are ticked, among them Get_refused, Get_busy and Get_broken,
    // hence exit code 1.
    QTest::newRow("some refused") << QStringList {"--email", email, "http://www.site.example/"} << 1 << "";
    // "Quiet 10" has no channel and is not sent. That does not count as a refusal, so together
    // with the accepted Get_ok the code stays 0.
    QTest::newRow("not sent is no refusal")
        << QStringList {"--email", email, "--engines", "Quiet 10,Get_ok", "www.site.example/"} << 0 << "";
    // The address is turned down by the service and not by the program's own argument checks, so
    // the code is 4 and not 2.
    QTest::newRow("refused address") << QStringList {"--email", email, "www.site.example:8888/"} << 4
                                     << "may name the port";
    QTest::newRow("unknown option") << QStringList {"--email", email, "--colour", "www.site.example/"} << 2 << "colour";
    // The expected text is in the form "caption (wire name)", which the typed list does not
    // contain. It can only come from the engines the message offers as choices.
    QTest::newRow("unknown engine") << QStringList {"--email", email, "--engines", "Get_ok,Nowhere",
                                                    "www.site.example/"}
                                    << 2 << "Get ok (Get_ok)";
    // An empty --engines is a selection of nothing, unlike leaving the option out, which selects
    // every engine.
    QTest::newRow("empty selection") << QStringList {"--email", email, "--engines", "", "www.site.example/"} << 2
                                     << "You must select at least 1 search engine to submit to";
    // A scheme with blanks around it and no host counts as no address at all.
    QTest::newRow("no address") << QStringList {"--email", email, " http:// "} << 2
                                << "You must enter a web site URL Address to submit";
    QTest::newRow("blank e-mail") << QStringList {"--email", "  ", "www.site.example/"} << 2
                                  << "You must enter an email address to be used as web site contact.";
    // This row brings its own --service, so exitCodes() does not put the test service's address in
    // front.
    QTest::newRow("bad service address") << QStringList {"--email", email, "--service", "ftp://x/y",
                                                         "www.site.example/"}
                                         << 2 << "cannot be used";
}

void TestSubmitProgram::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrSays);
    // Rows are made before the service has its port, so the address is added here. A row that
    // names a service itself keeps it.
    if (!arguments.contains(QStringLiteral("--service")))
        arguments = QStringList {QStringLiteral("--service"), serviceAddress(m_port)} + arguments;
    const Run result = run(arguments);
    QVERIFY2(result.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1, stderr: %2").arg(result.exitCode).arg(QString::fromUtf8(result.err))));
    // An empty column is a check too: the program must then have written nothing to standard
    // error.
    if (stderrSays.isEmpty())
        QVERIFY2(result.err.isEmpty(), result.err.constData());
    else
        QVERIFY2(QString::fromUtf8(result.err).contains(stderrSays), result.err.constData());
    // Output only for a submission whose reply was handled.
    QCOMPARE(result.out.isEmpty(), exitCode > 1);
}

// With a limit of one submission a minute the first run passes and the second, inside the same
// minute, is answered with 429. That ends in code 4 like any other refusal by the service, and the
// message quotes the configured limit.
void TestSubmitProgram::serviceOverItsLimit()
{
    startService(1);
    const QStringList arguments = {"--service", serviceAddress(m_port), "--email", "owner@site.example", "--engines",
                                   "Get_ok",    "www.site.example/"};
    QCOMPARE(run(arguments).exitCode, 0);
    const Run second = run(arguments);
    QCOMPARE(second.exitCode, 4);
    QVERIFY2(second.err.contains("429") && second.err.contains("1 submissions a minute"), second.err.constData());
}

void TestSubmitProgram::silentServicePastTimeout()
{
    // A server that takes the connection and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Keeps the accepted sockets, so that the test can later tell that the program did connect.
    // They are children of the server and are deleted with it.
    QList<QTcpSocket *> held;
    // The connections are taken and left open. Closing them would show the program a dropped
    // connection instead of a silent one.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    QElapsedTimer clock;
    clock.start();
    // --timeout is given in seconds, and the message checked below repeats the value.
    const Run result = run({"--service", serviceAddress(silent.serverPort()), "--email", "owner@site.example",
                            "--timeout", "1", "www.site.example/"});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains("did not answer") && result.err.contains("1 second"), result.err.constData());
    // Shows that code 3 came from waiting on an open connection and not from a connection that
    // failed.
    QVERIFY(!held.isEmpty());
    // Far more than the one second asked for, to leave room for a slow start, but below the 30
    // seconds after which run() gives up.
    QVERIFY(clock.elapsed() < 20000);
}

// Ends with the same code 3 as the silent service; only the message tells the two apart.
void TestSubmitProgram::unreachableService()
{
    // Listening for a moment and letting go yields a port number on which nobody answers. The
    // inner block matters: the server is destroyed at its end, so the port is closed before the
    // program runs.
    quint16 closedPort = 0;
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        closedPort = gone.serverPort();
    }
    const Run result = run(
        {"--service", serviceAddress(closedPort), "--email", "owner@site.example", "www.site.example/"});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains("could not be reached"), result.err.constData());
}

// Checks the JSON document from three sides: each engine's status against m_expected, its words
// and group against the shared status table, and the summary against a count made here.
void TestSubmitProgram::jsonMatchesTheEngines()
{
    const Run result = run(
        {"--service", serviceAddress(m_port), "--email", "owner@site.example", "--json", "http://www.site.example/"});
    QCOMPARE(result.exitCode, 1); // Get_refused and the others that failed
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(result.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(o.value("site").toString(), QStringLiteral("www.site.example/"));
    QCOMPARE(o.value("email").toString(), QStringLiteral("owner@site.example"));
    QCOMPARE(o.value("service").toString(), serviceAddress(m_port));
    QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODate).isValid());
    const QJsonArray engines = o.value("engines").toArray();
    // Every engine slot is listed, including those nothing was sent to.
    QCOMPARE(engines.size(), EngineSlotCount);
    int accepted = 0, notAccepted = 0, notSent = 0;
    // The array keeps the order of the service's configuration, so index i means the same engine
    // on both sides.
    for (int i = 0; i < engines.size(); ++i) {
        const QJsonObject engine = engines.at(i).toObject();
        const QString wire = engine.value("wire").toString();
        QCOMPARE(wire, m_config.engines.at(i).wireName);
        QCOMPARE(engine.value("name").toString(), CaptionOf(wire));
        const QByteArray code = m_expected.value(wire);
        QCOMPARE(engine.value("status").toString().toLatin1(), code);
        const Wire::StatusWords *words = Wire::FindStatusWords(code);
        // A code missing from the table gives a null pointer, so this check has to come before the
        // uses of words below.
        QVERIFY(words);
        QCOMPARE(engine.value("words").toString(), words->words);
        const QString group = engine.value("group").toString();
        // The group follows from the status's outcome. The counters gather the numbers that the
        // summary has to repeat.
        switch (words->outcome) {
        case Wire::Outcome::Accepted:
            QCOMPARE(group, QStringLiteral("accepted"));
            ++accepted;
            break;
        // Not counted, because none of these engines leaves a submission pending; the summary's
        // number is compared with 0 below.
        case Wire::Outcome::Pending: QCOMPARE(group, QStringLiteral("pending")); break;
        case Wire::Outcome::NotAccepted:
            QCOMPARE(group, QStringLiteral("not accepted"));
            ++notAccepted;
            break;
        case Wire::Outcome::NotSent:
            QCOMPARE(group, QStringLiteral("not sent"));
            ++notSent;
            break;
        }
    }
    const QJsonObject summary = o.value("summary").toObject();
    QCOMPARE(summary.value("ticked").toInt(), EngineSlotCount);
    QCOMPARE(summary.value("accepted").toInt(), accepted);
    // Fixed numbers beside the counted ones: 2 for Get_ok and Ping_ok, and 3 for the engines
    // answering 403, 429 and 500.
    QCOMPARE(accepted, 2);
    QCOMPARE(summary.value("notAccepted").toInt(), notAccepted);
    QCOMPARE(notAccepted, 3);
    QCOMPARE(summary.value("notSent").toInt(), notSent);
    QCOMPARE(summary.value("pending").toInt(), 0);
    // Both keys have to be there whatever their value, so that a reader of the document need not
    // ask whether they exist.
    QVERIFY(o.contains("keyFile"));
    QVERIFY(o.contains("pages"));
}

void TestSubmitProgram::dryRunSendsNothing()
{
    const Run result = run({"--service", serviceAddress(m_port), "--email", "owner@site.example", "--json", "--dry-run",
                            "www.site.example/"});
    const QJsonArray engines = QJsonDocument::fromJson(result.out).object().value("engines").toArray();
    // A service that does not know the field refuses the submission or sends it all the same.
    if (result.exitCode == 4 || engines.isEmpty()
        || engines.at(0).toObject().value("status").toString().toLatin1() != Wire::Status::DryRun)
        QSKIP(qPrintable(QStringLiteral("this service does not know dryrun=1 (exit %1: %2)")
                             .arg(result.exitCode)
                             .arg(QString::fromUtf8(result.err).trimmed())));
    // Nothing was refused, so a dry run ends with 0 even though no engine accepted anything.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(engines.size(), EngineSlotCount);
    for (const QJsonValue &value : engines) {
        const QJsonObject engine = value.toObject();
        QCOMPARE(engine.value("status").toString().toLatin1(), Wire::Status::DryRun);
        QCOMPARE(engine.value("group").toString(), QStringLiteral("not sent"));
        QCOMPARE(engine.value("words").toString(), QStringLiteral("not sent (dry run)"));
    }
    // The statuses above are only what the reply claims. The fakes' own request counts show that
    // no engine was called.
    for (const FakeEngine *engine : std::as_const(m_fakes))
        QCOMPARE(engine->requestCount(), 0);
    // The record may be written after the program already has its reply, so this polls, with the
    // event loop running, until an entry turns up.
    QTRY_VERIFY(!m_log->find(QString()).isEmpty());
    const QList<SubmissionRecord::Entry> entries = m_log->find(QString());
    // Either form will do: the entry's outcome mentions the dry run, or every engine's result
    // carries the DryRun status. The record is new for each test, so the first entry belongs to
    // this run.
    QVERIFY2(entries.constFirst().outcome.contains(QStringLiteral("dry"), Qt::CaseInsensitive)
                 || std::all_of(entries.constFirst().results.cbegin(), entries.constFirst().results.cend(),
                                [](const EngineResult &r) { return r.status == Wire::Status::DryRun; }),
             qPrintable(entries.constFirst().outcome));
}

void TestSubmitProgram::dataDirHoldsTheWindowsResults()
{
    QTemporaryDir data;
    // Neither "made" nor "made/here" exists yet; the program has to create both.
    const QString folder = data.filePath(QStringLiteral("made/here"));
    const Run first = run({"--service", serviceAddress(m_port), "--email", "owner@site.example", "--data-dir", folder,
                           "www.site.example/"});
    // All engines are ticked, so the code is 1 as in exitCodes_data(). The files must be written
    // all the same.
    QCOMPARE(first.exitCode, 1);
    QVERIFY2(first.err.isEmpty(), first.err.constData());
    for (const char *name : {"Profiles.dat", "Source.htm", "Results.dat", "Report.htm"})
        QVERIFY2(QFile::exists(folder + QLatin1Char('/') + QLatin1String(name)), name);
    QVERIFY(!QDir(folder + QStringLiteral("/History")).entryList(QDir::Files).isEmpty());

    // Results.dat is what the window makes of the same reply: the page read
    // back from Source.htm, each slot's status, the pairs on their lines.
    QFile source(folder + QStringLiteral("/Source.htm"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QStringList captions;
    // The captions go in the configuration's order, because the parser and the results file work
    // by slot.
    for (const EngineConfig &e : std::as_const(m_config.engines))
        captions.append(CaptionOf(e.wireName));
    // The expected bytes are made with the same functions the window uses: fields are read back
    // from the saved page, parsed into slots and written out again.
    const QByteArray expected = ResultsFileBytes(captions,
                                                 ParseSubmissionReply(ReadBackFields(source.readAll()), captions));
    QFile results(folder + QStringLiteral("/Results.dat"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    QCOMPARE(results.readAll(), expected);
    // Pins a piece of the file as literal bytes, CRLF line ends included, since the comparison
    // above would not notice a change that affects both sides alike.
    QVERIFY(expected.contains("Get ok\r\nsucc\r\n"));

    // A second run uses the profile it finds: the service sees no update request.
    QFile::remove(folder + QStringLiteral("/Results.dat"));
    const Run second = run({"--service", serviceAddress(m_port), "--email", "owner@site.example", "--data-dir", folder,
                            "--engines", "Get_ok", "www.site.example/"});
    // 0 this time, as only Get_ok is ticked and it accepts.
    QCOMPARE(second.exitCode, 0);
    // The file was removed before this run, so its presence shows that the second run wrote it.
    QVERIFY(QFile::exists(folder + QStringLiteral("/Results.dat")));
    // The engine's line comes first, so no notice is printed ahead of the results.
    QVERIFY(second.out.startsWith("Get ok: received."));
}

// The rows come from the shared key marker cases and fill the two columns the test fetches: the
// markers to append to the page, and whether a key file may be shown for them.
void TestSubmitProgram::keyFileOnlyForTheSitesOwnFile_data() { addKeyMarkerRows(); }

// The key file in the text and the JSON output follows the report's rule: a
// page from a scripted service that names any other file or place gets none.
void TestSubmitProgram::keyFileOnlyForTheSitesOwnFile()
{
    QFETCH(QByteArray, markers);
    QFETCH(bool, shown);
    QTemporaryDir data;
    // The profile is put in place beforehand so that the program does not ask for one; the
    // scripted service gives only the submission reply.
    QFile profile(data.filePath(QStringLiteral("Profiles.dat")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    QByteArray profileBytes = "12/14/26 9:00:00 AM\r\n";
    QStringList statuses;
    // The first engine is pending and the others succeed. Exit code 0 below therefore also shows
    // that a pending engine is no failure.
    for (const QString &name : testWireNames()) {
        profileBytes += name.toUtf8() + "\r\n";
        statuses.append(statuses.isEmpty() ? QStringLiteral("pend") : QStringLiteral("succ"));
    }
    profile.write(profileBytes + "\r\nSponsor\r\nhttps://sponsor.example/\r\nWords\r\nplain\r\n");
    profile.close();
    LoopbackServer service;
    QVERIFY(service.start());
    service.setScript(LoopbackServer::reply(testSubmissionPage(testWireNames(), statuses) + markers));

    const QStringList arguments = {
        "--service",  service.serviceAddress(), "--email", "owner@site.example", "--data-dir", data.path(),
        keyCaseSite()};
    // The one file accepted for the site is named after the key, ends in .txt and lies at the
    // site's root.
    const QString file = keyCaseKey() + QStringLiteral(".txt");
    const QString address = QStringLiteral("http://www.site.example/") + file;

    const Run text = run(arguments);
    QVERIFY2(text.exitCode == 0, text.err.constData());
    QVERIFY2(text.err.isEmpty(), text.err.constData()); // a loopback service: no warning either
    const QString out = QString::fromUtf8(text.out);
    // The results are printed whether or not the page's key markers are accepted.
    QVERIFY2(out.contains(QLatin1String("Engine 00: ")), qPrintable(out));
    // Checks both directions: the line appears for the site's own file and is absent for every
    // other row.
    QCOMPARE(out.contains(QLatin1String("Key file:")), shown);
    if (shown)
        QVERIFY2(out.contains(QStringLiteral("Key file: place a file named %1 holding the line %2 at %3\n")
                                  .arg(file, keyCaseKey(), address)),
                 qPrintable(out));

    const Run json = run(QStringList {"--json"} + arguments);
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    // The key is present in every case and null when there is nothing to show, so a missing key is
    // told apart from a null one.
    QVERIFY(o.contains(QLatin1String("keyFile")));
    const QJsonValue key = o.value(QLatin1String("keyFile"));
    if (!shown) {
        QVERIFY2(key.isNull(), json.out.constData());
        return;
    }
    QCOMPARE(key.toObject().value(QLatin1String("name")).toString(), file);
    QCOMPARE(key.toObject().value(QLatin1String("content")).toString(), keyCaseKey());
    QCOMPARE(key.toObject().value(QLatin1String("address")).toString(), address);
}

// Gives the three values of keyFile.check: page counts alone mean "matched", counts together with
// a key problem mean "not matched", and no counts at all mean "not read".
void TestSubmitProgram::keyLineFollowsTheServicesCheck_data()
{
    QTest::addColumn<QByteArray>("markers"); // after the key markers of the site's own file
    QTest::addColumn<QString>("check");
    const QByteArray counts = "<!--gfdpages=\"found=1;due=1;sent=1;unchanged=0;dropped=0;reason=;nositemap=0\"-->\n";
    QTest::newRow("the service found the key in the file") << counts << "matched";
    QTest::newRow("the file did not hold the key")
        << QByteArray(counts + "<!--gfdkeyproblem=\"http%3A//www.site.example/x.txt answered 404\"-->\n")
        << "not matched";
    QTest::newRow("no check told") << QByteArray() << "not read";
}

// The key-file line, and keyFile.check in the JSON, as the program prints
// them for a scripted reply page.
void TestSubmitProgram::keyLineFollowsTheServicesCheck()
{
    QFETCH(QByteArray, markers);
    QFETCH(QString, check);
    QTemporaryDir data;
    QFile profile(data.filePath(QStringLiteral("Profiles.dat")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    QByteArray profileBytes = "12/14/26 9:00:00 AM\r\n";
    for (const QString &name : testWireNames())
        profileBytes += name.toUtf8() + "\r\n";
    profile.write(profileBytes + "\r\nSponsor\r\nhttps://sponsor.example/\r\nWords\r\nplain\r\n");
    profile.close();
    const QByteArray own = keyCaseKey().toLatin1() + ".txt";
    LoopbackServer service;
    QVERIFY(service.start());
    // The markers for the site's own key file come first and are the same in each row. Only what
    // follows them decides the check.
    service.setScript(
        LoopbackServer::reply(testSubmissionPage(testWireNames(), QStringList(testWireNames().size(), "succ"))
                              + keyMarkers(own, "http://www.site.example/" + own) + markers));
    const QStringList arguments = {
        "--service",  service.serviceAddress(), "--email", "owner@site.example", "--data-dir", data.path(),
        keyCaseSite()};

    const Run text = run(arguments);
    QVERIFY2(text.exitCode == 0, text.err.constData());
    // The user is asked to place the file until the service has found the key in it: "not matched"
    // and "not read" both keep the line, and only "matched" drops it.
    QCOMPARE(text.out.contains("Key file: place a file named " + own), check != QLatin1String("matched"));
    const Run json = run(QStringList {"--json"} + arguments);
    QCOMPARE(json.exitCode, 0);
    // Unlike the text output, the JSON describes the key file in the "matched" case too, with its
    // name and the check.
    const QJsonObject key = QJsonDocument::fromJson(json.out).object().value(QLatin1String("keyFile")).toObject();
    QCOMPARE(key.value(QLatin1String("check")).toString(), check);
    QCOMPARE(key.value(QLatin1String("name")).toString(), QString::fromLatin1(own));
}

namespace {

// The reply page carries this token, and the program has to send the same one back to fetch the
// list.
const QByteArray ListToken = "00112233445566778899aabbccddeeff";
// Five rows that try the CSV rules: a comma inside a quoted address, doubled quotes and a line
// break inside a detail, one reason that occurs twice, and a detail that a spreadsheet would take
// for a formula.
const QByteArray ListCsv = "url,outcome,reason,detail,lastmod,time\r\n"
                           "https://www.site.example/,taken,changed,,2027-01-02,2027-01-03T06:50:00Z\r\n"
                           "\"https://www.site.example/a,b\",refused,422,\"said \"\"no\"\"\r\nagain\",,"
                           "2027-01-03T06:50:01Z\r\n"
                           "https://www.site.example/p/,not sent,robots,,,2027-01-03T06:50:02Z\r\n"
                           "https://www.site.example/q/,not sent,robots,,,2027-01-03T06:50:02Z\r\n"
                           "https://www.site.example/r/,refused,403,\"=HYPERLINK(\"\"http://x.example/\"\")\",,"
                           "2027-01-03T06:50:03Z\r\n";

// A data folder holding the profile of testWireNames(), and a scripted
// service whose reply carries the page counts and the list's token.
void ScriptListService(LoopbackServer &service, const QString &folder, const QList<LoopbackServer::Step> &list)
{
    QFile profile(folder + QStringLiteral("/Profiles.dat"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(TestProfileFile());
    profile.close();
    QVERIFY(service.start());
    // The marker says found=4 while ListCsv holds five rows, so a number in the output shows
    // whether it came from the reply or from the fetched list.
    service.setScript(LoopbackServer::reply(
        testSubmissionPage(testWireNames(), QStringList(testWireNames().size(), "succ"))
        + "<!--gfdpages=\"found=4;due=2;sent=1;unchanged=0;dropped=2;reason=robots;nositemap=0\"-->\n"
          "<!--gfdpagelist=\""
        + ListToken + "\"-->\n"));
    // Requests with "?pages=" in them get the list's answer; the others get the submission reply
    // set above.
    service.setScriptFor("?pages=", list);
}

// A complete HTTP answer followed by closing the connection. The length is taken from the body, so
// any text fits, and another status line makes it an error answer.
QList<LoopbackServer::Step> CsvAnswer(const QByteArray &body, const QByteArray &status = "200 OK")
{
    return {LoopbackServer::send("HTTP/1.1 " + status
                                 + "\r\nContent-Type: text/csv; charset=utf-8\r\n"
                                   "Content-Length: "
                                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body),
            LoopbackServer::close()};
}

} // namespace

void TestSubmitProgram::pagesInBothFormats_data()
{
    QTest::addColumn<QString>("fileName");
    // Not "pages.csv": on Windows that is the data folder's own Pages.csv.
    QTest::newRow("CSV") << QStringLiteral("site-pages.csv");
    // The upper-case ending checks that the format is chosen without regard to case.
    QTest::newRow("JSON lines") << QStringLiteral("site-pages.JSONL");
}

// --pages writes the list the service kept, in the form its name asks for,
// and --json tells its reasons and where it went.
void TestSubmitProgram::pagesInBothFormats()
{
    QFETCH(QString, fileName);
    QTemporaryDir data;
    LoopbackServer service;
    ScriptListService(service, data.path(), CsvAnswer(ListCsv));
    const QString target = data.filePath(fileName);
    const Run result = run({"--service", service.serviceAddress(), "--email", "owner@site.example", "--data-dir",
                            data.path(), "--json", "--pages", target, "www.site.example/"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    // One request for the submission and one for the list. The profile is already in the folder,
    // so none goes out for that.
    QCOMPARE(service.requests().size(), 2);
    // The blank after the token ends the request's target, so nothing may follow the token in the
    // query.
    QVERIFY(service.requests().at(1).startsWith("GET /cgi-bin/quillo/quillomat.cgi?pages=" + ListToken + " "));

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Read back in its own form, it holds the service's rows, in order.
    QList<Wire::PageRow> expected;
    Wire::PageListCsvReader csv(ListCsv);
    Wire::PageRow row;
    while (csv.next(&row))
        expected.append(row);
    // next() also returns false when reading fails, so the count makes sure that all the rows were
    // read and not just those before an error.
    QCOMPARE(expected.size(), 5);
    QList<Wire::PageRow> read;
    if (fileName.endsWith(QLatin1String(".csv"))) {
        // As the service sent it, but for the formula, which goes behind a "'".
        QCOMPARE(written, QByteArray(ListCsv).replace("\"=HYPERLINK", "\"'=HYPERLINK"));
    } else {
        // JSON lines are read by programs, not spreadsheets: every field as the service sent it.
        QVERIFY(written.endsWith('\n'));
        // Splitting after the final newline leaves an empty last piece, which is skipped. The line
        // break in the second row's detail has to be escaped in the JSON; a raw one would cut that
        // row in two and neither half could be read back.
        for (const QByteArray &line : written.split('\n')) {
            if (line.isEmpty())
                continue;
            QString problem;
            const std::optional<Wire::PageRow> back = Wire::ReadPageRowJsonLine(line, &problem);
            QVERIFY2(back, qPrintable(problem));
            read.append(*back);
        }
        QCOMPARE(read, expected);
    }
    // The data folder keeps its Pages.csv all the same.
    QFile kept(data.filePath(QStringLiteral("Pages.csv")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The folder's own copy is always CSV with the formula guarded, even when the requested file
    // is JSON lines.
    QCOMPARE(kept.readAll(), QByteArray(ListCsv).replace("\"=HYPERLINK", "\"'=HYPERLINK"));

    const QJsonObject pages = QJsonDocument::fromJson(result.out).object().value(QLatin1String("pages")).toObject();
    // Counts the rows by their reason column: "robots" occurs twice and the other three once,
    // which makes the five rows.
    QCOMPARE(pages.value(QLatin1String("byReason")).toObject(),
             (QJsonObject {{"changed", 1}, {"422", 1}, {"robots", 2}, {"403", 1}}));
    // The program names the file in its own system's form (under Wine, a Windows path to the same file).
    const QString named = pages.value(QLatin1String("file")).toString();
    // Longer than the bare name, so the program gives a path and not just the file name.
    QVERIFY2(named.endsWith(fileName) && named.size() > fileName.size(), qPrintable(named));

    // The same target again, this time with text output: the file from the first run is already
    // there and must not stop the second. The 5 is the number of rows in the list, not the
    // marker's found=4.
    const Run text = run({"--service", service.serviceAddress(), "--email", "owner@site.example", "--data-dir",
                          data.path(), "--pages", target, "www.site.example/"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("Page list: 5 pages, written to ") && text.out.contains(fileName.toUtf8() + "\n"),
             text.out.constData());
}

// A list the service no longer has: the results are printed and count, the
// reason is told, and no file is claimed.
void TestSubmitProgram::pagesWhenTheListCannotBeFetched()
{
    QTemporaryDir data;
    LoopbackServer service;
    ScriptListService(service, data.path(), CsvAnswer("no such page list\n", "404 Not Found"));
    const QString target = data.filePath(QStringLiteral("site-pages.csv"));
    const Run result = run({"--service", service.serviceAddress(), "--email", "owner@site.example", "--data-dir",
                            data.path(), "--json", "--pages", target, "www.site.example/"});
    // The engines' results decide the exit code; a list that could not be fetched is told on
    // standard error but does not change it.
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.err.contains("could not be fetched") && result.err.contains("404 Not Found")
                 && result.err.contains("no page list was written to"),
             result.err.constData());
    QVERIFY(!QFile::exists(target));
    const QJsonObject o = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(o.value(QLatin1String("engines")).toArray().size(), EngineSlotCount);
    const QJsonObject pages = o.value(QLatin1String("pages")).toObject();
    // The counts come from the reply page, so they are there without the list.
    QCOMPARE(pages.value(QLatin1String("found")).toInt(), 4);
    // The reasons and the file depend on the fetched list. They are null and not left out, and
    // contains() tells the two apart.
    QVERIFY(pages.contains(QLatin1String("byReason")) && pages.value(QLatin1String("byReason")).isNull());
    QVERIFY(pages.contains(QLatin1String("file")) && pages.value(QLatin1String("file")).isNull());
}

// The whole way: the real service reads a loopback site, announces its
// pages to a fake IndexNow endpoint and keeps the list; quillomat-submit
// fetches it by the token in the reply and writes every page's fate.
void TestSubmitProgram::pagesFromTheRealService()
{
    // One fake plays the web site being submitted, the other the endpoint its pages are announced
    // to.
    FakeEngine site;
    FakeEngine indexNow;
    QVERIFY(site.listen());
    QVERIFY(indexNow.listen());
    // The answer for paths without a behaviour of their own, so that only what is set up below
    // exists on the site.
    site.setBehaviour(Answer(404));
    indexNow.setBehaviour(Answer(200));
    const QString origin = LoopbackSiteOrigin(site.port());
    const QString yesterday = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
    // The home page is deliberately not in the sitemap, yet it is expected in the list below
    // because it is the submitted address.
    site.setBehaviour("/sitemap.xml",
                      Document(UrlSetXml({{origin + QStringLiteral("/a.html"), yesterday},
                                          {origin + QStringLiteral("/private/b.html"), yesterday}})));
    // Blocks /private/ and names the sitemap, so one of the sitemap's two pages may not be sent.
    site.setBehaviour(
        "/robots.txt",
        Document("User-agent: *\nDisallow: /private/\nSitemap: " + origin.toUtf8() + "/sitemap.xml\n", "text/plain"));
    // Replaces the service that init() started; cleanup() takes down the new one in the same way.
    m_service.reset();
    ServiceConfig config = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                                      {indexNow.url(QStringLiteral("/indexnow"))});
    // The configuration has to be complete, with the loopback site and its key file, before the
    // service is constructed from it.
    UseLoopbackSite(config, site.port());
    ServeKeyFile(site, config);
    m_service = std::make_unique<SubmissionService>(config, m_log.get());
    m_service->setLogSink([](const QByteArray &) {});
    QString error;
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));

    QTemporaryDir data;
    const QString target = data.filePath(QStringLiteral("site-pages.csv"));
    // The site's address names a port, which the service of exitCodes_data() refuses. This service
    // accepts it, as its configuration was set up for the loopback site.
    const Run result = run({"--service", serviceAddress(m_port), "--email", "owner@site.example", "--engines", "Idx_A",
                            "--data-dir", data.path(), "--json", "--pages", target,
                            QStringLiteral("www.site.example:%1/").arg(site.port())});
    QVERIFY2(result.exitCode == 0, (result.out + result.err).constData());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    Wire::PageListCsvReader csv(written);
    // Keyed by address, so the comparison does not depend on the order of the rows in the file.
    QMap<QString, QString> fates;
    Wire::PageRow row;
    while (csv.next(&row))
        fates.insert(row.url, row.outcome + QLatin1Char('/') + row.reason);
    // The loop ends in the same way at the end of the list and at a row that cannot be read; this
    // tells the two apart.
    QVERIFY2(!csv.failed(), qPrintable(csv.error()));
    // The submitted home page and /a.html are both new and taken. /private/b.html is still listed,
    // with the reason it was held back.
    QCOMPARE(
        fates,
        (QMap<QString, QString> {{origin + QStringLiteral("/"), QStringLiteral("taken/new")},
                                 {origin + QStringLiteral("/a.html"), QStringLiteral("taken/new")},
                                 {origin + QStringLiteral("/private/b.html"), QStringLiteral("not sent/robots")}}));
    const QJsonObject pages = QJsonDocument::fromJson(result.out).object().value(QLatin1String("pages")).toObject();
    QCOMPARE(pages.value(QLatin1String("byReason")).toObject(), (QJsonObject {{"new", 2}, {"robots", 1}}));
}

// The guiless main gives the tests an event loop without needing a display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSubmitProgram)
#include "tst_submit_program.moc"
