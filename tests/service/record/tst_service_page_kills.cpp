// The service program killed (SIGKILL) at each point of a site's first
// submission, on SQLite and on PostgreSQL, and then the site submitted again
// to a new process on the same record: the second submission sends only what
// was due and not confirmed. Never a page the first did not find due (older,
// undated), every due page whose batch had no answer, and of the batches
// answered at most the last two again (the one whose answer came and whose
// rows were being written, beside the one in flight); after the reply only
// the submitted address, which always goes. The PostgreSQL rows need the
// server scripts/start-test-servers.sh starts and say they were skipped
// without it.
#include "FakeEngine.h"
#include "SharedTestServers.h"
#include "SiteFixtures.h"
#include "SiteKey.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

const QString SiteHost = QStringLiteral("www.killed-site.example");
const QByteArray Secret = "kill-test-secret-0123456789abcdef-01";
constexpr int Pages = 2000;
constexpr int BatchSize = 100;

enum class KillPoint { Reading, BetweenPosts, AfterReply, DuringStore };

// One service process on a configuration; its port read from the line it
// prints once listening.
class ServiceProcess
{
public:
    bool start(const QString &configPath, QString *problem)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLOMAT_SERVICE_SECRET"), QString::fromLatin1(Secret));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(QUILLOMAT_SERVICE_BINARY));
        m_process.setArguments({QStringLiteral("--config"), configPath, QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += m_process.readAllStandardError(); });
        m_process.start();
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            QTest::qWait(10);
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_log));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
        *problem = QStringLiteral("the service did not start: ") + QString::fromUtf8(m_log);
        return false;
    }
    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    QByteArray log() const { return m_log; }

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// A submission on its way; the reply is read until the service closes.
struct Submission
{
    QTcpSocket socket;
    QByteArray reply;
    bool over = false;

    void start(quint16 port, const QString &url, int seconds = 20)
    {
        const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=" + QByteArray::number(seconds)
            + "&email=owner@site.example&url=" + QUrl::toPercentEncoding(url) + "&Idx_Now=1";
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { reply += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { over = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [this] { over = true; });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    bool replied() const { return reply.contains("</html>"); }
};

QSet<QString> Union(const QList<QStringList> &batches, qsizetype from, qsizetype to)
{
    QSet<QString> all;
    for (qsizetype i = qMax<qsizetype>(0, from); i < qMin(to, batches.size()); ++i) {
        for (const QString &url : batches.at(i))
            all.insert(url);
    }
    return all;
}

// The site (a third of its pages changed within the last days, due at a
// first submission; a third long ago; a third undated), the endpoint, and
// the service's configuration on a new record.
class KilledSite
{
public:
    explicit KilledSite(bool postgres)
    {
        m_database = m_dir.filePath(QStringLiteral("record.db"));
        if (postgres) {
            if (TestPostgresAddress().isEmpty()) {
                m_skip = NoPostgresReason;
                return;
            }
            m_scratch = std::make_unique<ScratchPostgres>();
            m_database = m_scratch->address();
            if (m_database.isEmpty()) {
                m_error = m_scratch->error();
                return;
            }
        }
        if (!site.listen() || !endpoint.listen()) {
            m_error = QStringLiteral("cannot listen on 127.0.0.1");
            return;
        }
        origin = QStringLiteral("http://%1:%2").arg(SiteHost).arg(site.port());
        submitted = origin + QStringLiteral("/");
        const QString key = SiteKey(Secret, SiteHost, 32);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QList<QPair<QString, QString>> entries;
        due = {submitted};
        for (int i = 0; i < Pages; ++i) {
            const QString url = origin + QStringLiteral("/page-%1.html").arg(i);
            QString lastmod;
            if (i % 3 == 0) {
                lastmod = QDateTime::fromSecsSinceEpoch(now - 86400, Qt::UTC).toString(Qt::ISODate);
                due.insert(url);
            } else if (i % 3 == 1) {
                lastmod = QDateTime::fromSecsSinceEpoch(now - 200 * 86400, Qt::UTC).toString(Qt::ISODate);
            }
            entries.append({url, lastmod});
        }
        FakeEngine::Behaviour missing;
        missing.status = 404;
        site.setBehaviour(missing);
        site.setBehaviour("/robots.txt",
                          Document("User-agent: *\nSitemap: " + origin.toUtf8() + "/sitemap.xml\n", "text/plain"));
        site.setBehaviour("/sitemap.xml", Document(UrlSetXml(entries)));
        site.setBehaviour('/' + KeyFileName(key).toUtf8(), Document(key.toUtf8() + "\n", "text/plain"));

        QByteArray config = "indexnow-endpoint = " + endpoint.url(QStringLiteral("/indexnow")).toUtf8()
            + "\nengine = Idx_Now indexnow\n";
        // The client reads the service's whole list of engines: the others send nothing.
        for (int i = 1; i < 40; ++i)
            config += "engine = Quiet_" + QByteArray::number(i) + " none\n";
        config += "site-host = " + SiteHost.toUtf8() + " 127.0.0.1\nallow-private-sites = yes\nsite-ports = 80 443 "
            + QByteArray::number(site.port()) + "\nindexnow-batch-size = " + QByteArray::number(BatchSize)
            + "\ndatabase = " + m_database.toUtf8() + "\n";
        // The pages go as the sitemaps date them: no check before.
        config += "site-checks-per-day = 0\n";
        configPath = m_dir.filePath(QStringLiteral("service.conf"));
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            m_error = QStringLiteral("cannot write the configuration");
    }

    const char *skip() const { return m_skip; }
    QString database() const { return m_database; }
    QString error() const { return m_error; }

    FakeEngine site;
    FakeEngine endpoint;
    QString origin;
    QString submitted;
    QSet<QString> due; // what a first submission sends
    QString configPath;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScratchPostgres> m_scratch;
    QString m_database;
    QString m_error;
    const char *m_skip = nullptr;
};

// The addresses of an IndexNow POST.
QStringList UrlList(const FakeEngine::Received &request)
{
    QStringList urls;
    for (const QJsonValue &value :
         QJsonDocument::fromJson(request.body).object().value(QStringLiteral("urlList")).toArray())
        urls.append(value.toString());
    return urls;
}

#define OPEN_SITE(fixture)                                                                                             \
    KilledSite fixture(postgres);                                                                                      \
    if (fixture.skip())                                                                                                \
        QSKIP(fixture.skip());                                                                                         \
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()))

} // namespace

