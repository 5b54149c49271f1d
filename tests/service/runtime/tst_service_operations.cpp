// The service as an operator runs it: the client address behind trusted
// proxies, the retention of personal data, the log line per submission, the
// configuration check of the program, and where its state and secret come from.
#include "ClientAddress.h"
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceRuntime.h"
#include "ServiceTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Parses each text with ParseAddressRange, in order. A text that does not parse ends the whole
// test program through qFatal, so a typing mistake in a test cannot pass as an empty or shorter
// list of trusted proxies.
QList<AddressRange> Ranges(const QStringList &texts)
{
    QList<AddressRange> ranges;
    for (const QString &text : texts) {
        AddressRange range;
        if (!ParseAddressRange(text, &range))
            qFatal("bad range in a test: %s", qPrintable(text));
        ranges.append(range);
    }
    return ranges;
}

// The request text with extra header lines after the request line.
QByteArray WithHeaders(const QByteArray &request, const QByteArray &headers)
{
    // The request line must end in CRLF. The + 2 steps over that pair, so the new lines land
    // before the request's own headers, and each header passed in has to bring its own CRLF.
    const qsizetype end = request.indexOf("\r\n") + 2;
    return request.left(end) + headers + request.mid(end);
}

// Stands in for the process environment, so tests need not change the real one. The lambda holds
// its own copy of the hash and may outlive the caller's temporary. A name that is not in the hash
// gives an empty value, the same as a variable set to nothing.
EnvironmentLookup Environment(const QHash<QByteArray, QByteArray> &values)
{
    return [values](const char *name) { return values.value(QByteArray(name)); };
}

// True only when the file opened and took every byte. An existing file is replaced. The QFile
// closes as the function returns, which flushes it, so a program started afterwards reads the
// complete text.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A forty-engine configuration with the record in dir and the lines given.
QString WriteSocketTestConfig(const QTemporaryDir &dir, const QByteArray &lines)
{
    // The caller's lines come right after the database line and before the engines, and each must
    // end in a newline of its own. The database lies inside dir and goes away with it.
    QByteArray text = "sponsor-title = Test\nsponsor-link = https://sponsor.example/\nsponsor-message = Test\n"
                      "sponsor-adtype = banner\ndatabase = "
        + dir.filePath(QStringLiteral("record.db")).toUtf8() + "\n" + lines;
    // The names run from Engine_00 to Engine_39, the number padded to two digits. With the channel
    // none these engines need no address to send to.
    for (int i = 0; i < 40; ++i)
        text += "engine = Engine_" + QByteArray::number(i).rightJustified(2, '0') + " none\n";
    const QString path = dir.filePath(QStringLiteral("service.conf"));
    // An empty path reports that the file could not be written; callers check for it before
    // starting the program.
    return WriteFile(path, text) ? path : QString();
}

// What the service wrote to standard error until it said where it listens.
QByteArray WaitForListening(QProcess &process)
{
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    // Three things end the wait: the phrase itself, 15 seconds, or the end of the process. The
    // last keeps a service that refuses its configuration from costing the full time. The log is
    // returned in each case, so a failing test can print what the service said.
    while (!log.contains("listening on") && clock.elapsed() < 15000 && process.state() == QProcess::Running) {
        // The wait follows the current read channel, by default standard output, so text on
        // standard error does not cut it short. Slices of 100 ms keep the delay small and let the
        // loop look at the clock and the process state again.
        process.waitForReadyRead(100);
        log += process.readAllStandardError();
    }
    return log;
}

// The status of the update page asked for over the Unix socket at path.
int UpdatePageStatusOver(const QString &path)
{
    QLocalSocket client;
    QByteArray reply;
    // Collects the reply piece by piece while the waits below run, since it may arrive in several
    // parts.
    QObject::connect(&client, &QLocalSocket::readyRead, &client, [&] { reply += client.readAll(); });
    client.connectToServer(path);
    // 0 is no HTTP status, so a failed connection cannot be mistaken for an answer from the
    // service.
    if (!client.waitForConnected(5000))
        return 0;
    // Connection: close asks the server to hang up after the reply. The loop below relies on that:
    // it takes the disconnect as the end of the reply and does not read Content-Length.
    client.write("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QElapsedTimer clock;
    clock.start();
    while (client.state() != QLocalSocket::UnconnectedState && clock.elapsed() < 5000)
        client.waitForReadyRead(100);
    reply += client.readAll();
    return StatusCodeOf(reply);
}

} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot once for each row
// of its namesake ending in _data. The class has no fields: each test builds its own folder,
// record, service or process, so tests can be run singly or moved.
class TestServiceOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clientAddress_data();
    void clientAddress();
    void trustedProxySetting();
    void networkLimitSettings_data();
    void networkLimitSettings();
    void forwardedForCountsOnlyFromTrustedProxies();
    void retentionBlanksOldPersonalData();
    void retentionSetting();
    void logLineNamesHostCountsAndTime();
    void serviceWritesOneLogLinePerSubmission();
    void submissionsEndingTogetherAreEachRecorded();
    void submissionEndingAsTheServiceStopsIsRecorded();
    void listenOnUnixSocket_data();
    void listenOnUnixSocket();
    void listenOnSocketHandedOver();
    void socketsFromServiceManager_data();
    void socketsFromServiceManager();
    void socketGroupIsTheServicesOwn();
    void checkConfigListsErrorsAndExits2();
    void versionOption();
    void stateFolder_data();
    void stateFolder();
    void credentialSecret();
};

