// One exchange with a scripted loopback server: what goes on the wire, how the
// reply is gathered, and what each kind of broken reply leads to.
#include "service_client/Reply.h"
#include "service_client/ServiceExchange.h"
#include "shared/DataFolder.h"
#include "support/LoopbackServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(QList<LoopbackServer::Step>)

namespace {

struct RecordingHandler : ReplyHandler
{
    QList<QByteArray> replies;
    QStringList failures;
    int lateCloses = 0;

    void handleReply(const QByteArray &replyPage) override { replies.append(replyPage); }
    void handleExchangeFailure(const QString &message) override { failures.append(message); }
    void handleLateClose() override { ++lateCloses; }
    int outcomes() const { return int(replies.size() + failures.size()); }
};

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        DataFolder::SetPath(m_dir.path());
        QFile::remove(DataFolder::File(QStringLiteral("Source.htm")));
        QVERIFY(m_server.start());
    }
    void cleanup()
    {
        m_server.stop();
        DataFolder::SetPath(QString());
    }

    void updateRequestBytesOnTheWire()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript(LoopbackServer::reply("x"));
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(m_server.requests().size(), 1);
        const QByteArray expected = "GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"
                                    "Host: 127.0.0.1:"
            + QByteArray::number(m_server.port())
            + "\r\n"
              "Connection: close\r\n"
              "Accept: */*\r\n"
              "\r\n";
        QCOMPARE(m_server.requests().first(), expected);
        QCOMPARE(exchange.ServiceHost, QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        QCOMPARE(exchange.RequestPath, QByteArray("/cgi-bin/quillo/quillomat.cgi"));
    }

    void submissionRequestCarriesTheQuery()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript(LoopbackServer::reply("x"));
        const QByteArray query = "?submit&timeout=15&email=a@b.example&url=http://site.example&Alpha_Search=1";
        exchange.start(m_server.serviceAddress(), query);
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(m_server.requests().first().left(m_server.requests().first().indexOf("\r\n")),
                 "GET /cgi-bin/quillo/quillomat.cgi" + query + " HTTP/1.1");
    }

    void replyInManyPiecesIsHandledOnceInOrder()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        QByteArray body;
        for (int i = 0; i < 200; ++i)
            body += "line " + QByteArray::number(i) + "\n";
        const QByteArray reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        QList<LoopbackServer::Step> script = LoopbackServer::pieces(reply, 7, 1);
        script.append(LoopbackServer::close());
        m_server.setScript(script);
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(handler.outcomes(), 1, 10000);
        QCOMPARE(handler.replies.size(), 1);
        QCOMPARE(handler.replies.first(), body);
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("Source.htm"))), body + "\r\n");
        QCOMPARE(exchange.socket().State(), int(Winsock::sckClosing));
        QCOMPARE(SocketStateText(exchange.socket().State()), QStringLiteral("Closed"));
    }

    void slowCloseWaitsForTheClose()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript({LoopbackServer::send("HTTP/1.1 200 OK\r\n\r\nabc, def"), LoopbackServer::pause(300),
                            LoopbackServer::send("\r\nghi"), LoopbackServer::close()});
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(exchange.socket().State(), int(Winsock::sckConnected));
        QCOMPARE(SocketStateText(exchange.socket().State()), QStringLiteral("Connected "));
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.replies.first(), QByteArray("abcdefghi"));
    }

    void noCloseKeepsWaitingAndANewStartDropsIt()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript({LoopbackServer::send("HTTP/1.1 200 OK\r\n\r\nnever ends")});
        exchange.start(m_server.serviceAddress(), "?submit");
        QTRY_COMPARE(exchange.ResponseBuffer, QByteArray("HTTP/1.1 200 OK\r\n\r\nnever ends"));
        QTest::qWait(100);
        QCOMPARE(handler.outcomes(), 0);
        QCOMPARE(exchange.socket().State(), int(Winsock::sckConnected));

        // An update started now drops the waiting submission without handling it.
        m_server.setScript(LoopbackServer::reply("fresh"));
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.replies.first(), QByteArray("fresh"));
    }

    void refusedConnectionEndsOnceAsAFailure()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.stop();
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.failures,
                 QStringList(QStringLiteral("The submission service at 127.0.0.1:%1 could not be reached: the "
                                            "connection was refused.")
                                 .arg(m_server.port())));
        QCOMPARE(exchange.socket().State(), int(Winsock::sckError));
        QCOMPARE(SocketStateText(exchange.socket().State()), QStringLiteral("Error"));
        QTest::qWait(50);
        QCOMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.lateCloses, 0);
        QVERIFY(!QFile::exists(DataFolder::File(QStringLiteral("Source.htm"))));
    }

    void socketErrorsInPlainWords_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("cause");
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << QStringLiteral("Connection refused")
                                 << QStringLiteral("the connection was refused");
        QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError) << QStringLiteral("Host not found")
                                        << QStringLiteral("the host was not found");
        QTest::newRow("network unreachable")
            << int(QAbstractSocket::NetworkError) << QStringLiteral("Network unreachable")
            << QStringLiteral("the network is unreachable");
        QTest::newRow("host unreachable") << int(QAbstractSocket::NetworkError) << QStringLiteral("Host unreachable")
                                          << QStringLiteral("the host is unreachable");
        QTest::newRow("other network error") << int(QAbstractSocket::NetworkError) << QStringLiteral("Broken pipe")
                                             << QStringLiteral("the network failed (Broken pipe)");
        QTest::newRow("anything else") << int(QAbstractSocket::UnknownSocketError) << QStringLiteral("Odd")
                                       << QStringLiteral("the connection failed (Odd)");
    }
    void socketErrorsInPlainWords()
    {
        QFETCH(int, error);
        QFETCH(QString, detail);
        QFETCH(QString, cause);
        QCOMPARE(SocketErrorCause(QAbstractSocket::SocketError(error), detail), cause);
    }

    void brokenReplies_data()
    {
        QTest::addColumn<QList<LoopbackServer::Step>>("script");
        QTest::addColumn<QString>("problemContains");

        QTest::newRow("server error") << LoopbackServer::reply("oops", "500 Internal Server Error")
                                      << QStringLiteral("HTTP/1.1 500 Internal Server Error");
        QTest::newRow("not found") << LoopbackServer::reply("gone", "404 Not Found")
                                   << QStringLiteral("HTTP/1.1 404 Not Found");
        QTest::newRow("no header end") << QList<LoopbackServer::Step> {
            LoopbackServer::send("HTTP/1.1 200 OK\r\nX: y\r\n"),
            LoopbackServer::close()} << QStringLiteral("HTTP/1.1 200 OK");
        QTest::newRow("reset in the middle")
            << QList<LoopbackServer::Step> {LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart"),
                                            LoopbackServer::pause(50), LoopbackServer::reset()}
            << QStringLiteral("cut off");
        QTest::newRow("broken chunks") << QList<LoopbackServer::Step> {
            LoopbackServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            LoopbackServer::close()} << QStringLiteral("HTTP/1.1 200 OK");
    }

    void brokenReplies()
    {
        QFETCH(QList<LoopbackServer::Step>, script);
        QFETCH(QString, problemContains);
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript(script);
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.replies.size(), 0);
        QVERIFY2(handler.failures.first().contains(problemContains), qPrintable(handler.failures.first()));
    }

    void chunkedBodyIsJoined()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript({LoopbackServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                 "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"),
                            LoopbackServer::close()});
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.replies.first(), QByteArray("hello world"));
    }

    void oversizedReplyIsDropped()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        const QByteArray chunk(1024 * 1024, 'a');
        QList<LoopbackServer::Step> script {LoopbackServer::send("HTTP/1.1 200 OK\r\n\r\n")};
        for (int i = 0; i < 33; ++i)
            script.append(LoopbackServer::send(chunk));
        script.append(LoopbackServer::close());
        m_server.setScript(script);
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(handler.outcomes(), 1, 20000);
        QCOMPARE(handler.replies.size(), 0);
        QVERIFY(handler.failures.first().contains(QStringLiteral("32 MiB")));
        QVERIFY(exchange.ResponseBuffer.isEmpty());
        QVERIFY(!QFile::exists(DataFolder::File(QStringLiteral("Source.htm"))));
    }

    void unwritableSourceFileIsNamedWithItsReason()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        const QString folder = m_dir.path() + QStringLiteral("/no/such/folder");
        DataFolder::SetPath(folder);
        m_server.setScript(LoopbackServer::reply("body"));
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.replies.size(), 0);
        // Not "File Not Found": the file's place and the system's reason.
        const QString message = handler.failures.value(0);
        QVERIFY2(message.startsWith(QStringLiteral("75 Path/File access error: ")
                                    + QDir::toNativeSeparators(folder + QStringLiteral("/Source.htm"))
                                    + QStringLiteral(" could not be written (")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1Char(')')) && !message.endsWith(QStringLiteral("()")), qPrintable(message));
    }

    void barStopsAt150()
    {
        int width = 0;
        for (int tick = 0; tick < 60; ++tick)
            width = NextBarWidth(width);
        QCOMPARE(width, 150);
        QCOMPARE(NextBarWidth(147), 150);
        QCOMPARE(NextBarWidth(149), 152);
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        const char *const texts[] = {"Ready to Go!",   "Open ",         "Listening ",  "ConnectionPending ",
                                     "ResolvingHost ", "HostResolved ", "Connecting ", "Connected ",
                                     "Closed",         "Error"};
        for (int state = 0; state < 10; ++state)
            QTest::addRow("state %d", state) << state << QString::fromLatin1(texts[state]);
        QTest::newRow("out of range") << 10 << QString();
    }

    void statusTexts()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QCOMPARE(SocketStateText(state), text);
    }

private:
    QTemporaryDir m_dir;
    LoopbackServer m_server;
};

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
