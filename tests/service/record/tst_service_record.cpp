// The record's own thread: the submissions wait in memory while the database
// is away and are written when it is back, the event loop never waits for
// it (a black-holed PostgreSQL and /healthz asked meanwhile), the record file
// is its owner's only, and the passwords come from the service manager's
// credentials or a file, never from the configuration.
#include "FakeEngine.h"
#include "RecordWriter.h"
#include "ServiceRuntime.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cstdio>

#include <sys/stat.h>

namespace {

// Only the time and the site vary, so the site is what the tests tell entries apart by. The values
// are positional and must follow the order of the members of Entry.
SubmissionRecord::Entry EntryFor(const QString &site)
{
    return {QDateTime::currentDateTimeUtc(),
            QStringLiteral("192.0.2.1"),
            site,
            QStringLiteral("owner@site.example"),
            QStringLiteral("submitted"),
            1000,
            {}};
}

// Reads the record through a second SubmissionRecord, independent of the one under test. A failed
// open becomes the list's only element, so the caller's comparison fails and prints the reason.
QStringList SitesIn(const QString &target)
{
    SubmissionRecord log;
    QString error;
    if (!log.open(target, &error))
        return {QStringLiteral("cannot open: ") + error};
    QStringList sites;
    // The callers compare in the order of writing, while find gives the latest first: for a then b
    // it yields b, a, and prepending turns that back into a, b.
    for (const SubmissionRecord::Entry &entry : log.find(QString(), 100))
        sites.prepend(entry.site);
    return sites;
}

// Puts a file that is no database in the record file's place, in one step
// (the record's thread may be opening it meanwhile), or takes it away.
void BreakFile(const QString &path)
{
    // Built under another name and then renamed over the record, so whoever opens the path finds
    // either the old file or the complete garbage, never a half-written one.
    QFile garbage(path + QStringLiteral(".garbage"));
    if (garbage.open(QIODevice::WriteOnly))
        garbage.write(QByteArray(4096, 'x'));
    // QFile buffers its writes; closing puts the content on disk before the rename makes it
    // visible under the record's name.
    garbage.close();
    // SQLite keeps its write-ahead log beside the database under this suffix. A leftover one would
    // belong to the database being replaced.
    QFile::remove(path + QStringLiteral("-wal"));
    ::rename(QFile::encodeName(garbage.fileName()).constData(), QFile::encodeName(path).constData());
}

// Nothing is restored: the path is merely free again, so the writer has to create a new database,
// and entries in the old one are gone.
void MendFile(const QString &path) { QFile::remove(path); }

// The mask drops the file type and the special bits, leaving the rwx bits to compare with, say,
// 0600. A failed stat gives -1, which equals no mode.
int ModeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Relays TCP connections to a server, on a thread of its own (the database
// driver waits for its answers on the test's thread); black-holed, it drops
// the relayed connections and takes new ones without ever answering, as a
// server behind a broken network does.
class Relay : public QObject
{
public:
    explicit Relay(quint16 serverPort)
        : m_serverPort(serverPort)
    {
        // No port is named, so the system picks a free one, which port() can report as soon as the
        // constructor returns.
        m_listener.listen(QHostAddress::LocalHost);
        serve();
        // An object can only be pushed away by the thread it lives in, so this happens here, after
        // the listener is set up. The listener is a child and moves along.
        moveToThread(&m_thread);
        m_thread.start();
    }
    ~Relay() override
    {
        // Sockets and listener must be taken down on the thread that runs them, so the work is
        // queued there and waited for. Calling this from the relay's own thread would deadlock.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Direct children are the client sockets; each owns its server socket and deletes
                // it too. A recursive search would list those as well and delete them twice.
                qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
                m_listener.close();
                // Hands the relay back to the thread that created it, since the rest of the
                // destruction runs there. It has to be done from here, the relay's current thread,
                // before the event loop quits.
                moveToThread(m_thread.thread());
                m_thread.quit();
            },
            Qt::BlockingQueuedConnection);
        // Destroying a QThread that is still running aborts the program, so its end is awaited
        // before the members go.
        m_thread.wait();
    }
    quint16 port() const { return m_listener.serverPort(); }
    // Returns only after the connections are cut, so whatever the test does next already meets the
    // broken network.
    void blackHole()
    {
        QMetaObject::invokeMethod(
            this, [this] { cut(true); }, Qt::BlockingQueuedConnection);
    }
    // Also drops the connections taken in silence: a driver still waiting on one sees it close and
    // can connect anew, which is then relayed.
    void mend()
    {
        QMetaObject::invokeMethod(
            this, [this] { cut(false); }, Qt::BlockingQueuedConnection);
    }

private:
    void serve()
    {
        // With the relay as context, the handler runs on whichever thread the relay lives in, and
        // so after the move on its own.
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket *client = m_listener.nextPendingConnection()) {
                // Takes the socket from the listener, so that the destructor finds it among the
                // relay's direct children.
                client->setParent(this);
                if (m_blackHole) {
                    m_silent.append(client); // taken, never answered
                    continue;
                }
                auto *server = new QTcpSocket(client);
                // The client may speak before the server connection is up. By then connectToHost
                // has been called, and the socket buffers what is written until it is connected.
                connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
                connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
                // A close by the server ends the client after its pending data is sent; the
                // client's disconnect then deletes it, and the server socket with it. A close by
                // the client takes the same last step.
                connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                server->connectToHost(QHostAddress::LocalHost, m_serverPort);
                m_relayed.append(client);
            }
        });
    }
    // Runs on the relay's thread only. The mode changes first, then the connections of the former
    // mode are aborted: going dark cuts the relayed ones, mending cuts the silent ones.
    void cut(bool blackHole)
    {
        m_blackHole = blackHole;
        // Relayed clients delete themselves when they disconnect, so entries may have become null
        // since they were added.
        for (const QPointer<QTcpSocket> &client : std::as_const(blackHole ? m_relayed : m_silent)) {
            if (client)
                client->abort();
        }
        (blackHole ? m_relayed : m_silent).clear();
    }

    QThread m_thread;
    // Being a child makes it follow the relay between threads. As a member it is destroyed before
    // the QObject base deletes its children, so it is not deleted twice.
    QTcpServer m_listener {this};
    quint16 m_serverPort;
    // Once the thread has started, this flag and the two lists are touched on that thread alone,
    // which is why there is no lock.
    bool m_blackHole = false;
    QList<QPointer<QTcpSocket>> m_relayed;
    QList<QPointer<QTcpSocket>> m_silent;
};

} // namespace