// The rows together fix one rule: start from the peer and read the forwarded list from the right,
// going one entry further left only while the address in hand is a trusted proxy. An entry that
// cannot be read ends the walk at the last good address.
void TestServiceOperations::clientAddress_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QString>("client");

    const QStringList local {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    QTest::newRow("no proxy configured: header ignored")
        << "203.0.113.9" << QByteArray("198.51.100.7") << QStringList {} << "203.0.113.9";
    QTest::newRow("untrusted peer: header ignored")
        << "203.0.113.9" << QByteArray("198.51.100.7") << local << "203.0.113.9";
    QTest::newRow("trusted peer without header") << "127.0.0.1" << QByteArray() << local << "127.0.0.1";
    QTest::newRow("trusted peer: forwarded address")
        << "127.0.0.1" << QByteArray("198.51.100.7") << local << "198.51.100.7";
    QTest::newRow("mapped IPv4 peer counts as IPv4")
        << "::ffff:127.0.0.1" << QByteArray("198.51.100.7") << local << "198.51.100.7";
    QTest::newRow("forged entries left of the real client")
        << "127.0.0.1" << QByteArray("1.2.3.4, 198.51.100.7") << local << "198.51.100.7";
    QTest::newRow("chain of trusted proxies")
        << "127.0.0.1" << QByteArray("198.51.100.7, 10.1.2.3")
        << QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.0/8")} << "198.51.100.7";
    QTest::newRow("client claims to be a proxy address")
        << "127.0.0.1" << QByteArray("10.9.9.9")
        << QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.0/8")} << "10.9.9.9";
    QTest::newRow("garbage stops at the proxy") << "127.0.0.1" << QByteArray("not-an-address") << local << "127.0.0.1";
    QTest::newRow("garbage left of the client is never read")
        << "127.0.0.1" << QByteArray("<script>, 198.51.100.7") << local << "198.51.100.7";
    QTest::newRow("empty entry stops at the proxy")
        << "127.0.0.1" << QByteArray("198.51.100.7, ") << local << "127.0.0.1";
    QTest::newRow("IPv6 client in brackets with port")
        << "::1" << QByteArray("[2001:db8::5]:4711") << local << "2001:db8::5";
    QTest::newRow("IPv4 client with port") << "::1" << QByteArray("198.51.100.7:4711") << local << "198.51.100.7";
    // An address with a zone such as %eth0 has meaning only on the machine that wrote it. It is
    // treated like unreadable text, and the peer remains the client.
    QTest::newRow("scoped address refused") << "::1" << QByteArray("fe80::1%eth0") << local << "::1";
}

void TestServiceOperations::clientAddress()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QStringList, trusted);
    QFETCH(QString, client);
    // Both sides are compared as QHostAddress values and not as text, so two spellings of the same
    // IPv6 address would be equal.
    QCOMPARE(ClientAddress(QHostAddress(peer), forwardedFor, Ranges(trusted)), QHostAddress(client));
}

void TestServiceOperations::trustedProxySetting()
{
    // One line with two entries and a second line with one show that the setting may repeat and
    // that the lines add up: 2 + 1 gives the three ranges expected below.
    QByteArray text = "trusted-proxy = 127.0.0.1, ::1\ntrusted-proxy = 10.0.0.0/8\n";
    for (int i = 0; i < EngineCount; ++i)
        text += "engine = E" + QByteArray::number(i) + " none\n";
    const ConfigResult good = ParseServiceConfig(text, {});
    QVERIFY2(good.ok, qPrintable(good.errors.join(QLatin1Char('\n'))));
    QCOMPARE(good.config.http.trustedProxies.size(), 3);
    // Trust in peers on the Unix socket stays off unless the word unix is given; addresses alone,
    // even loopback ones, do not turn it on.
    QVERIFY(!good.config.http.trustUnixPeers);
    QVERIFY(InRanges(QHostAddress(QStringLiteral("10.200.0.1")), good.config.http.trustedProxies));
    QVERIFY(InRanges(QHostAddress(QStringLiteral("::1")), good.config.http.trustedProxies));
    QVERIFY(!InRanges(QHostAddress(QStringLiteral("11.0.0.1")), good.config.http.trustedProxies));

    // The text so far has 2 proxy lines and EngineCount engine lines. With 40 engines the appended
    // lines are therefore 43 and 44, and the numbers expected below move if a line is added to the
    // text or EngineCount changes.
    const ConfigResult bad = ParseServiceConfig(text + "trusted-proxy = 10.0.0.0/33 proxy.example\ntrusted-proxy =\n",
                                                {});
    QVERIFY(!bad.ok);
    QCOMPARE(bad.errors.size(), 3);
    QVERIFY(bad.errors.at(0).startsWith(QStringLiteral("line 43: trusted-proxy \"10.0.0.0/33\"")));
    QVERIFY(bad.errors.at(1).startsWith(QStringLiteral("line 43: trusted-proxy \"proxy.example\"")));
    QVERIFY(bad.errors.at(2).startsWith(QStringLiteral("line 44: ")));

    // "unix" names the peers on the Unix socket, beside addresses or alone.
    const ConfigResult withUnix = ParseServiceConfig(text + "trusted-proxy = unix, 192.0.2.1\n", {});
    QVERIFY2(withUnix.ok, qPrintable(withUnix.errors.join(QLatin1Char('\n'))));
    QVERIFY(withUnix.config.http.trustUnixPeers);
    QCOMPARE(withUnix.config.http.trustedProxies.size(), 4);
    // Only the bare word unix is accepted here. The unix:PATH form belongs to --listen and is
    // refused as a proxy.
    QVERIFY(!ParseServiceConfig(text + "trusted-proxy = unix:/run/x.sock\n", {}).ok);
}

