// Exchanges that fail, run by the session against real sockets on loopback:
// a refused port, a host that does not exist, a service that never answers,
// an address that cannot be read, and TLS with a throw-away authority
// (trusted, untrusted, certificate for another host). Each ends the busy
// state and the status line and says what went wrong, naming the service.
#include "profiles/DataFiles.h"
#include "service_client/Request.h"
#include "service_client/SubmissionSession.h"
#include "service_client/Winsock.h"
#include "support/DataFolderFixture.h"
#include "support/LoopbackServer.h"
#include "support/RecordingSessionView.h"
#include "support/ServicePages.h"
#include "support/TestCertificates.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString ScriptPath = QStringLiteral("/cgi-bin/quillo/quillomat.cgi");

// The calls of an exchange that ended in failure with this message.
QStringList failedExchange(const QString &message)
{
    return {QStringLiteral("busy"),
            QStringLiteral("tick"),
            QStringLiteral("idle"),
            QStringLiteral("untick"),
            QStringLiteral("message: ") + message,
            QStringLiteral("count")};
}

SessionInputs submissionInputs()
{
    SessionInputs inputs;
    inputs.address = QStringLiteral("my.site.example");
    inputs.email = QStringLiteral("owner@site.example");
    for (const QString &name : testWireNames())
        inputs.slots.append(EngineSlot {name, TickState::Ticked});
    return inputs;
}

} // namespace

class TestSessionFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QSslSocket::supportsSsl())
            m_certificates = MakeTestCertificates();
    }
    void init()
    {
        QVERIFY(UseFreshDataFolder(m_dir, QStringLiteral(QUILLOMAT_ASSETS_DIR)));
        m_server.reset(new LoopbackServer);
        QVERIFY(m_server->start());
    }
    void cleanup()
    {
        Winsock::setExtraCaCertificates({});
        m_server.reset();
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        m_dir.reset();
    }

    void unreachableServiceEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("address"); // "%1" stands for the loopback server's port
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warned"); // plain http off this machine: the warning comes first
        QTest::newRow("refused port, update")
            << QStringLiteral("127.0.0.1:%1") + ScriptPath << true
            << QStringLiteral(
                   "The submission service at 127.0.0.1:%1 could not be reached: the connection was refused.")
            << false;
        QTest::newRow("refused port, submission")
            << QStringLiteral("http://127.0.0.1:%1") + ScriptPath << false
            << QStringLiteral(
                   "The submission service at 127.0.0.1:%1 could not be reached: the connection was refused.")
            << false;
        QTest::newRow("unknown host") << QStringLiteral("quillomat-test.invalid") + ScriptPath << true
                                      << QStringLiteral("The submission service at quillomat-test.invalid could not "
                                                        "be reached: the host was not found.")
                                      << true;
        QTest::newRow("address that cannot be read")
            << QStringLiteral("ftp://127.0.0.1:%1") + ScriptPath << true
            << QStringLiteral("The submission service address \"ftp://127.0.0.1:%1") + ScriptPath
                + QStringLiteral("\" cannot be used: it begins with \"ftp://\"; only http:// and https:// are "
                                 "understood.")
            << false;
    }
    void unreachableServiceEndsWithAMessage()
    {
        QFETCH(QString, address);
        QFETCH(bool, update);
        QFETCH(QString, message);
        QFETCH(bool, warned);
        const quint16 port = m_server->port();
        m_server->stop();
        if (address.contains(QLatin1String("%1"))) {
            address = address.arg(port);
            message = message.arg(port);
        }

        RecordingSessionView view;
        SubmissionSession session(view, address);
        session.start(update ? OperationKind::Update : OperationKind::Submission,
                      update ? SessionInputs() : submissionInputs());
        QTRY_COMPARE_WITH_TIMEOUT(view.busyCount, 1, 20000);
        QStringList expected = failedExchange(message);
        if (warned)
            expected.prepend(QStringLiteral("warning: ") + UnencryptedServiceWarning());
        QCOMPARE(view.calls, expected);
        // The status line's last word is the socket's "Error".
        QCOMPARE(SocketStateText(session.socketState()), QStringLiteral("Error"));
        QVERIFY(!QFile::exists(DataFiles::Path(DataFiles::SourceName())));
        // Nothing comes after the ending.
        QTest::qWait(100);
        QCOMPARE(view.calls.size(), expected.size());
    }

    // No byte within the answer limit ends the exchange; bytes that keep
    // coming, each within the limit, do not, however long the whole reply takes.
    void silentServiceEndsWithAMessage()
    {
        m_server->setScript({}); // takes the request and says nothing
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.exchange().setAnswerLimit(300);
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE(view.busyCount, 1);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(view.calls,
                 failedExchange(QStringLiteral("The submission service at 127.0.0.1:%1 did not answer: nothing came "
                                               "back for 0.3 seconds.")
                                    .arg(m_server->port())));
        QCOMPARE(SocketStateText(session.socketState()), QStringLiteral("Error"));
        QCOMPARE(ServiceExchange(nullptr).answerLimit(), 60000);
    }

    void slowButSteadyReplyIsNotCutOff()
    {
        const QByteArray reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + testUpdatePage(testWireNames());
        QList<LoopbackServer::Step> script = LoopbackServer::pieces(reply, reply.size() / 6 + 1, 150);
        script.append(LoopbackServer::close());
        m_server->setScript(script);
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.exchange().setAnswerLimit(400);
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE_WITH_TIMEOUT(view.busyCount, 1, 10000);
        QVERIFY2(view.calls.contains(QStringLiteral("ticks")), qPrintable(view.calls.join(u'|')));
    }

    void trustedTlsServiceIsReached()
    {
        requireCertificates();
        Winsock::setExtraCaCertificates({m_certificates.authority});
        m_server->setTlsConfiguration(m_certificates.serverConfiguration());
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.setServiceAddress(QStringLiteral("https://127.0.0.1:%1").arg(m_server->port()) + ScriptPath);
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE_WITH_TIMEOUT(view.busyCount, 1, 10000);
        QVERIFY2(view.calls.contains(QStringLiteral("ticks")), qPrintable(view.calls.join(u'|')));
        // Inside TLS the request is the plain one, byte for byte.
        QCOMPARE(m_server->requests(),
                 QList<QByteArray>({"GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: 127.0.0.1:"
                                    + QByteArray::number(m_server->port())
                                    + "\r\nConnection: close\r\nAccept: */*\r\n\r\n"}));
        QVERIFY(DataFiles::ReadProfiles().complete);
    }

    void refusedTlsHandshakeEndsWithAMessage_data()
    {
        QTest::addColumn<bool>("trustAuthority");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("problem"); // the system's words for what was wrong
        QTest::newRow("untrusted authority") << false << QStringLiteral("127.0.0.1") << QStringLiteral("issuer");
        QTest::newRow("certificate for another host")
            << true << QStringLiteral("localhost") << QStringLiteral("host name");
    }
    void refusedTlsHandshakeEndsWithAMessage()
    {
        QFETCH(bool, trustAuthority);
        QFETCH(QString, host);
        QFETCH(QString, problem);
        requireCertificates();
        if (trustAuthority)
            Winsock::setExtraCaCertificates({m_certificates.authority});
        m_server->setTlsConfiguration(m_certificates.serverConfiguration());
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));
        RecordingSessionView view;
        SubmissionSession session(view, m_server->serviceAddress());
        session.setServiceAddress(QStringLiteral("https://%1:%2").arg(host).arg(m_server->port()) + ScriptPath);
        session.start(OperationKind::Update, SessionInputs());
        QTRY_COMPARE_WITH_TIMEOUT(view.busyCount, 1, 10000);
        QCOMPARE(view.calls.size(), 6);
        const QString message = view.calls.at(4);
        qInfo("%s", qPrintable(message));
        const QString expectedStart = QStringLiteral("message: The submission service at %1:%2 could not be reached: "
                                                     "the secure connection (TLS) failed: ")
                                          .arg(host)
                                          .arg(m_server->port());
        QVERIFY2(message.startsWith(expectedStart), qPrintable(message));
        QVERIFY2(message.contains(problem, Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(view.calls, failedExchange(message.mid(9)));
        // Nothing was sent to a peer that did not prove who it is.
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!QFile::exists(DataFiles::Path(DataFiles::ProfilesName())));
    }

private:
    void requireCertificates()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("this Qt has no TLS backend");
        if (!m_certificates.problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no throw-away certificates: ") + m_certificates.problem));
    }

    TestCertificates m_certificates;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

QTEST_GUILESS_MAIN(TestSessionFailures)
#include "tst_session_failures.moc"