// Each test builds its own folder, writer or service, so none depends on what another left behind.
// A slot ending in _data fills the table its namesake runs through, once per row.
class TestServiceRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesWaitWhileTheDatabaseIsAway();
    void aFullQueueGivesUpTheOldest();
    void blackHoledPostgresStallsNothing();
    void recordFileIsTheOwnersOnly();
    void passwordsFromCredentialsOrFile_data();
    void passwordsFromCredentialsOrFile();
    void addressWithPassword_data();
    void addressWithPassword();
};

// SQLite: written in order; a file that goes away makes the record unhealthy
// and keeps what comes meanwhile, written to the new file once it can be made.
void TestServiceRecord::entriesWaitWhileTheDatabaseIsAway()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.db"));
    RecordWriter::Settings settings;
    settings.target = path;
    // Short intervals let the writer notice the broken file and the mended one well within the
    // time the QTRY macros wait.
    settings.checkIntervalMs = 50;
    settings.firstRetryMs = 10;
    settings.maxRetryMs = 50;
    RecordWriter writer(settings);
    int written = 0;
    // The signal carries a number of entries, not of batches, so the sum is what has been written
    // in total. The context object keeps the counter on the test's thread.
    connect(&writer, &RecordWriter::written, this, [&](int entries) { written += entries; });

    writer.write({EntryFor(QStringLiteral("http://a.example/")), EntryFor(QStringLiteral("http://b.example/"))});
    QTRY_COMPARE(written, 2);
    QCOMPARE(SitesIn(path), (QStringList {QStringLiteral("http://a.example/"), QStringLiteral("http://b.example/")}));
    QVERIFY(writer.healthy());

    BreakFile(path);
    // Nothing is waiting to be written here: the regular check alone has to find the file broken.
    QTRY_VERIFY(!writer.healthy());
    writer.write({EntryFor(QStringLiteral("http://c.example/"))});
    writer.write({EntryFor(QStringLiteral("http://d.example/"))});
    QVERIFY(!writer.healthy());

    MendFile(path);
    QTRY_VERIFY(writer.healthy());
    QTRY_COMPARE(written, 4);
    // The first two sites went away with the old file; the new one holds just what was queued
    // meanwhile. The count of 4 spans both files.
    QCOMPARE(SitesIn(path), (QStringList {QStringLiteral("http://c.example/"), QStringLiteral("http://d.example/")}));
    QCOMPARE(writer.notRecorded(), 0);
}