// The caps of an IPv6 /48 follow the per-client ones (four times) unless set.
void TestServiceOperations::networkLimitSettings_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("submissions"); // -1: refused
    QTest::addColumn<int>("connections");

    // At four times the per-client caps, 40 and 64 correspond to defaults of 10 submissions a
    // minute and 16 connections for one client.
    QTest::newRow("defaults") << QByteArray() << 40 << 64;
    // 4 * 3 = 12 submissions and 4 * 5 = 20 connections: neither per-48 key is given, so both caps
    // are derived.
    QTest::newRow("follow the per-client limits")
        << QByteArray("submissions-per-minute = 3\nmax-connections-per-client = 5\n") << 12 << 20;
    // For submissions 0 means no limit, and four times 0 keeps that meaning. The connection cap
    // does not depend on this key and stays at 64.
    QTest::newRow("no client limit, none per /48") << QByteArray("submissions-per-minute = 0\n") << 0 << 64;
    QTest::newRow("set") << QByteArray("submissions-per-minute-per-48 = 7\nmax-connections-per-48 = 9\n") << 7 << 9;
    QTest::newRow("zero submissions: no /48 limit") << QByteArray("submissions-per-minute-per-48 = 0\n") << 0 << 64;
    // Zero is refused for connections, while the row above accepts it for submissions. Both
    // columns hold -1 in a refused row, but the test looks only at the submissions column to
    // decide.
    QTest::newRow("zero connections") << QByteArray("max-connections-per-48 = 0\n") << -1 << -1;
    QTest::newRow("not a number") << QByteArray("submissions-per-minute-per-48 = many\n") << -1 << -1;
}

void TestServiceOperations::networkLimitSettings()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, submissions);
    QFETCH(int, connections);
    QByteArray text;
    for (int i = 0; i < EngineCount; ++i)
        text += "engine = E" + QByteArray::number(i) + " none\n";
    const ConfigResult result = ParseServiceConfig(text + lines, {});
    // A negative expectation marks a row that must be refused. The fragment looked for is the part
    // that the messages for both per-48 keys share, so one check serves the two rows.
    if (submissions < 0) {
        QVERIFY(!result.ok);
        QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(QStringLiteral("-per-48 must be a whole number")),
                 qPrintable(result.errors.join(QLatin1Char('\n'))));
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    // The caps are read through the accessors, which give the value in force whether it was set or
    // follows from the per-client cap.
    QCOMPARE(result.config.limits.networkSubmissionsPerMinute(), submissions);
    QCOMPARE(result.config.http.networkConnections(), connections);
}

void TestServiceOperations::forwardedForCountsOnlyFromTrustedProxies()
{
    for (const bool trusted : {true, false}) {
        FakeEngine engine;
        QVERIFY(engine.listen());
        ServiceConfig config = TestConfig(
            {Engine(QStringLiteral("Counted"), Channel::GetTemplate, engine.url(QStringLiteral("/a?u={url}")))});
        // With one submission a minute, a second one from the same client is answered 429. The
        // status code thus shows which requests the service took to be from the same client.
        config.limits.submissionsPerMinute = 1;
        if (trusted)
            config.http.trustedProxies = Ranges({QStringLiteral("127.0.0.1")});
        // The order of these declarations matters: locals are destroyed in reverse, so the service
        // goes before the record it points to, and the record goes before its folder is removed.
        QTemporaryDir dir;
        SubmissionRecord log;
        QString error;
        QVERIFY2(log.open(dir.filePath(QStringLiteral("record.db")), &error), qPrintable(error));
        SubmissionService service(config, &log);
        service.setLogSink([](const QByteArray &) {});
        // Port 0 asks the system for any free port, so tests do not collide. The port really taken
        // is returned, and 0 as the result means that listening failed.
        const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);
        QVERIFY2(port != 0, qPrintable(error));
        const QByteArray request = ClientSubmissionRequest(port, config, {QStringLiteral("Counted")});

        // Two clients behind the proxy, then the first again within the minute.
        const int first = StatusCodeOf(Exchange(port, WithHeaders(request, "X-Forwarded-For: 198.51.100.7\r\n")));
        const int second = StatusCodeOf(Exchange(port, WithHeaders(request, "X-Forwarded-For: 198.51.100.8\r\n")));
        const int again = StatusCodeOf(
            Exchange(port, WithHeaders(request, "X-Forwarded-For: 203.0.113.1\r\nX-Forwarded-For: 198.51.100.7\r\n")));
        QCOMPARE(first, 200);
        QCOMPARE(again, 429);
        // All three submissions are recorded, the refused ones too: one refusal in the trusted
        // round, two in the other. The check is repeated for a while because a row may appear only
        // after its reply was sent.
        QTRY_COMPARE(log.find(QString()).size(), 3);
        const QList<SubmissionRecord::Entry> entries = log.find(QString());
        // The second client is in the middle of the list and the first at both ends, so these
        // checks hold whether the entries come oldest or newest first.
        if (trusted) {
            QCOMPARE(second, 200);
            QCOMPARE(entries.at(2).client, QStringLiteral("198.51.100.7"));
            QCOMPARE(entries.at(1).client, QStringLiteral("198.51.100.8"));
            QCOMPARE(entries.at(0).client, QStringLiteral("198.51.100.7"));
        } else {
            // From a peer that is no trusted proxy the header counts for nothing.
            QCOMPARE(second, 429);
            for (const SubmissionRecord::Entry &entry : entries)
                QCOMPARE(entry.client, QStringLiteral("127.0.0.1"));
        }
    }
}

