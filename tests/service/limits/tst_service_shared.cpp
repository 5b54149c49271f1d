// The record on SQLite and on PostgreSQL through the same code, its schema
// versions, the limits kept in Redis as two instances see them, and what the
// service answers when Redis cannot be reached. The PostgreSQL and Redis
// parts run against the real servers scripts/test.sh starts, and say they
// were skipped without them.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "RedisLimits.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

SubmissionRecord::Entry SampleEntry(const QString &site, const QString &answer)
{
    SubmissionRecord::Entry entry;
    entry.time = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30, 400), Qt::UTC);
    entry.client = QStringLiteral("203.0.113.7");
    entry.site = site;
    entry.email = QStringLiteral("o'brien@site.example");
    entry.outcome = QStringLiteral("submitted");
    entry.timeoutMs = 15000;
    // Many engines, in an order neither alphabetical nor by status, so that
    // an order the database happened to keep would not pass for the page's.
    for (int i = 0; i < 12; ++i) {
        EngineResult r;
        r.wireName = QStringLiteral("Engine_%1").arg((i * 7) % 12, 2, 10, QLatin1Char('0'));
        r.channel = i % 2 ? Channel::GetTemplate : Channel::XmlRpc;
        r.status = i % 3 ? EngineStatus::Received : EngineStatus::Failed;
        r.httpStatus = i % 3 ? 200 : 503;
        r.endpoint = QStringLiteral("https://engine%1.example").arg(i);
        r.answer = answer;
        entry.results.append(r);
    }
    return entry;
}

RedisLimits::Settings RedisSettings(const QByteArray &prefix, int perMinute, double rate, int burst)
{
    RedisLimits::Settings settings;
    QString problem;
    if (!ParseRedisAddress(TestRedisAddress(), &settings.address, &problem))
        qWarning("%s", qPrintable(problem));
    settings.keyPrefix = prefix;
    settings.submissionsPerMinute = perMinute;
    settings.engineRequestsPerSecond = rate;
    settings.engineBurst = burst;
    return settings;
}

// Admits and waits for the answer on the event loop.
SharedLimits::Admission Admit(SharedLimits &limits, const QString &client, const QStringList &origins,
                              qint64 maxWaitMs = 10000)
{
    SharedLimits::Admission result;
    result.available = false;
    bool answered = false;
    limits.admit(client, origins, maxWaitMs, [&](const SharedLimits::Admission &admission) {
        result = admission;
        answered = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 5000)
        QTest::qWait(1);
    if (!answered)
        qWarning("the limits did not answer within 5 s");
    return result;
}

// Waits until everything sent on the connection so far has been done (Redis
// answers in order).
bool Settled(SharedLimits &limits)
{
    bool ok = false;
    bool answered = false;
    limits.check([&](bool good, const QString &) {
        ok = good;
        answered = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 5000)
        QTest::qWait(1);
    return ok;
}

} // namespace

class TestServiceShared : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordRoundTrip_data();
    void recordRoundTrip();
    void recordsOfEveryEngineCount_data();
    void recordsOfEveryEngineCount();
    void recordFromBeforeTheVersionTableIsMigrated();
    void newerSchemaIsRefused();
    void postgresAddressesThatCannotBeUsed_data();
    void postgresAddressesThatCannotBeUsed();
    void postgresRecordSurvivesAServerRestartOfTheConnection();

    void configurationEntries_data();
    void configurationEntries();
    void redisAddresses_data();
    void redisAddresses();
    void clientCountIsSharedBetweenInstances();
    void ipv6NetworkCountIsSharedBetweenInstances();
    void pacingSpacesTurnsAcrossInstances();
    void holdBackIsSharedAndNeverShortened();
    void indexNowFallbackTakesItsTurnInRedis();
    void redisUnreachableRefusesSubmissions();
    void redisThatNeverAnswersIsGivenUp();
    void healthCheck();
};