void TestServiceRecord::aFullQueueGivesUpTheOldest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.db"));
    // Broken before the writer exists, so no entry can slip into a database before the queue is
    // full.
    BreakFile(path);
    RecordWriter::Settings settings;
    settings.target = path;
    settings.checkIntervalMs = 50;
    settings.firstRetryMs = 10;
    settings.maxRetryMs = 50;
    settings.maxQueued = 2;
    RecordWriter writer(settings);
    int written = 0;
    connect(&writer, &RecordWriter::written, this, [&](int entries) { written += entries; });
    for (const char *site :
         {"http://1.example/", "http://2.example/", "http://3.example/", "http://4.example/", "http://5.example/"})
        writer.write({EntryFor(QLatin1String(site))});
    // Five entries with room for two: 1, 2 and 3 are given up as later ones arrive, 4 and 5 stay.
    QTRY_COMPARE(writer.notRecorded(), 3);
    QCOMPARE(written, 0);
    MendFile(path);
    QTRY_COMPARE(written, 2);
    QCOMPARE(SitesIn(path), (QStringList {QStringLiteral("http://4.example/"), QStringLiteral("http://5.example/")}));
}

// The database's network breaks while the service runs: /healthz keeps
// answering at once (soon saying the database is away), a submission is still
// answered, and its record is written once the database is back.
void TestServiceRecord::blackHoledPostgresStallsNothing()
{
    if (TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    ScratchPostgres scratch;
    QVERIFY2(!scratch.address().isEmpty(), qPrintable(scratch.error()));
    QUrl server(scratch.address());
    Relay relay(quint16(server.port()));
    QUrl throughRelay = server;
    throughRelay.setPort(relay.port());
    // Replaces the whole query. The value is in seconds; without it the PostgreSQL client library
    // would wait without limit for a server that accepts the connection and then says nothing.
    throughRelay.setQuery(QStringLiteral("connect_timeout=2"));

    FakeEngine engine;
    QVERIFY(engine.listen());
    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Plain_Get"), Channel::GetTemplate, engine.url(QStringLiteral("/add?u={url}")))});
    config.record.databaseCheckMs = 200;
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(throughRelay.toString(), &error), qPrintable(error));
    SubmissionService service(config, &log);
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);
    QSignalSpy recorded(&service, &SubmissionService::submissionRecorded);
    QCOMPARE(StatusCodeOf(
                 Get(port, SubmissionTarget({QStringLiteral("Plain_Get")}, QStringLiteral("http://before.example/")))),
             200);
    // The first entry must be in the database before the network breaks, or the final count and
    // order would prove nothing about the outage.
    QTRY_COMPARE(recorded.size(), 1);

    relay.blackHole();
    bool sawUnavailable = false;
    qint64 slowest = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray health = Get(port, "/healthz");
        slowest = qMax(slowest, clock.elapsed());
        // Both answers are right at this stage, as the outage may not have been noticed yet. What
        // counts is that an answer comes.
        QVERIFY2(StatusCodeOf(health) == 200 || StatusCodeOf(health) == 503, health.constData());
        sawUnavailable = sawUnavailable || BodyOf(health) == "database: unavailable\nlimits: ok\n";
    }
    // The limit lies well below the 2 second connection timeout, so an event loop that waited for
    // even one attempt to time out would exceed it.
    QVERIFY2(slowest < 500, qPrintable(QStringLiteral("a health check took %1 ms").arg(slowest)));
    // If one of the twenty quick checks already saw the outage, this passes at once; otherwise it
    // keeps asking.
    QTRY_VERIFY_WITH_TIMEOUT(sawUnavailable || StatusCodeOf(Get(port, "/healthz")) == 503, 10000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(StatusCodeOf(
                 Get(port, SubmissionTarget({QStringLiteral("Plain_Get")}, QStringLiteral("http://during.example/")))),
             200);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    relay.mend();
    // Generous, since the writer may first have to sit out a connection timeout and its own pause
    // between retries.
    QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 2, 40000);
    QTRY_COMPARE_WITH_TIMEOUT(StatusCodeOf(Get(port, "/healthz")), 200, 10000);
    // Read at the server's own address, past the relay, so the result shows what the database
    // really holds.
    const QStringList sites = SitesIn(scratch.address());
    QCOMPARE(sites, (QStringList {QStringLiteral("http://before.example/"), QStringLiteral("http://during.example/")}));
    QCOMPARE(service.recordsNotWritten(), 0);
}

