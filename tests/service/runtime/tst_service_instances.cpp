// Two quillomat-service processes behind no load balancer but the test
// itself, sharing one PostgreSQL and one Redis, in front of fake engines: a
// client's submissions count across both, an engine's pace holds for both
// together, a 429 seen by one holds the other back, and every submission
// lands in the one record. Needs the servers scripts/test.sh starts.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr double PacedRate = 5.0; // requests a second to the paced engine

// One service process; its port read from the line it prints once listening.
class Instance
{
public:
    bool start(const QString &configPath, QString *problem)
    {
        m_process.setProgram(QStringLiteral(QUILLOMAT_SERVICE_BINARY));
        m_process.setArguments({QStringLiteral("--config"), configPath, QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            *problem = m_process.errorString();
            return false;
        }
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            m_process.waitForReadyRead(100);
            m_log += m_process.readAllStandardError();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_log));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        *problem = QStringLiteral("the service did not start: ") + QString::fromUtf8(m_log);
        return false;
    }
    ~Instance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(8000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

struct Call
{
    quint16 port = 0;
    QString source; // the client's address, one of 127.0.0.0/8
    QByteArray target;
};

// Sends all the calls at once, each from its client address, and returns the
// answers in the same order once every connection has closed.
QList<QByteArray> SendAll(const QList<Call> &calls, int limitMs = 15000)
{
    QList<QByteArray> answers(calls.size());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int open = int(calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &answers, i] { answers[i] += s->readAll(); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [&open] { --open; });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [s, &open](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError && s->state() == QAbstractSocket::UnconnectedState)
                --open;
        });
        QObject::connect(s, &QTcpSocket::connected, s, [s, target = calls.at(i).target] {
            s->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n");
        });
        s->bind(QHostAddress(calls.at(i).source), 0);
        s->connectToHost(QHostAddress::LocalHost, calls.at(i).port);
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer clock;
    clock.start();
    while (open > 0 && clock.elapsed() < limitMs)
        QTest::qWait(5);
    return answers;
}

} // namespace

class TestServiceInstances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoInstancesShareTheLimitsAndTheRecord();
};