void TestServiceShared::recordRoundTrip_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// The same record code on both databases: what goes in comes back, by site
// and by host, newest first, the engines in their order, text that looks like
// SQL or like a LIKE pattern taken as text.
void TestServiceShared::recordRoundTrip()
{
    QFETCH(bool, postgres);
    const RecordTarget record(postgres);
    if (record.skip())
        QSKIP(record.skip());
    QVERIFY2(!record.address().isEmpty(), qPrintable(record.error()));
    const QString target = record.address();

    const QString hostile = QStringLiteral("'); DROP TABLE submissions; -- \\ % _ \u00e9");
    {
        SubmissionRecord log;
        QString error;
        QVERIFY2(log.open(target, &error), qPrintable(error));
        QCOMPARE(log.isPostgres(), postgres);
        QCOMPARE(log.schemaVersion(), 6);
        QVERIFY(log.record(SampleEntry(QStringLiteral("http://www.a_b.example/"), hostile), &error));
        QVERIFY(
            log.record(SampleEntry(QStringLiteral("http://www.a_b.example/page"), QStringLiteral("second")), &error));
        // "_" is a letter here, not "any one character".
        QVERIFY(log.record(SampleEntry(QStringLiteral("http://www.aXb.example/"), QStringLiteral("other")), &error));
        SubmissionRecord::Entry refusal;
        refusal.time = QDateTime::currentDateTimeUtc();
        refusal.outcome = QStringLiteral("rate-limited"); // null texts go in as empty ones
        QVERIFY2(log.record(refusal, &error), qPrintable(error));
    }
    // Opened again: the schema is not made twice, the rows are there.
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(target, &error), qPrintable(error));
    QCOMPARE(log.schemaVersion(), 6);
    QCOMPARE(log.find(QString(), 100).size(), 4);

    const QList<SubmissionRecord::Entry> byHost = log.find(QStringLiteral("www.a_b.example"));
    QCOMPARE(byHost.size(), 2);
    QCOMPARE(byHost.at(0).site, QStringLiteral("http://www.a_b.example/page")); // newest first
    const SubmissionRecord::Entry &first = byHost.at(1);
    const SubmissionRecord::Entry expected = SampleEntry(QStringLiteral("http://www.a_b.example/"), hostile);
    QCOMPARE(first.site, expected.site);
    QCOMPARE(first.email, expected.email);
    QCOMPARE(first.time, expected.time);
    QCOMPARE(first.timeoutMs, 15000);
    QCOMPARE(first.results.size(), expected.results.size());
    for (qsizetype i = 0; i < expected.results.size(); ++i) {
        QCOMPARE(first.results.at(i).wireName, expected.results.at(i).wireName);
        QCOMPARE(first.results.at(i).channel, expected.results.at(i).channel);
        QCOMPARE(first.results.at(i).status, expected.results.at(i).status);
        QCOMPARE(first.results.at(i).httpStatus, expected.results.at(i).httpStatus);
        QCOMPARE(first.results.at(i).answer, hostile);
    }
    QCOMPARE(log.find(QStringLiteral("http://www.aXb.example/")).size(), 1);
    QCOMPARE(log.find(QStringLiteral("www.a%b.example")).size(), 0);
}

void TestServiceShared::recordsOfEveryEngineCount_data() { recordRoundTrip_data(); }