void TestServiceOperations::retentionBlanksOldPersonalData()
{
    QTemporaryDir dir;
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(dir.filePath(QStringLiteral("record.db")), &error), qPrintable(error));
    // A fixed moment in UTC instead of the clock keeps the day arithmetic below the same on each
    // run and free of daylight saving shifts.
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    EngineResult result {
        QStringLiteral("Alpha"), Channel::None, EngineStatus::NoChannel, 0, QStringLiteral("no channel"), {}};
    // The two rows at 90 days surround the limit by a millisecond on each side: 90 days and 1 ms
    // old must be blanked, 1 ms short of 90 days must stay. A cutoff rounded to whole days or
    // seconds would fail one of them.
    const struct
    {
        int ageDays;
        int ageMs;
        const char *site;
    } rows[] = {{400, 0, "http://old.example/"},
                {90, 1, "http://edge.example/"},
                {90, -1, "http://young.example/"},
                {1, 0, "http://new.example/"}};
    for (const auto &row : rows) {
        // The age is subtracted, so a negative ageMs moves the time forward: -1 makes the row 1 ms
        // younger than 90 days.
        const QDateTime time = now.addDays(-row.ageDays).addMSecs(-row.ageMs);
        QVERIFY(log.record({time,
                            QStringLiteral("198.51.100.7"),
                            QString::fromLatin1(row.site),
                            QStringLiteral("owner@site.example"),
                            QStringLiteral("submitted"),
                            1000,
                            {result}},
                           &error));
    }

    const QDateTime cutoff = RetentionCutoff(now, 90);
    // 90 days before 14 December: 14 lead to 30 November, 30 more to 31 October, 31 more to 30
    // September, and the last 15 to 15 September, at the same time of day.
    QCOMPARE(cutoff, QDateTime(QDate(2026, 9, 15), QTime(12, 0), Qt::UTC));
    // The result is the number of rows blanked: the one of 400 days and the one 1 ms past the
    // limit.
    QCOMPARE(log.forgetPersonalData(cutoff, &error), 2);
    const QList<SubmissionRecord::Entry> entries = log.find(QString());
    QCOMPARE(entries.size(), 4);
    for (const SubmissionRecord::Entry &entry : entries) {
        // The rows are told apart by their site, which the blanking leaves in place. Comparing
        // isEmpty() with old checks both directions at once: old rows have lost email and client,
        // young rows have kept them.
        const bool old = entry.site == QLatin1String("http://old.example/")
            || entry.site == QLatin1String("http://edge.example/");
        QCOMPARE(entry.email.isEmpty(), old);
        QCOMPARE(entry.client.isEmpty(), old);
        // What the engines said stays for the statistics.
        QCOMPARE(entry.results.size(), 1);
        QCOMPARE(entry.results.constFirst().status, EngineStatus::NoChannel);
        QCOMPARE(entry.outcome, QStringLiteral("submitted"));
    }
    // The daily run finds nothing more to do until time moves on.
    QCOMPARE(log.forgetPersonalData(cutoff, &error), 0);
    // Ninety days later the cutoff is the original now. The two remaining rows, from a day and
    // from just under 90 days before it, are now older and are blanked; the two done earlier are
    // not counted again.
    QCOMPARE(log.forgetPersonalData(RetentionCutoff(now.addDays(90), 90), &error), 2);

    // A record that was never opened gives -1 and an error text, so the caller can tell a failure
    // from 0, which means there was nothing to blank.
    SubmissionRecord closed;
    QCOMPARE(closed.forgetPersonalData(cutoff, &error), -1);
    QVERIFY(!error.isEmpty());
}

void TestServiceOperations::retentionSetting()
{
    QByteArray engines;
    for (int i = 0; i < EngineCount; ++i)
        engines += "engine = E" + QByteArray::number(i) + " none\n";
    // The engine lines alone make a valid configuration, so this reads the default of 90 days. The
    // next two show that a given value replaces it and that 0 is accepted.
    QCOMPARE(ParseServiceConfig(engines, {}).config.record.retentionDays, 90);
    QCOMPARE(ParseServiceConfig(engines + "retention-days = 30\n", {}).config.record.retentionDays, 30);
    QCOMPARE(ParseServiceConfig(engines + "retention-days = 0\n", {}).config.record.retentionDays, 0);
    // One value below the range, one that is no number and one above the range. Each must be
    // refused with an error that names the key, not cut to the nearest allowed value.
    for (const QByteArray &bad : {QByteArray("-1"), QByteArray("ninety"), QByteArray("36501")}) {
        const ConfigResult result = ParseServiceConfig(engines + "retention-days = " + bad + "\n", {});
        QVERIFY(!result.ok);
        QVERIFY(result.errors.constFirst().contains(QStringLiteral("retention-days")));
    }
}

void TestServiceOperations::logLineNamesHostCountsAndTime()
{
    // The timed-out engine comes first on purpose: the line must list its counts in a fixed order,
    // succ before tout before none, and not in the order in which the statuses appear.
    const QList<EngineResult> results = {
        {QStringLiteral("A"), Channel::GetTemplate, EngineStatus::TimedOut, 0, {}, {}},
        {QStringLiteral("B"), Channel::GetTemplate, EngineStatus::Received, 200, {}, {}},
        {QStringLiteral("C"), Channel::None, EngineStatus::NoChannel, 0, {}, {}},
        {QStringLiteral("D"), Channel::GetTemplate, EngineStatus::Received, 200, {}, {}},
    };
    const QDateTime time(QDate(2026, 12, 14), QTime(18, 40, 0, 123), Qt::UTC);
    QCOMPARE(SubmissionLogLine(time, QStringLiteral("www.site.example"), results, 1234),
             QByteArray(
                 "2026-12-14T18:40:00.123Z submission host=www.site.example engines=4 succ=2 tout=1 none=1 ms=1234\n"));
    // An empty host is written as a dash, so the field never has an empty value. A status that no
    // engine had is left out instead of shown as 0, whereas engines and ms are written even at 0.
    QCOMPARE(SubmissionLogLine(time, QString(), {}, 0),
             QByteArray("2026-12-14T18:40:00.123Z submission host=- engines=0 ms=0\n"));
    // With IndexNow engines: the site's page counts.
    SitePageCounts pages;
    // This flag marks the counts as present. The calls above pass no page counts, and their lines
    // have no found to dropped fields.
    pages.known = true;
    pages.found = 120;
    pages.due = 5;
    pages.sent = 4;
    pages.unchanged = 115;
    pages.dropped = 2;
    // mid(1, 1) picks engine B alone, which was received, hence engines=1 succ=1. The page counts
    // stand between the status counts and the time.
    QCOMPARE(SubmissionLogLine(time, QStringLiteral("www.site.example"), results.mid(1, 1), 99, pages),
             QByteArray("2026-12-14T18:40:00.123Z submission host=www.site.example engines=1 succ=1 found=120 due=5 "
                        "sent=4 unchanged=115 dropped=2 ms=99\n"));
}