void TestServiceRecord::recordFileIsTheOwnersOnly()
{
    QTemporaryDir dir;
    // A usual mask, under which an ordinary new file would get 0644 and a folder 0755. The 0600
    // and 0700 expected below therefore cannot come from the mask. It applies to the whole
    // process.
    const mode_t before = ::umask(022);
    const QString path = dir.filePath(QStringLiteral("fresh.db"));
    {
        SubmissionRecord log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        QVERIFY(log.record(EntryFor(QStringLiteral("http://a.example/")), &error));
    }
    // The state folder the service makes for it is its owner's only too.
    const QString state = dir.filePath(QStringLiteral("state"));
    // The lookup knows this one variable, and the folder it names does not exist yet, so the call
    // itself has to make it.
    const QString database = DefaultDatabasePath(
        [&](const char *name) {
            return qstrcmp(name, "STATE_DIRECTORY") == 0 ? QFile::encodeName(state) : QByteArray();
        },
        nullptr);
    ::umask(before);
    QCOMPARE(ModeOf(path), 0600);
    QCOMPARE(database, state + QStringLiteral("/quillomat-service.db"));
    QCOMPARE(ModeOf(state), 0700);
}

void TestServiceRecord::passwordsFromCredentialsOrFile_data()
{
    QTest::addColumn<QByteArray>("credential"); // in $CREDENTIALS_DIRECTORY/database-password; empty: none
    QTest::addColumn<QByteArray>("file");       // the password file's content; empty: no file given
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("refused");

    QTest::newRow("neither") << QByteArray() << QByteArray() << 0600 << QByteArray() << false;
    // The line end that editors and tools leave behind is not part of the password; the file row
    // below does the same with a carriage return.
    QTest::newRow("credential") << QByteArray("from-manager\n") << QByteArray() << 0600 << QByteArray("from-manager")
                                << false;
    QTest::newRow("credential before file")
        << QByteArray("from-manager") << QByteArray("from-file") << 0600 << QByteArray("from-manager") << false;
    QTest::newRow("file 0600") << QByteArray() << QByteArray("from-file\r\n") << 0600 << QByteArray("from-file")
                               << false;
    QTest::newRow("file 0400") << QByteArray() << QByteArray("s3cret") << 0400 << QByteArray("s3cret") << false;
    // Any read bit beyond the owner's is enough to refuse: no password comes back, and an error is
    // set.
    QTest::newRow("file readable by others") << QByteArray() << QByteArray("s3cret") << 0644 << QByteArray() << true;
    QTest::newRow("file readable by the group") << QByteArray() << QByteArray("s3cret") << 0640 << QByteArray() << true;
    // Just a line end, so nothing is left once it is stripped. Unlike the first row, where no file
    // is named and an empty password is fine, a named file without a password is an error.
    QTest::newRow("empty file") << QByteArray() << QByteArray("\n") << 0600 << QByteArray() << true;
}

