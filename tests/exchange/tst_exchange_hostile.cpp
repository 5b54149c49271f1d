// One exchange against servers that misbehave on purpose: silent, closing at
// once, resetting, sending a header and nothing more, two different lengths,
// chunk sizes past any number. Each ends in one clear outcome, or (the silent
// server) in none until the next start.
#include "service_client/ServiceExchange.h"
#include "shared/DataFolder.h"
#include "support/LoopbackServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(QList<LoopbackServer::Step>)

namespace {

struct RecordingHandler : ReplyHandler
{
    QList<QByteArray> pages;
    QStringList failures;
    int lateCloses = 0;

    void handleReply(const QByteArray &replyPage) override { pages.append(replyPage); }
    void handleExchangeFailure(const QString &message) override { failures.append(message); }
    void handleLateClose() override { ++lateCloses; }
    int outcomes() const { return int(pages.size() + failures.size()); }
};

using Steps = QList<LoopbackServer::Step>;

} // namespace

class TestExchangeHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        DataFolder::SetPath(m_dir.path());
        QVERIFY(m_server.start());
    }
    void cleanup()
    {
        m_server.stop();
        DataFolder::SetPath(QString());
    }

    void hostileReplies_data()
    {
        QTest::addColumn<Steps>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected"); // the page, or a part of the problem text

        using S = LoopbackServer;
        QTest::newRow("nothing, then the close") << Steps {S::close()} << false << QStringLiteral("empty reply");
        QTest::newRow("reset before the first byte") << Steps {S::reset()} << false << QStringLiteral("empty reply");
        QTest::newRow("reset after the first byte")
            << Steps {S::send("H"), S::pause(30), S::reset()} << false << QStringLiteral("incomplete reply: H");
        QTest::newRow("header only, with a length")
            << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"), S::close()} << false
            << QStringLiteral("cut off");
        QTest::newRow("header only, no length")
            << Steps {S::send("HTTP/1.1 200 OK\r\n\r\n"), S::close()} << true << QString();
        QTest::newRow("header without its end") << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: 0"), S::close()}
                                                << false << QStringLiteral("incomplete reply");
        QTest::newRow("two different lengths")
            << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde"), S::close()}
            << false << QStringLiteral("conflicting lengths");
        QTest::newRow("two lengths in one field")
            << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nabcde"), S::close()} << false
            << QStringLiteral("conflicting lengths");
        QTest::newRow("the same length twice")
            << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nabcde"), S::close()}
            << true << QStringLiteral("abcde");
        QTest::newRow("length no number")
            << Steps {S::send("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nabcde"), S::close()} << false
            << QStringLiteral("conflicting lengths");
        QTest::newRow("chunk size past 64 bits")
            << Steps {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "1ffffffffffffffff\r\nabc\r\n0\r\n\r\n"),
                      S::close()}
            << false << QStringLiteral("chunked body is broken");
        QTest::newRow("chunk size that wraps to a small one")
            << Steps {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "10000000000000003\r\nabc\r\n0\r\n\r\n"),
                      S::close()}
            << false << QStringLiteral("chunked body is broken");
        QTest::newRow("chunk larger than what came")
            << Steps {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nabc"), S::close()}
            << false << QStringLiteral("chunked body is broken");
    }

    void hostileReplies()
    {
        QFETCH(Steps, script);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript(script);
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        if (ok) {
            QCOMPARE(handler.pages.first(), expected.toLatin1());
        } else {
            QVERIFY2(handler.failures.first().contains(expected), qPrintable(handler.failures.first()));
        }
        // Nothing more follows the one outcome.
        QTest::qWait(50);
        QCOMPARE(handler.outcomes(), 1);
    }

    void silentServerKeepsTheExchangeUntilTheNextStart()
    {
        RecordingHandler handler;
        ServiceExchange exchange(&handler);
        m_server.setScript({});
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(m_server.requests().size(), 1);
        QTest::qWait(300);
        QCOMPARE(handler.outcomes(), 0);
        QCOMPARE(exchange.socket().State(), int(Winsock::sckConnected));
        // The next start drops the silent exchange and runs on its own.
        m_server.setScript(LoopbackServer::reply("fresh"));
        exchange.start(m_server.serviceAddress(), QByteArray());
        QTRY_COMPARE(handler.outcomes(), 1);
        QCOMPARE(handler.pages.first(), QByteArray("fresh"));
        QCOMPARE(m_server.connectionCount(), 2);
    }

private:
    QTemporaryDir m_dir;
    LoopbackServer m_server;
};

QTEST_GUILESS_MAIN(TestExchangeHostile)
#include "tst_exchange_hostile.moc"