void TestServiceOperations::serviceWritesOneLogLinePerSubmission()
{
    FakeEngine engine;
    QVERIFY(engine.listen());
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Taker"), Channel::GetTemplate, engine.url(QStringLiteral("/a?u={url}&e={email}"))),
         Engine(QStringLiteral("Crawler"), Channel::None)});
    // A recognisable secret, set only so that the checks at the end can look for it in the log
    // line.
    config.secret = "secret-that-must-never-show-123";
    // The service runs without a record here; its log line must not depend on one.
    SubmissionService service(config, nullptr);
    QList<QByteArray> lines;
    service.setLogSink([&lines](const QByteArray &line) { lines.append(line); });
    QString error;
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(port != 0, qPrintable(error));

    const QByteArray reply = Exchange(port,
                                      ClientSubmissionRequest(port, config,
                                                              {QStringLiteral("Taker"), QStringLiteral("Crawler")},
                                                              QStringLiteral("private.person@mail.example"),
                                                              QStringLiteral("www.site.example/page")));
    QCOMPARE(StatusCodeOf(reply), 200);
    // The line may be written a little after the reply has reached the client, so the count is
    // polled and not read once.
    QTRY_COMPARE(lines.size(), 1);
    const QByteArray line = lines.constFirst();
    // The pattern is anchored at both ends, so an extra field, a second line or the path of the
    // submitted page would fail. Only the time stamp and the duration are left open; the host
    // stands without its /page.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z submission host=www\\.site\\.example "
                       "engines=2 succ=1 none=1 ms=\\d+\\n$"));
    QVERIFY2(form.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY(!line.contains("private.person"));
    QVERIFY(!line.contains("secret-that"));
    QVERIFY(!line.contains("127.0.0.1"));

    // A refused submission ran no engine and writes no submission line.
    QCOMPARE(
        StatusCodeOf(Get(
            port, "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=a@b.example&url=http://127.0.0.1/&Taker=1")),
        400);
    QCOMPARE(lines.size(), 1);
}

// Submissions that end close together are written to the record together;
// each keeps its own site, client and engines, and each is announced.
void TestServiceOperations::submissionsEndingTogetherAreEachRecorded()
{
    FakeEngine engine;
    QVERIFY(engine.listen());
    FakeEngine::Behaviour slow;
    // The pause at the engine lets all 12 submissions get under way before the first of them ends,
    // so that they end close together.
    slow.delayMs = 200;
    engine.setBehaviour(slow);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Taker"), Channel::GetTemplate, engine.url(QStringLiteral("/a?u={url}"))),
         Engine(QStringLiteral("Crawler"), Channel::None)});
    // All the engine calls go to the one fake engine and so to one host. The limit has to be at
    // least the 12 submissions; with a lower one the calls would queue and the submissions would
    // end spread out in time.
    config.outbound.maxConnectionsPerHost = 20;
    QTemporaryDir dir;
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(dir.filePath(QStringLiteral("record.db")), &error), qPrintable(error));
    SubmissionService service(config, &log);
    service.setLogSink([](const QByteArray &) {});
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(port != 0, qPrintable(error));
    // The spy is connected before the first request is sent, so no announcement can be missed.
    QSignalSpy recorded(&service, &SubmissionService::submissionRecorded);

    constexpr int Count = 12;
    // The vector keeps the sockets alive and connected until the record has been checked; a socket
    // local to the loop would hang up at the end of its turn.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < Count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(ClientSubmissionRequest(port, config, {QStringLiteral("Taker"), QStringLiteral("Crawler")},
                                              QStringLiteral("owner@site.example"),
                                              QStringLiteral("www.site%1.example/").arg(i)));
        clients.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), Count, 10000);
    const QList<SubmissionRecord::Entry> entries = log.find(QString(), 100);
    QCOMPARE(entries.size(), Count);
    QStringList sites;
    for (const SubmissionRecord::Entry &entry : entries) {
        sites.append(entry.site);
        QCOMPARE(entry.client, QStringLiteral("127.0.0.1"));
        QCOMPARE(entry.outcome, QStringLiteral("submitted"));
        QCOMPARE(entry.results.size(), 2);
        // The results of a submission keep the order of the configured engines, Taker before
        // Crawler, although the one without a channel has no answer to wait for.
        QCOMPARE(entry.results.at(0).wireName, QStringLiteral("Taker"));
        QCOMPARE(entry.results.at(0).status, EngineStatus::Received);
        QCOMPARE(entry.results.at(1).status, EngineStatus::NoChannel);
    }
    // The submissions may end in any order, so both lists are sorted before they are compared. The
    // order is that of text, with site10 before site2, which is harmless as both sides use it.
    sites.sort();
    QStringList expected;
    for (int i = 0; i < Count; ++i)
        expected.append(QStringLiteral("http://www.site%1.example/").arg(i));
    expected.sort();
    QCOMPARE(sites, expected);
}