// The record keeps its statements prepared, one per number of engines, and
// lets the oldest go when it keeps many: submissions of every size one after
// the other, and sizes seen long before, each keep exactly their engines.
void TestServiceShared::recordsOfEveryEngineCount()
{
    QFETCH(bool, postgres);
    const RecordTarget record(postgres);
    if (record.skip())
        QSKIP(record.skip());
    QVERIFY2(!record.address().isEmpty(), qPrintable(record.error()));
    const QString target = record.address();
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(target, &error), qPrintable(error));
    const auto entryOf = [](int submission, int engines) {
        SubmissionRecord::Entry entry = SampleEntry(QStringLiteral("http://s%1.example/").arg(submission), QString());
        entry.results.clear();
        for (int i = 0; i < engines; ++i) {
            EngineResult r;
            r.wireName = QStringLiteral("E%1_%2").arg(submission).arg(i);
            r.channel = i % 2 ? Channel::GetTemplate : Channel::XmlRpc;
            r.status = i % 3 ? EngineStatus::Received : EngineStatus::Failed;
            r.httpStatus = 200 + i;
            r.endpoint = QStringLiteral("https://e%1.example").arg(i);
            r.answer = QStringLiteral("answer %1 of %2").arg(i).arg(submission);
            entry.results.append(r);
        }
        return entry;
    };
    // More sizes than the record keeps statements for, then early sizes again.
    QList<int> sizes;
    for (int n = 1; n <= 70; ++n)
        sizes.append(n);
    sizes << 1 << 12 << 2 << 70 << 0;
    for (int s = 0; s < sizes.size(); ++s)
        QVERIFY2(log.record(entryOf(s, sizes.at(s)), &error), qPrintable(error));
    for (int s = 0; s < sizes.size(); ++s) {
        const QList<SubmissionRecord::Entry> found = log.find(QStringLiteral("http://s%1.example/").arg(s));
        QCOMPARE(found.size(), 1);
        const SubmissionRecord::Entry expected = entryOf(s, sizes.at(s));
        const QList<EngineResult> &results = found.at(0).results;
        QCOMPARE(results.size(), expected.results.size());
        for (qsizetype i = 0; i < results.size(); ++i) {
            const EngineResult &want = expected.results.at(i);
            QCOMPARE(results.at(i).wireName, want.wireName);
            QCOMPARE(results.at(i).channel, want.channel);
            QCOMPARE(results.at(i).status, want.status);
            QCOMPARE(results.at(i).httpStatus, want.httpStatus);
            QCOMPARE(results.at(i).endpoint, want.endpoint);
            QCOMPARE(results.at(i).answer, want.answer);
        }
    }
}

// A record made before the schema had versions (SQLite, one machine) opens,
// keeps its rows and is brought up to the current schema.
void TestServiceShared::recordFromBeforeTheVersionTableIsMigrated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE submissions (id INTEGER PRIMARY KEY, time TEXT NOT NULL,"
                                      " client TEXT NOT NULL, site TEXT NOT NULL, email TEXT NOT NULL,"
                                      " outcome TEXT NOT NULL, timeout_ms INTEGER NOT NULL)")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE engine_results (submission_id INTEGER NOT NULL REFERENCES"
                                      " submissions(id), engine TEXT NOT NULL, channel TEXT NOT NULL, status TEXT"
                                      " NOT NULL, http_status INTEGER NOT NULL, endpoint TEXT NOT NULL, answer TEXT"
                                      " NOT NULL)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO submissions VALUES (1, '2026-01-02T03:04:05.000Z', '1.2.3.4',"
                                      " 'http://old.example/', 'a@old.example', 'submitted', 9000)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO engine_results VALUES (1, 'Old_Engine', 'get', 'succ', 200,"
                                      " 'http://e.example', 'ok')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(path, &error), qPrintable(error));
    QCOMPARE(log.schemaVersion(), 6);
    QVERIFY(log.record(SampleEntry(QStringLiteral("http://new.example/"), QStringLiteral("new")), &error));
    const QList<SubmissionRecord::Entry> old = log.find(QStringLiteral("old.example"));
    QCOMPARE(old.size(), 1);
    QCOMPARE(old.at(0).timeoutMs, 9000);
    QCOMPARE(old.at(0).results.size(), 1);
    QCOMPARE(old.at(0).results.at(0).wireName, QStringLiteral("Old_Engine"));
    QCOMPARE(log.find(QStringLiteral("new.example")).at(0).results.size(), 12);
}

// A database a newer service has written is left alone rather than written
// in a shape that service does not expect.
void TestServiceShared::newerSchemaIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("newer.db"));
    {
        SubmissionRecord log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    SubmissionRecord log;
    QString error;
    QVERIFY(!log.open(path, &error));
    QVERIFY2(error.contains(QLatin1String("schema version 99")), qPrintable(error));
    QVERIFY(!log.isOpen());
}