void TestServiceInstances::twoInstancesShareTheLimitsAndTheRecord()
{
    if (TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    if (TestRedisAddress().isEmpty())
        QSKIP(NoRedisReason);
    ScratchPostgres scratch;
    QVERIFY2(!scratch.address().isEmpty(), qPrintable(scratch.error()));

    FakeEngine paced;
    FakeEngine busy;
    FakeEngine calm;
    QVERIFY(paced.listen() && busy.listen() && calm.listen());
    FakeEngine::Behaviour tooMany;
    tooMany.status = 429;
    tooMany.headers = {{"Retry-After", "120"}};
    busy.setBehaviour(tooMany);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> pacedArrivals;
    paced.setRequestLogger([&](const FakeEngine::Received &) { pacedArrivals.append(clock.elapsed()); });

    QByteArray text = "sponsor-title = Test Sponsor\nsponsor-link = https://sponsor.example/\n"
                      "sponsor-message = A message\nsponsor-adtype = banner\n"
                      "max-timeout-ms = 5000\nsubmissions-per-minute = 4\n"
                      "engine-requests-per-second = "
        + QByteArray::number(PacedRate)
        + "\nengine-burst = 1\n"
          "database = "
        + scratch.address().toUtf8()
        + "\n"
          "redis = "
        + TestRedisAddress().toUtf8()
        + "\n"
          "redis-key-prefix = "
        + RandomName(QStringLiteral("t:")).toUtf8() + ":\n";
    text += "engine = Paced_Get get " + paced.url(QStringLiteral("/add?u={url}")).toUtf8() + '\n';
    text += "engine = Busy_Get get " + busy.url(QStringLiteral("/add?u={url}")).toUtf8() + '\n';
    text += "engine = Calm_Get get " + calm.url(QStringLiteral("/add?u={url}")).toUtf8() + '\n';
    for (int i = 3; i < EngineCount; ++i)
        text += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    const ConfigResult parsed = ParseServiceConfig(text, {});
    QVERIFY2(parsed.ok, qPrintable(parsed.errors.join(QLatin1Char('\n'))));
    QTemporaryDir dir;
    const QString configPath = dir.filePath(QStringLiteral("service.conf"));
    {
        QFile file(configPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Both start against the same, empty database: the schema is made once.
    Instance a;
    Instance b;
    QString problem;
    QVERIFY2(a.start(configPath, &problem), qPrintable(problem));
    QVERIFY2(b.start(configPath, &problem), qPrintable(problem));
    QCOMPARE(StatusCodeOf(Get(a.port(), "/healthz")), 200);
    QCOMPARE(StatusCodeOf(Get(b.port(), "/healthz")), 200);

    // One client, four submissions a minute, whichever instance they reach.
    const QByteArray quiet = SubmissionTarget({QStringLiteral("Quiet_5")});
    const QString client = QStringLiteral("127.0.0.2");
    for (quint16 port : {a.port(), b.port(), a.port(), b.port()})
        QCOMPARE(StatusCodeOf(SendAll({{port, client, quiet}}).at(0)), 200);
    for (quint16 port : {a.port(), b.port()}) {
        const QByteArray refused = SendAll({{port, client, quiet}}).at(0);
        QCOMPARE(StatusCodeOf(refused), 429);
        QVERIFY(refused.contains("Retry-After: "));
    }

    // The paced engine: twelve submissions at once, half to each instance,
    // each from its own client. Together they reach it at most PacedRate a
    // second (one more in a window for timer jitter); each instance pacing on
    // its own would have sent twice that.
    QList<Call> calls;
    const int pacedCount = 12;
    for (int i = 0; i < pacedCount; ++i)
        calls.append({i % 2 ? b.port() : a.port(), QStringLiteral("127.0.1.%1").arg(i + 1),
                      SubmissionTarget({QStringLiteral("Paced_Get")})});
    const QList<QByteArray> pacedAnswers = SendAll(calls);
    for (const QByteArray &answer : pacedAnswers) {
        QCOMPARE(StatusCodeOf(answer), 200);
        QCOMPARE(ClientStatuses(answer, parsed.config).value(QStringLiteral("Paced_Get")), EngineStatus::Received);
    }
    QCOMPARE(pacedArrivals.size(), pacedCount);
    std::sort(pacedArrivals.begin(), pacedArrivals.end());
    int mostInASecond = 0;
    for (qsizetype i = 0; i < pacedArrivals.size(); ++i) {
        const auto end = std::lower_bound(pacedArrivals.begin() + i, pacedArrivals.end(), pacedArrivals.at(i) + 1000);
        mostInASecond = qMax(mostInASecond, int(end - (pacedArrivals.begin() + i)));
    }
    QVERIFY2(mostInASecond <= int(PacedRate) + 1,
             qPrintable(QStringLiteral("%1 requests within one second").arg(mostInASecond)));
    const qint64 span = pacedArrivals.last() - pacedArrivals.first();
    QVERIFY2(span >= qint64((pacedCount - 1) * 1000 / PacedRate * 0.9), qPrintable(QString::number(span)));

    // A 429 seen by one instance holds the engine back for the other: it is
    // not asked again, while another engine of the same submission is.
    const QByteArray first =
        SendAll({{a.port(), QStringLiteral("127.0.2.1"), SubmissionTarget({QStringLiteral("Busy_Get")})}}).at(0);
    QCOMPARE(ClientStatuses(first, parsed.config).value(QStringLiteral("Busy_Get")), EngineStatus::RateLimited);
    QCOMPARE(busy.requestCount(), 1);
    const QByteArray second = SendAll({{b.port(), QStringLiteral("127.0.2.2"),
                                        SubmissionTarget({QStringLiteral("Busy_Get"), QStringLiteral("Calm_Get")})}})
                                  .at(0);
    const QMap<QString, QByteArray> statuses = ClientStatuses(second, parsed.config);
    QCOMPARE(statuses.value(QStringLiteral("Busy_Get")), EngineStatus::RateLimited);
    QCOMPARE(statuses.value(QStringLiteral("Calm_Get")), EngineStatus::Received);
    QCOMPARE(busy.requestCount(), 1);
    QCOMPARE(calm.requestCount(), 1);

    // Every submission and refusal of both instances is in the one record.
    const QUrl address(scratch.address());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
        db.setHostName(address.host());
        db.setPort(address.port());
        db.setUserName(address.userName());
        db.setDatabaseName(address.path().mid(1));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QTRY_VERIFY_WITH_TIMEOUT(q.exec(QStringLiteral("SELECT COUNT(*) FROM submissions")) && q.next()
                                     && q.value(0).toInt() == 4 + 2 + pacedCount + 2,
                                 5000);
        QVERIFY(q.exec(QStringLiteral("SELECT outcome, COUNT(*) FROM submissions GROUP BY outcome ORDER BY outcome")));
        QMap<QString, int> outcomes;
        while (q.next())
            outcomes.insert(q.value(0).toString(), q.value(1).toInt());
        QCOMPARE(outcomes,
                 (QMap<QString, int> {{QStringLiteral("rate-limited"), 2},
                                      {QStringLiteral("submitted"), 4 + pacedCount + 2}}));
        QVERIFY(q.exec(
            QStringLiteral("SELECT COUNT(*) FROM engine_results WHERE engine = 'Paced_Get' AND status = 'succ'")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), pacedCount);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

QTEST_GUILESS_MAIN(TestServiceInstances)
#include "tst_service_instances.moc"