// A stop signal lets the running submission finish; the program quits as it
// ends, in the same turn of the event loop, and its record is still written.
void TestServiceOperations::submissionEndingAsTheServiceStopsIsRecorded()
{
    FakeEngine engine;
    QVERIFY(engine.listen());
    FakeEngine::Behaviour slow;
    // Leaves time to send the stop signal while the engine still holds its answer. With an
    // immediate answer the submission could be over before the stop, and the test would show
    // nothing.
    slow.delayMs = 800;
    engine.setBehaviour(slow);
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("record.db"));
    QByteArray text = "sponsor-title = Test\nsponsor-link = https://sponsor.example/\nsponsor-message = Test\n"
                      "sponsor-adtype = banner\nmax-timeout-ms = 5000\ndatabase = "
        + database.toUtf8() + "\n";
    for (int i = 0; i < 40; ++i) {
        text += "engine = Engine_" + QByteArray::number(i).rightJustified(2, '0') + " get "
            + engine.url(QStringLiteral("/add?url={url}")).toUtf8() + "\n";
    }
    const QString configPath = dir.filePath(QStringLiteral("service.conf"));
    QVERIFY(WriteFile(configPath, text));

    QProcess process;
    // A process of its own is needed here, because the test is about a real signal and the real
    // end of the program.
    process.start(QStringLiteral(QUILLOMAT_SERVICE_PROGRAM),
                  {QStringLiteral("--config"), configPath, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(process.waitForStarted(10000));
    // The program was given port 0, so the port it got can only be learned from its log. The
    // address is matched as well, with its dots escaped.
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray log;
    quint16 port = 0;
    QElapsedTimer clock;
    clock.start();
    while (port == 0 && clock.elapsed() < 15000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        log += process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch())
            port = quint16(match.captured(1).toUInt());
    }
    QVERIFY2(port != 0, log.constData());

    QTcpSocket client;
    QByteArray reply;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { reply += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Only Engine_07 of the forty is chosen, so the engine sees exactly one request, and the count
    // of 1 below shows that the submission has reached it.
    client.write("GET /cgi-bin/quillo/quillomat.cgi?submit&timeout=5&email=owner%40site.example"
                 "&url=http://www.site.example/&Engine_07=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Stopped while the engine is still thinking.
    QTRY_COMPARE_WITH_TIMEOUT(engine.requestCount(), 1, 5000);
    // On Unix terminate() sends SIGTERM, the usual stop signal of a service manager.
    process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 15000);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The process is gone, but part of its reply may still be waiting in this socket. The end of
    // the page or the disconnect shows that it has been read before the status is checked.
    QTRY_VERIFY(client.state() == QAbstractSocket::UnconnectedState || reply.contains("</html>"));
    QCOMPARE(StatusCodeOf(reply), 200);

    // -1 is no possible count, so it cannot be mistaken for an empty table.
    int rows = -1;
    QString outcome;
    {
        // The block ends the life of the database object and of the query before removeDatabase()
        // is called; Qt requires that no object still uses the connection then. The file is opened
        // only after the program has ended, so just what was really written is seen.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stopped"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The aggregates give a single row even for an empty table. MAX(outcome) fetches the
        // outcome in the same query, and with the one submission expected it is that submission's
        // own.
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*), MAX(outcome) FROM submissions")));
        QVERIFY(query.next());
        rows = query.value(0).toInt();
        outcome = query.value(1).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stopped"));
    QCOMPARE(rows, 1);
    QCOMPARE(outcome, QStringLiteral("submitted"));
}

// The program on a Unix socket: --listen unix:PATH beside a TCP address,
// answered there, a word at the start when the socket's peers are not
// trusted, the socket gone after a stop; a path that is not absolute is
// refused.
void TestServiceOperations::listenOnUnixSocket_data()
{
    QTest::addColumn<QByteArray>("configLine");
    QTest::addColumn<bool>("warned");
    QTest::newRow("trusted-proxy = unix") << QByteArray("trusted-proxy = unix\n") << false;
    QTest::newRow("peers not trusted") << QByteArray() << true;
}

void TestServiceOperations::listenOnUnixSocket()
{
    QFETCH(QByteArray, configLine);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString configPath = WriteSocketTestConfig(dir, configLine);
    QVERIFY(!configPath.isEmpty());
    const QString socketPath = dir.filePath(QStringLiteral("http.sock"));

    QProcess process;
    // The port belongs to the TCP address, and the second --listen adds the Unix socket to the
    // first without replacing it. The log must name both, in the order given.
    process.start(QStringLiteral(QUILLOMAT_SERVICE_PROGRAM),
                  {QStringLiteral("--config"), configPath, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--listen"),
                   QStringLiteral("unix:") + socketPath});
    QVERIFY(process.waitForStarted(10000));
    QByteArray log = WaitForListening(process);
    // The path of the temporary folder can hold characters with a meaning in a pattern, such as a
    // dot, so it is escaped.
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:\\d+, unix:")
                                       + QRegularExpression::escape(socketPath) + QStringLiteral(" with 40 engines"));
    QVERIFY2(listening.match(QString::fromUtf8(log)).hasMatch(), log.constData());

    QCOMPARE(UpdatePageStatusOver(socketPath), 200);

    process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 15000);
    QCOMPARE(process.exitCode(), 0);
    // The service made this socket file and must remove it at its stop. The test for a socket
    // handed over expects the opposite.
    QVERIFY(!QFile::exists(socketPath));
    // The rest of the log is read before the check, because the word about untrusted peers may
    // come after the line that ended the wait. The row without a warning needs the whole text too.
    log += process.readAllStandardError();
    QCOMPARE(log.contains("X-Forwarded-For of connections on unix:"), warned);

    QProcess relative;
    // The configuration is the one that worked above, so exit code 2 can only come from the
    // relative socket path.
    relative.start(
        QStringLiteral(QUILLOMAT_SERVICE_PROGRAM),
        {QStringLiteral("--config"), configPath, QStringLiteral("--listen"), QStringLiteral("unix:http.sock")});
    QVERIFY(relative.waitForFinished(10000));
    QCOMPARE(relative.exitCode(), 2);
    QVERIFY(relative.readAllStandardError().contains("absolute path"));
}