void TestServiceShared::postgresAddressesThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no database") << "postgresql://user@127.0.0.1:5432"
                                 << "names no database";
    QTest::newRow("unknown option") << "postgresql://127.0.0.1/db?service=x"
                                    << "not service";
    // A value with a space would carry a second setting to the driver.
    QTest::newRow("option carrying another") << "postgresql://127.0.0.1/db?sslmode=disable%20host%3Devil.example"
                                             << "plain word";
    QTest::newRow("quote in an option") << "postgresql://127.0.0.1/db?application_name=a'b"
                                        << "plain word";
}

void TestServiceShared::postgresAddressesThatCannotBeUsed()
{
    QFETCH(QString, address);
    QFETCH(QString, problem);
    SubmissionRecord log;
    QString error;
    QVERIFY(!log.open(address, &error));
    QVERIFY2(error.contains(problem), qPrintable(error));
    QVERIFY(!log.isOpen());
}

// The server ends the service's connection (a restart, a fail-over): the
// next record goes through on a new connection, and the health check makes
// one too.
void TestServiceShared::postgresRecordSurvivesAServerRestartOfTheConnection()
{
    if (TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    ScratchPostgres scratch;
    QVERIFY2(!scratch.address().isEmpty(), qPrintable(scratch.error()));
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(scratch.address(), &error), qPrintable(error));
    QVERIFY(log.record(SampleEntry(QStringLiteral("http://one.example/"), QStringLiteral("a")), &error));

    const QUrl server(TestPostgresAddress());
    auto endConnections = [&] {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(server.host());
        admin.setPort(server.port());
        admin.setUserName(server.userName());
        admin.setDatabaseName(server.path().mid(1));
        QVERIFY(admin.open());
        QSqlQuery q(admin);
        QVERIFY(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '")
                       + QUrl(scratch.address()).path().mid(1) + QStringLiteral("'")));
        admin.close();
    };
    endConnections();
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    QVERIFY2(log.record(SampleEntry(QStringLiteral("http://two.example/"), QStringLiteral("b")), &error),
             qPrintable(error));
    endConnections();
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    QVERIFY2(log.check(&error), qPrintable(error));
    QCOMPARE(log.find(QString(), 10).size(), 2);
}

void TestServiceShared::configurationEntries_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::newRow("both") << QByteArray("database = postgresql://q@db.internal/quillomat\n"
                                        "redis = redis://cache.internal:6379/2\nredis-key-prefix = svc-a:\n")
                          << QString();
    QTest::newRow("SQLite file") << QByteArray("database = /var/lib/quillomat/record.db\n") << QString();
    QTest::newRow("empty database") << QByteArray("database =\n") << "database needs";
    QTest::newRow("redis not an address") << QByteArray("redis = cache.internal:6379\n") << "redis://host";
    QTest::newRow("prefix with a space") << QByteArray("redis-key-prefix = a b\n") << "redis-key-prefix";
}

void TestServiceShared::configurationEntries()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, error);
    QByteArray text = "sponsor-title = T\nsponsor-link = https://s.example/\nsponsor-message = M\n"
                      "sponsor-adtype = banner\n";
    for (int i = 0; i < EngineCount; ++i)
        text += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    const ConfigResult result = ParseServiceConfig(text + lines, {});
    if (error.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
        if (lines.contains("redis ="))
            QCOMPARE(result.config.redis.address, QStringLiteral("redis://cache.internal:6379/2"));
        if (lines.contains("prefix"))
            QCOMPARE(result.config.redis.keyPrefix, QStringLiteral("svc-a:"));
        QVERIFY(!result.config.record.database.isEmpty());
    } else {
        QVERIFY(!result.ok);
        QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(error),
                 qPrintable(result.errors.join(QLatin1Char('\n'))));
    }
}