void TestServiceRecord::passwordsFromCredentialsOrFile()
{
    QFETCH(QByteArray, credential);
    QFETCH(QByteArray, file);
    QFETCH(int, fileMode);
    QFETCH(QByteArray, password);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    // Made even for rows without a credential, so those cover a credentials folder that lacks this
    // entry.
    QVERIFY(QDir().mkpath(credentials));
    if (!credential.isEmpty()) {
        QFile out(credentials + QStringLiteral("/database-password"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(credential);
    }
    QString path;
    if (!file.isEmpty()) {
        path = dir.filePath(QStringLiteral("password"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Written out and closed before the mode is set. The mode is set explicitly because the
        // one given at creation depends on the process's mask.
        out.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)) == 0);
    }
    const EnvironmentLookup environment = [&](const char *name) {
        return qstrcmp(name, "CREDENTIALS_DIRECTORY") == 0 ? QFile::encodeName(credentials) : QByteArray();
    };
    QString error;
    QCOMPARE(ServicePassword(environment, "database-password", path, &error), password);
    QCOMPARE(!error.isEmpty(), refused);
    // The reason names the file, never what it holds.
    QVERIFY(!error.contains(QLatin1String("s3cret")));
}

void TestServiceRecord::addressWithPassword_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");

    // The password is full of characters that delimit the parts of a URL. Put in raw, its @ or /
    // would end the user part early; encoded, @ becomes %40.
    QTest::newRow("postgres on TCP") << QStringLiteral(
        "postgresql://quillomat@db.example:5432/record?sslmode=verify-full")
                                     << QStringLiteral("p@ss:w/rd?#&%");
    // The host is empty and the socket folder stands in the query, so the user part must survive
    // without a host after it.
    QTest::newRow("postgres on a socket folder")
        << QStringLiteral("postgresql://quillomat@/record?host=/run/postgresql") << QStringLiteral("secret");
    // No user name here: the password has to go in with the name left empty.
    QTest::newRow("redis") << QStringLiteral("redis://127.0.0.1:6379/0") << QStringLiteral("an other one");
}

void TestServiceRecord::addressWithPassword()
{
    QFETCH(QString, address);
    QFETCH(QString, password);
    const QUrl with(AddressWithPassword(address, password.toUtf8()), QUrl::StrictMode);
    QVERIFY(with.isValid());
    // Decoding must give back exactly the password that went in, while the next two checks show
    // that the rest of the address and the user name are unchanged.
    QCOMPARE(with.password(QUrl::FullyDecoded), password);
    QCOMPARE(with.adjusted(QUrl::RemoveUserInfo), QUrl(address).adjusted(QUrl::RemoveUserInfo));
    QCOMPARE(with.userName(), QUrl(address).userName());
    // An address that names its own password keeps it; no password changes nothing.
    QCOMPARE(AddressWithPassword(with.toString(QUrl::FullyEncoded), "other"), with.toString(QUrl::FullyEncoded));
    QCOMPARE(AddressWithPassword(address, QByteArray()), address);
}

// Runs with a QCoreApplication, so no display is needed while the event loop for sockets, timers
// and queued signals is there.
QTEST_GUILESS_MAIN(TestServiceRecord)
#include "tst_service_record.moc"