class TestServicePageKills : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedAtEachPoint_data();
    void killedAtEachPoint();
    void overlappingSubmissionsOfASite_data();
    void overlappingSubmissionsOfASite();
    void slowRecordKeepsTheTimeLimit();
};

void TestServicePageKills::killedAtEachPoint_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<KillPoint>("point");
    for (const bool postgres : {false, true}) {
        const char *database = postgres ? "PostgreSQL" : "SQLite";
        QTest::addRow("%s, during the reading", database) << postgres << KillPoint::Reading;
        QTest::addRow("%s, between two POSTs", database) << postgres << KillPoint::BetweenPosts;
        QTest::addRow("%s, right after the reply", database) << postgres << KillPoint::AfterReply;
        QTest::addRow("%s, as the last POST is answered (during its store)", database)
            << postgres << KillPoint::DuringStore;
    }
}

void TestServicePageKills::killedAtEachPoint()
{
    QFETCH(bool, postgres);
    QFETCH(KillPoint, point);
    OPEN_SITE(fixture);
    FakeEngine &site = fixture.site;
    FakeEngine &endpoint = fixture.endpoint;
    const QString &configPath = fixture.configPath;
    const QString &submitted = fixture.submitted;
    const QSet<QString> &due = fixture.due;

    // The first submission, and the kill at its point.
    auto first = std::make_unique<ServiceProcess>();
    QString problem;
    QVERIFY2(first->start(configPath, &problem), qPrintable(problem));
    QList<QStringList> batches; // as the endpoint received them
    const qsizetype dueBatches = (due.size() + BatchSize - 1) / BatchSize;
    bool killed = false;
    qsizetype answered = 0; // batches the endpoint answered before the kill
    endpoint.setRequestLogger([&](const FakeEngine::Received &request) {
        batches.append(UrlList(request));
        if (killed)
            return;
        if (point == KillPoint::BetweenPosts && batches.size() == 5) {
            first->kill();
            killed = true;
            answered = 4;
        } else if (point == KillPoint::DuringStore && batches.size() == dueBatches) {
            // Once this answer is on its way.
            QTimer::singleShot(0, [&] {
                first->kill();
                killed = true;
            });
            answered = batches.size();
        }
    });
    site.setRequestLogger([&](const FakeEngine::Received &request) {
        if (point == KillPoint::Reading && request.target == "/sitemap.xml" && !killed) {
            first->kill();
            killed = true;
        }
    });
    Submission submission;
    submission.start(first->port(), submitted);
    if (point == KillPoint::AfterReply) {
        QTRY_VERIFY_WITH_TIMEOUT(submission.replied(), 20000);
        first->kill();
        killed = true;
        answered = batches.size();
        QCOMPARE(answered, dueBatches);
    }
    QTRY_VERIFY_WITH_TIMEOUT(killed && !first->running(), 20000);
    QVERIFY2(killed, first->log().constData());
    const QList<QStringList> sentFirst = batches;

    // The next submission, to a new process on the same record.
    batches.clear();
    endpoint.setRequestLogger([&](const FakeEngine::Received &request) { batches.append(UrlList(request)); });
    site.setRequestLogger({});
    ServiceProcess second;
    QVERIFY2(second.start(configPath, &problem), qPrintable(problem));
    Submission again;
    again.start(second.port(), submitted);
    QTRY_VERIFY_WITH_TIMEOUT(again.over, 20000);
    QVERIFY2(again.replied(), again.reply.constData());
    const QSet<QString> sent = Union(batches, 0, batches.size());

    // Never a page that was not due.
    QVERIFY2((sent - due).isEmpty(), qPrintable(QStringList((sent - due).values()).join(QLatin1Char(' '))));
    // Every due page whose batch IndexNow had not answered.
    const QSet<QString> confirmed = Union(sentFirst, 0, answered);
    QCOMPARE(due - confirmed - sent, QSet<QString>());
    // Of the answered batches, at most the last two again; after the reply
    // only the submitted address.
    const QSet<QString> settled = Union(sentFirst, 0, point == KillPoint::AfterReply ? answered : answered - 2);
    QCOMPARE((sent & settled) - QSet<QString> {submitted}, QSet<QString>());
    QVERIFY(sent.contains(submitted));
    if (point == KillPoint::Reading)
        QCOMPARE(sent, due);
}