void TestServiceShared::redisAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("database");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("full") << "redis://10.0.0.5:6380/3" << true << "10.0.0.5" << 6380 << 3 << QByteArray();
    QTest::newRow("defaults") << "redis://cache.internal" << true << "cache.internal" << 6379 << 0 << QByteArray();
    QTest::newRow("password") << "redis://:s%40cret@127.0.0.1:7000/1" << true << "127.0.0.1" << 7000 << 1
                              << QByteArray("s@cret");
    QTest::newRow("other scheme") << "http://127.0.0.1:6379/0" << false << "" << 0 << 0 << QByteArray();
    QTest::newRow("no host") << "redis:///0" << false << "" << 0 << 0 << QByteArray();
    QTest::newRow("database not a number") << "redis://127.0.0.1/zero" << false << "" << 0 << 0 << QByteArray();
    QTest::newRow("query") << "redis://127.0.0.1/0?timeout=1" << false << "" << 0 << 0 << QByteArray();
}

void TestServiceShared::redisAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    RedisAddress address;
    QString problem;
    QCOMPARE(ParseRedisAddress(text, &address, &problem), ok);
    if (!ok) {
        QVERIFY(!problem.isEmpty());
        QVERIFY(!problem.contains(QLatin1String("cret")));
        return;
    }
    QTEST(address.host, "host");
    QTEST(address.port, "port");
    QTEST(address.database, "database");
    QTEST(address.password, "password");
}

// Two instances (two connections to Redis) count a client's submissions in
// one window: the third is refused whichever instance it reaches, with the
// time until the first leaves the window; other clients are not touched.
void TestServiceShared::clientCountIsSharedBetweenInstances()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    const QByteArray prefix = RandomName(QStringLiteral("t:")).toLatin1() + ':';
    RedisLimits a(RedisSettings(prefix, 2, 0, 1));
    RedisLimits b(RedisSettings(prefix, 2, 0, 1));
    const QString client = QStringLiteral("198.51.100.4");

    QVERIFY(Admit(a, client, {}).allowed);
    // Redis forgets its scripts (as on a restart): the next call sends the
    // script in full and goes on.
    {
        const QUrl server(TestRedisAddress());
        QTcpSocket raw;
        raw.connectToHost(server.host(), quint16(server.port()));
        QVERIFY(raw.waitForConnected(5000));
        raw.write("SCRIPT FLUSH\r\n");
        QVERIFY(raw.waitForReadyRead(5000));
        QCOMPARE(raw.readAll(), QByteArray("+OK\r\n"));
    }
    QVERIFY(Admit(b, client, {}).allowed);
    const SharedLimits::Admission third = Admit(a, client, {QStringLiteral("http://e.example")});
    QVERIFY(third.available);
    QVERIFY(!third.allowed);
    QVERIFY2(third.retryAfterMs > 55000 && third.retryAfterMs <= 60000,
             qPrintable(QString::number(third.retryAfterMs)));
    QVERIFY(third.delaysMs.isEmpty()); // nothing reserved for a refused submission
    QVERIFY(!Admit(b, client, {}).allowed);
    QVERIFY(Admit(b, QStringLiteral("198.51.100.5"), {}).allowed);

    // A minute on, the window is empty again.
    a.setClockOffsetMs(RateLimiter::WindowMs + 1000);
    QVERIFY(Admit(a, client, {}).allowed);
}