// Socket activation: the service manager made the socket and hands it over
// as descriptor 3 with LISTEN_PID and LISTEN_FDS; the service answers on it
// and leaves the file alone at its stop. Without LISTEN_FDS it refuses to start.
void TestServiceOperations::listenOnSocketHandedOver()
{
    QTemporaryDir dir;
    const QString configPath = WriteSocketTestConfig(dir, "trusted-proxy = unix\n");
    QVERIFY(!configPath.isEmpty());
    const QString socketPath = dir.filePath(QStringLiteral("http.sock"));
    // The socket call takes the path in the bytes of the file system, not as a QString.
    const QByteArray file = QFile::encodeName(socketPath);
    // The braces fill the structure with zeros, which also ends the path copied into it below.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0);
    QVERIFY(::listen(listener, 16) == 0);

    // As the service manager does: the socket as descriptor 3, and the
    // variables naming the process that execs the service.
    QProcess process;
    // Runs in the child between fork and exec. The listener itself is close-on-exec, but a copy
    // made with dup2 does not inherit that, so descriptor 3 stays open in the program started
    // next.
    process.setChildProcessModifier([listener] { ::dup2(listener, 3); });
    // LISTEN_PID must hold the service's own process number, which nobody knows before the fork.
    // The shell fills in its own with $$, and exec keeps that number for the service. The first
    // argument after the script becomes $0, the program, and the others become $@.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\""),
                   QStringLiteral(QUILLOMAT_SERVICE_PROGRAM), QStringLiteral("--config"), configPath,
                   QStringLiteral("--listen"), QStringLiteral("systemd")});
    QVERIFY(process.waitForStarted(10000));
    ::close(listener); // the service holds it now
    QByteArray log = WaitForListening(process);
    QVERIFY2(log.contains("listening on socket 3 of the service manager with 40 engines"), log.constData());

    // The test's own descriptor is closed by now, so a reply shows that the service really answers
    // on the one it inherited.
    QCOMPARE(UpdatePageStatusOver(socketPath), 200);
    process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 15000);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(socketPath)); // the service manager's file

    QProcess without;
    // Started directly, with the same configuration, so the only difference is that no socket was
    // handed over.
    without.start(QStringLiteral(QUILLOMAT_SERVICE_PROGRAM),
                  {QStringLiteral("--config"), configPath, QStringLiteral("--listen"), QStringLiteral("systemd")});
    QVERIFY(without.waitForFinished(10000));
    QCOMPARE(without.exitCode(), 2);
    QVERIFY(without.readAllStandardError().contains("handed over no socket"));
}

void TestServiceOperations::socketsFromServiceManager_data()
{
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<QByteArray>("fds");
    QTest::addColumn<QList<int>>("descriptors");
    // By the systemd convention the descriptors handed over begin at 3, so two of them are 3 and
    // 4. The test passes 4242 as the process number of the service.
    QTest::newRow("ours, two") << QByteArray("4242") << QByteArray("2") << QList<int> {3, 4};
    // The variables name process 4243 and were merely inherited. Taking them would make the
    // service use descriptors that mean something else in it.
    QTest::newRow("another process's") << QByteArray("4243") << QByteArray("2") << QList<int>();
    QTest::newRow("none set") << QByteArray() << QByteArray() << QList<int>();
    QTest::newRow("not a number") << QByteArray("4242") << QByteArray("two") << QList<int>();
    QTest::newRow("zero") << QByteArray("4242") << QByteArray("0") << QList<int>();
}

void TestServiceOperations::socketsFromServiceManager()
{
    QFETCH(QByteArray, pid);
    QFETCH(QByteArray, fds);
    QFETCH(QList<int>, descriptors);
    // Unlike Environment() above, this answers for just the two names and gives an empty value for
    // others, which stands for unset.
    const EnvironmentLookup environment = [&](const char *name) {
        return qstrcmp(name, "LISTEN_PID") == 0 ? pid : qstrcmp(name, "LISTEN_FDS") == 0 ? fds : QByteArray();
    };
    QCOMPARE(SocketsFromServiceManager(environment, 4242), descriptors);
}

// The socket systemd makes belongs to a group of the service's own, which
// the package makes, and not to www-data, which every web program on a
// Debian machine runs in; the service itself is not put in it.
void TestServiceOperations::socketGroupIsTheServicesOwn()
{
    // The paths are relative to the source tree. A file that cannot be read gives empty bytes, so
    // a check that something is absent needs another beside it that the file has content.
    auto read = [](const char *path) {
        QFile file(QStringLiteral(QUILLOMAT_SOURCE_DIR "/") + QLatin1String(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Keeps the key=value lines and drops comments and section headings. A comment that mentions a
    // group therefore neither satisfies nor breaks the checks, and contains() on the list compares
    // whole lines.
    auto settings = [](const QByteArray &unit) {
        QByteArrayList lines;
        for (const QByteArray &line : unit.split('\n'))
            if (!line.startsWith('#') && line.contains('='))
                lines.append(line.trimmed());
        return lines;
    };
    const QByteArrayList socket = settings(read("packaging/quillomat-service.socket"));
    QVERIFY(socket.contains("SocketGroup=quillomat-proxy"));
    QVERIFY(socket.contains("SocketMode=0660"));
    const QByteArray service = read("packaging/quillomat-service.service.in");
    // Without this check an unreadable unit file would pass, as the loop below would have no lines
    // to look at.
    QVERIFY(!service.isEmpty());
    for (const QByteArray &line : settings(service)) {
        QVERIFY2(!line.contains("www-data"), line.constData());
        QVERIFY2(!line.contains("quillomat-proxy"), line.constData());
    }
    QVERIFY(settings(read("packaging/quillomat-service.sysusers")).isEmpty());
    // The line must stand by itself: g declares a group, and the dash leaves its number to
    // systemd-sysusers.
    QVERIFY(read("packaging/quillomat-service.sysusers").contains("\ng quillomat-proxy -\n"));
    const QByteArray postinst = read("packaging/service-deb/postinst");
    QVERIFY(postinst.startsWith("#!/bin/sh\n"));
    // The name here must match the one the file is installed under, which the RENAME checked at
    // the end provides; the source file itself ends in .sysusers.
    QVERIFY(postinst.contains("systemd-sysusers quillomat-service.conf"));
    QVERIFY(postinst.contains("groupadd --system quillomat-proxy"));
    // dpkg runs the script directly, so it needs its executable bit in the source tree.
    QVERIFY(QFileInfo(QStringLiteral(QUILLOMAT_SOURCE_DIR "/packaging/service-deb/postinst")).isExecutable());
    const QByteArray install = read("cmake/Install.cmake");
    QVERIFY(install.contains("quillomat-service.sysusers DESTINATION lib/sysusers.d"));
    QVERIFY(install.contains("RENAME quillomat-service.conf"));
}

void TestServiceOperations::checkConfigListsErrorsAndExits2()
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.conf"));
    // Each of the three lines holds one mistake, and the file as a whole has a fourth: one engine
    // where 40 are needed.
    QVERIFY(WriteFile(bad, "engine = Only_One nonsense\nretention-days = soon\ntrusted-proxy = proxy.example\n"));
    const QString missing = dir.filePath(QStringLiteral("missing.conf"));
    const QString sample = QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/sample.conf");
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkpath(credentials));
    // The file ends with a newline, as an editor would leave it. Its text is easy to find, so the
    // check below can make sure it is not printed.
    QVERIFY(WriteFile(credentials + QStringLiteral("/secret"), "credential-secret-0123456789\n"));

    struct Run
    {
        QString file;
        QString credentialsDirectory;
        int exitCode;
        // One fragment for each error line, in the order printed. The counts are compared too, so
        // an additional or a missing error fails the run.
        QStringList errorsHolding;
    };
    const Run runs[] = {
        {bad,
         {},
         2,
         {QStringLiteral("line 1: unknown channel"), QStringLiteral("line 2: retention-days"),
          QStringLiteral("line 3: trusted-proxy"), QStringLiteral("exactly 40 engines")}},
        {missing, {}, 2, {QStringLiteral("cannot read")}},
        // The sample names IndexNow engines: without a secret it cannot run.
        {sample, {}, 2, {QStringLiteral("need a secret")}},
        {sample, credentials, 0, {}},
    };
    for (const Run &run : runs) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both sources of a secret are removed, so one set on the machine that runs the tests
        // cannot make the sample pass in the run that expects it to fail.
        environment.remove(QStringLiteral("QUILLOMAT_SERVICE_SECRET"));
        environment.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        if (!run.credentialsDirectory.isEmpty())
            environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), run.credentialsDirectory);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLOMAT_SERVICE_PROGRAM), {QStringLiteral("--check-config"), run.file});
        QVERIFY(process.waitForFinished(20000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), run.exitCode);
        const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), run.errorsHolding.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Each line begins with the file it concerns, so the output stays clear when several
            // files are checked.
            QVERIFY2(lines.at(i).startsWith(run.file + QStringLiteral(": ")), qPrintable(lines.at(i)));
            QVERIFY2(lines.at(i).contains(run.errorsHolding.at(i)), qPrintable(lines.at(i)));
        }
        QVERIFY(!errors.contains(QStringLiteral("credential-secret")));
        if (run.exitCode == 0)
            QCOMPARE(process.readAllStandardOutput(), QByteArray(run.file.toUtf8() + ": good (40 engines)\n"));
    }
}