void TestServicePageKills::overlappingSubmissionsOfASite_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// Two submissions of one site at once: the second waits for the first and
// plans on its rows, so each due page goes once (the submitted address, which
// always goes, twice).
void TestServicePageKills::overlappingSubmissionsOfASite()
{
    QFETCH(bool, postgres);
    OPEN_SITE(fixture);
    QHash<QString, int> times;
    // The first is still sending when the second has read the site.
    FakeEngine::Behaviour slow;
    slow.delayMs = 100;
    fixture.endpoint.setBehaviour(slow);
    fixture.endpoint.setRequestLogger([&](const FakeEngine::Received &request) {
        for (const QString &url : UrlList(request))
            ++times[url];
    });
    ServiceProcess service;
    QString problem;
    QVERIFY2(service.start(fixture.configPath, &problem), qPrintable(problem));
    Submission one;
    Submission two;
    one.start(service.port(), fixture.submitted);
    two.start(service.port(), fixture.submitted);
    QTRY_VERIFY_WITH_TIMEOUT(one.over && two.over, 20000);
    QVERIFY2(one.replied() && two.replied(), service.log().constData());
    QCOMPARE(times.value(fixture.submitted), 2);
    times.remove(fixture.submitted);
    QCOMPARE(QSet<QString>(times.keyBegin(), times.keyEnd()), fixture.due - QSet<QString> {fixture.submitted});
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
}

// A record that stops taking rows while a submission sends (another
// connection holds SQLite's write lock): the reply still comes within the
// submission's time, with what IndexNow answered to each POST.
void TestServicePageKills::slowRecordKeepsTheTimeLimit()
{
    const bool postgres = false;
    OPEN_SITE(fixture);
    ServiceProcess service;
    QString problem;
    QVERIFY2(service.start(fixture.configPath, &problem), qPrintable(problem));
    QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    lock.setDatabaseName(fixture.database());
    QVERIFY(lock.open());
    QSqlQuery hold(lock);
    int posts = 0;
    fixture.endpoint.setRequestLogger([&](const FakeEngine::Received &) {
        if (++posts == 1)
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
    });
    QElapsedTimer clock;
    clock.start();
    Submission submission;
    submission.start(service.port(), fixture.submitted, 2);
    QTRY_VERIFY_WITH_TIMEOUT(submission.over, 10000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(submission.replied(), submission.reply.constData());
    QVERIFY2(elapsed < 2000 + 1500, qPrintable(QString::number(elapsed)));
    QVERIFY(posts >= 2);
    // IndexNow's own outcome, not only the job's "no answer".
    QVERIFY2(submission.reply.contains("POST 1 of"), submission.reply.constData());
    hold.exec(QStringLiteral("ROLLBACK"));
    hold = QSqlQuery();
    lock.close();
    lock = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
}

QTEST_GUILESS_MAIN(TestServicePageKills)
#include "tst_service_page_kills.moc"