// An IPv6 client's /48 is counted beside its /64 in Redis: two instances
// together give the /64s of one /48 its share and no more, with the time
// until its first leaves the window; another /48 and IPv4 clients are apart.
void TestServiceShared::ipv6NetworkCountIsSharedBetweenInstances()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    const QByteArray prefix = RandomName(QStringLiteral("t:")).toLatin1() + ':';
    RedisLimits::Settings settings = RedisSettings(prefix, 2, 10, 10);
    settings.networkSubmissionsPerMinute = 3;
    RedisLimits a(settings);
    RedisLimits b(settings);
    const auto client = [](int subnet, int network = 7) {
        return ClientKey(QHostAddress(QStringLiteral("2001:db8:%1:%2::1").arg(network).arg(subnet)));
    };

    QVERIFY(Admit(a, client(1), {}).allowed);
    QVERIFY(Admit(b, client(2), {}).allowed);
    QVERIFY(Admit(a, client(3), {}).allowed);
    const SharedLimits::Admission fourth = Admit(b, client(4), {QStringLiteral("http://e.example")});
    QVERIFY(fourth.available);
    QVERIFY(!fourth.allowed);
    QVERIFY2(fourth.retryAfterMs > 55000 && fourth.retryAfterMs <= 60000,
             qPrintable(QString::number(fourth.retryAfterMs)));
    QVERIFY(fourth.delaysMs.isEmpty());
    const SharedLimits::Admission other = Admit(a, client(4, 8), {QStringLiteral("http://e.example")});
    QVERIFY(other.allowed);
    QCOMPARE(other.delaysMs.size(), 1);
    QVERIFY(Admit(b, QStringLiteral("198.51.100.9"), {}).allowed);

    // A /64 over its own limit is refused and takes nothing of its /48's share.
    RedisLimits::Settings own = RedisSettings(prefix + "own:", 1, 0, 1);
    own.networkSubmissionsPerMinute = 2;
    RedisLimits c(own);
    QVERIFY(Admit(c, client(1), {}).allowed);
    QVERIFY(!Admit(c, client(1), {}).allowed);
    QVERIFY(Admit(c, client(2), {}).allowed);
    QVERIFY(!Admit(c, client(3), {}).allowed);

    // A minute on, the /48 has room again.
    b.setClockOffsetMs(RateLimiter::WindowMs + 1000);
    QVERIFY(Admit(b, client(4), {}).allowed);
}

// One engine origin's pace is one for all instances: after the burst, turns
// come 1/rate apart whichever instance asks, repeats within a submission
// included; a turn later than the submission's time is not taken.
void TestServiceShared::pacingSpacesTurnsAcrossInstances()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    const QByteArray prefix = RandomName(QStringLiteral("t:")).toLatin1() + ':';
    RedisLimits a(RedisSettings(prefix, 0, 10.0, 2)); // 100 ms apart, 2 at once
    RedisLimits b(RedisSettings(prefix, 0, 10.0, 2));
    const QString engine = QStringLiteral("http://127.0.0.1:1");
    const QString other = QStringLiteral("http://127.0.0.1:2");

    const SharedLimits::Admission first = Admit(a, QString(), {engine, engine, engine, other});
    QVERIFY(first.available && first.allowed);
    QCOMPARE(first.delaysMs.size(), 4);
    QCOMPARE(first.delaysMs.at(0), 0);
    QCOMPARE(first.delaysMs.at(1), 0);
    QVERIFY2(first.delaysMs.at(2) > 60 && first.delaysMs.at(2) <= 100,
             qPrintable(QString::number(first.delaysMs.at(2))));
    QCOMPARE(first.delaysMs.at(3), 0); // another origin has its own pace

    const SharedLimits::Admission second = Admit(b, QString(), {engine});
    QVERIFY2(second.delaysMs.value(0) > first.delaysMs.at(2) && second.delaysMs.value(0) <= 200,
             qPrintable(QString::number(second.delaysMs.value(0))));
    // No room within 50 ms: not reserved, so the next turn is not pushed back.
    const SharedLimits::Admission late = Admit(a, QString(), {engine}, 50);
    QCOMPARE(late.delaysMs.value(0), SharedLimits::NoRoom);
    const SharedLimits::Admission third = Admit(b, QString(), {engine});
    QVERIFY2(third.delaysMs.value(0) > second.delaysMs.value(0) && third.delaysMs.value(0) <= 300,
             qPrintable(QString::number(third.delaysMs.value(0))));
}