void TestServiceOperations::versionOption()
{
    QProcess process;
    process.start(QStringLiteral(QUILLOMAT_SERVICE_PROGRAM), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    // QUILLOMAT_VERSION is a string literal that the compiler joins with its neighbours. The
    // comparison is exact, including the single newline, so that scripts can read the output.
    QCOMPARE(process.readAllStandardOutput(), QByteArray("quillomat-service " QUILLOMAT_VERSION "\n"));
}

void TestServiceOperations::stateFolder_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("folder");

    // STATE_DIRECTORY wins over XDG_STATE_HOME and is used as it is; the service's name is added
    // only to the XDG and home folders, which are shared with other programs.
    QTest::newRow("service manager's state folder")
        << QByteArray("/var/lib/quillomat-service") << QByteArray("/x") << "/var/lib/quillomat-service";
    // The service manager can name several folders, parted by colons; the first one is taken.
    QTest::newRow("first of several") << QByteArray("/var/lib/a:/var/lib/b") << QByteArray() << "/var/lib/a";
    QTest::newRow("XDG state home") << QByteArray() << QByteArray("/home/op/state")
                                    << "/home/op/state/quillomat-service";
    // The XDG convention demands an absolute path and lets a relative one be ignored, so this
    // falls back to the folder under HOME.
    QTest::newRow("relative XDG ignored")
        << QByteArray() << QByteArray("state") << "/home/op/.local/state/quillomat-service";
    QTest::newRow("home fallback") << QByteArray() << QByteArray() << "/home/op/.local/state/quillomat-service";
}

void TestServiceOperations::stateFolder()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, xdg);
    QFETCH(QString, folder);
    QCOMPARE(
        DefaultStateFolder(Environment({{"STATE_DIRECTORY", state}, {"XDG_STATE_HOME", xdg}, {"HOME", "/home/op"}})),
        folder);
}

void TestServiceOperations::credentialSecret()
{
    QTemporaryDir dir;
    QCOMPARE(CredentialSecret(Environment({})), QByteArray());
    // The folder is named but holds no file called secret. That gives the same empty result as no
    // folder at all.
    QCOMPARE(CredentialSecret(Environment({{"CREDENTIALS_DIRECTORY", dir.path().toUtf8()}})), QByteArray());
    // Only the line end, here CR and LF, is cut off. The blank before it stays, since it may be
    // part of the secret.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("secret")), "s3cret with blanks \r\n"));
    QCOMPARE(CredentialSecret(Environment({{"CREDENTIALS_DIRECTORY", dir.path().toUtf8()}})),
             QByteArray("s3cret with blanks "));

    // The database goes into the state folder, which is made when missing.
    const QString state = dir.filePath(QStringLiteral("state/deeper"));
    QString error;
    // Neither state nor deeper exists yet, so the call has to make both levels before it can
    // return a path in them.
    QCOMPARE(DefaultDatabasePath(Environment({{"STATE_DIRECTORY", state.toUtf8()}}), &error),
             state + QStringLiteral("/quillomat-service.db"));
    QVERIFY(QFileInfo(state).isDir());
    // A plain file stands where a folder would be needed, so file/sub cannot be made, whatever the
    // rights of the user. The result is then an empty path with an error that names the folder.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("file")), "x"));
    QCOMPARE(DefaultDatabasePath(Environment({{"STATE_DIRECTORY", dir.filePath(QStringLiteral("file/sub")).toUtf8()}}),
                                 &error),
             QString());
    QVERIFY(error.contains(QStringLiteral("file/sub")));
}

// Makes a main() with a QCoreApplication: the sockets and timers get their event loop, and no
// display is needed. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceOperations)
#include "tst_service_operations.moc"