// A 429 seen by one instance holds the origin back for the others; a shorter
// pause reported later does not cut a longer one short; it ends on time.
void TestServiceShared::holdBackIsSharedAndNeverShortened()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    const QByteArray prefix = RandomName(QStringLiteral("t:")).toLatin1() + ':';
    RedisLimits a(RedisSettings(prefix, 0, 0, 1));
    RedisLimits b(RedisSettings(prefix, 0, 0, 1));
    const QString busy = QStringLiteral("http://127.0.0.1:3");
    const QString calm = QStringLiteral("http://127.0.0.1:4");

    a.holdBack(busy, 700);
    QVERIFY(Settled(a));
    b.holdBack(busy, 10);
    QVERIFY(Settled(b));
    SharedLimits::Admission seen = Admit(b, QString(), {busy, calm});
    QCOMPARE(seen.delaysMs, (QList<qint64> {SharedLimits::HeldBack, 0}));
    QTest::qWait(300);
    QCOMPARE(Admit(a, QString(), {busy}).delaysMs, (QList<qint64> {SharedLimits::HeldBack}));
    QTRY_COMPARE_WITH_TIMEOUT(Admit(b, QString(), {busy}).delaysMs, (QList<qint64> {0}), 2000);
}

// With the limits in Redis, IndexNow's move to the next endpoint after a 429
// asks for that endpoint's turn on its own; the 429 holds the first endpoint
// back for the next submission, which goes straight to the second. The key
// file found matching is remembered in Redis: the second submission does
// not read it again.
void TestServiceShared::indexNowFallbackTakesItsTurnInRedis()
{
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    FakeEngine first;
    FakeEngine second;
    FakeEngine site;
    QVERIFY(first.listen() && second.listen() && site.listen());
    FakeEngine::Behaviour tooMany;
    tooMany.status = 429;
    tooMany.headers = {{"Retry-After", "60"}};
    first.setBehaviour(tooMany);
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Iris_Now"), Channel::IndexNow)},
        {first.url(QStringLiteral("/indexnow")), second.url(QStringLiteral("/indexnow"))});
    config.submission.maxTimeoutMs = 3000;
    UseLoopbackSite(config, site.port());
    ServeKeyFile(site, config);
    RedisLimits limits(RedisSettings(RandomName(QStringLiteral("t:")).toLatin1() + ':', 0, 50.0, 5));
    SubmissionService service(config, nullptr, static_cast<SharedLimits *>(&limits));
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    for (int round = 0; round < 2; ++round) {
        const QByteArray response = Get(
            port, SubmissionTarget({QStringLiteral("Iris_Now")}, LoopbackSiteAddress(site.port())));
        QCOMPARE(StatusCodeOf(response), 200);
        QCOMPARE(ClientStatuses(response, config).value(QStringLiteral("Iris_Now")), EngineStatus::Received);
        QCOMPARE(first.requestCount(), 1);
        QCOMPARE(second.requestCount(), round + 1);
    }
    int keyReads = 0;
    for (const FakeEngine::Received &request : site.received())
        keyReads += request.target == KeyFilePath(config) ? 1 : 0;
    QCOMPARE(keyReads, 1);
}

// Without Redis the service sends nothing: a submission gets a 503 page that
// says why, the health check fails, the record notes the refusal; no engine
// hears of it.
void TestServiceShared::redisUnreachableRefusesSubmissions()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close(); // nothing listens there now

    QTcpServer engine; // counts connections; never answers
    QVERIFY(engine.listen(QHostAddress::LocalHost));
    int engineConnections = 0;
    connect(&engine, &QTcpServer::newConnection, this, [&] { ++engineConnections; });

    RedisLimits::Settings settings;
    settings.address.host = QStringLiteral("127.0.0.1");
    settings.address.port = deadPort;
    RedisLimits limits(settings);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Paced_Get"), Channel::GetTemplate,
                QStringLiteral("http://127.0.0.1:%1/add?u={url}").arg(engine.serverPort()))});
    QTemporaryDir dir;
    SubmissionRecord log;
    QString error;
    QVERIFY(log.open(dir.filePath(QStringLiteral("r.db")), &error));
    SubmissionService service(config, &log, static_cast<SharedLimits *>(&limits));
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);

    const QByteArray response = Get(port, SubmissionTarget({QStringLiteral("Paced_Get")}));
    QCOMPARE(StatusCodeOf(response), 503);
    QVERIFY(response.contains("Retry-After: 60"));
    QVERIFY(BodyOf(response).contains("nothing was sent"));
    QVERIFY(!BodyOf(response).contains(EngineStatus::Received));

    const QByteArray health = Get(port, "/healthz");
    QCOMPARE(StatusCodeOf(health), 503);
    QCOMPARE(BodyOf(health), QByteArray("database: ok\nlimits: unavailable\n"));

    QTRY_COMPARE(log.find(QString()).size(), 1);
    QCOMPARE(engineConnections, 0);
    const QList<SubmissionRecord::Entry> entries = log.find(QString());
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.at(0).outcome.startsWith(QLatin1String("unavailable")));
}

// A Redis that takes the connection and never answers (a hung server): the
// admission is answered "not available" after the command time limit, not
// left waiting, and the next one tries a new connection.
void TestServiceShared::redisThatNeverAnswersIsGivenUp()
{
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> taken;
    connect(&mute, &QTcpServer::newConnection, this, [&] { taken.append(mute.nextPendingConnection()); });
    RedisLimits::Settings settings;
    settings.address.host = QStringLiteral("127.0.0.1");
    settings.address.port = mute.serverPort();
    settings.commandTimeoutMs = 200;
    settings.reconnectPauseMs = 0;
    RedisLimits limits(settings);
    QElapsedTimer clock;
    clock.start();
    const SharedLimits::Admission admission = Admit(limits, QStringLiteral("192.0.2.1"), {});
    QVERIFY(!admission.available);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(taken.size(), 1);
    QVERIFY(!Admit(limits, QStringLiteral("192.0.2.1"), {}).available);
    QCOMPARE(taken.size(), 2);
}

// /healthz answers 200 when the record and the limits answer: SQLite and
// the memory limits, PostgreSQL and Redis; a closed record fails it.
void TestServiceShared::healthCheck()
{
    const ServiceConfig config = TestConfig({});
    QTemporaryDir dir;
    {
        SubmissionRecord log;
        QString error;
        QVERIFY(log.open(dir.filePath(QStringLiteral("h.db")), &error));
        SubmissionService service(config, &log);
        const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
        const QByteArray ok = Get(port, "/healthz");
        QCOMPARE(StatusCodeOf(ok), 200);
        QCOMPARE(BodyOf(ok), QByteArray("database: ok\nlimits: ok\n"));
        // The file replaced by one that is no database: the database is not
        // ok. (A refusal recorded first: the record's thread has the file open.)
        QSignalSpy recorded(&service, &SubmissionService::submissionRecorded);
        QCOMPARE(StatusCodeOf(Get(port, SubmissionTarget({}))), 400);
        QTRY_COMPARE(recorded.size(), 1);
        log.close();
        QFile garbage(dir.filePath(QStringLiteral("garbage")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        QFile::remove(dir.filePath(QStringLiteral("h.db-wal")));
        QVERIFY(::rename(QFile::encodeName(garbage.fileName()).constData(),
                         QFile::encodeName(dir.filePath(QStringLiteral("h.db"))).constData())
                == 0);
        // The record's thread sees it at its next check.
        QTRY_COMPARE(StatusCodeOf(Get(port, "/healthz")), 503);
    }
    if (TestPostgresAddress().isEmpty() || TestRedisAddress().isEmpty())
        QSKIP("the PostgreSQL and Redis half needs QUILLOMAT_TEST_POSTGRES and QUILLOMAT_TEST_REDIS (scripts/test.sh)");
    ScratchPostgres scratch;
    QVERIFY2(!scratch.address().isEmpty(), qPrintable(scratch.error()));
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(scratch.address(), &error), qPrintable(error));
    RedisLimits limits(RedisSettings(RandomName(QStringLiteral("t:")).toLatin1(), 5, 10, 10));
    SubmissionService service(config, &log, static_cast<SharedLimits *>(&limits));
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    const QByteArray ok = Get(port, "/healthz");
    QCOMPARE(StatusCodeOf(ok), 200);
    QCOMPARE(BodyOf(ok), QByteArray("database: ok\nlimits: ok\n"));
}

QTEST_GUILESS_MAIN(TestServiceShared)
#include "tst_service_shared.moc"
