// Reading an engine's answer from the bytes of a connection: framings, the
// answer arriving in any split, what ends a kept-alive connection, and the
// answers that cannot be read.
#include "HttpResponseParser.h"

#include <QtTest>

// The parser is fed bytes directly and told of the close by a call, so these tests need neither a
// socket nor an event loop.
class TestServiceHttpParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWholeAnswers_data();
    void readsWholeAnswers();
    void stopsAtTheEndOfTheAnswer();
    void bodyRunningToTheClose();
    void answerOverTheLimit();
    void unreadableAnswers_data();
    void unreadableAnswers();
    void headAnswerHasNoBody();
};

// Each row is one complete answer whose last byte also ends it, so readsWholeAnswers() can require
// that every byte is used.
void TestServiceHttpParser::readsWholeAnswers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QByteArray>("retryAfter");

    QTest::newRow("content-length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << 200
                                    << QByteArray("hello") << true << QByteArray();
    QTest::newRow("empty body") << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n") << 202
                                << QByteArray() << true << QByteArray();
    // The sizes are hexadecimal: 4 for "Wiki", 6 for "pedia " and E, that is 14, for the rest,
    // whose two line ends belong to the body. The extension after the semicolon and the trailer
    // are read over.
    QTest::newRow("chunked with extension and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "4;name=value\r\nWiki\r\n6\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\nExpires: never\r\n\r\n")
        << 200 << QByteArray("Wikipedia in \r\n\r\nchunks.") << true << QByteArray();
    // A means ten bytes. The last coding, chunked, decides the framing; gzip is not undone, as the
    // plain digits come out unchanged.
    QTest::newRow("chunk sizes in upper case hex")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n") << 200
        << QByteArray("0123456789") << true << QByteArray();
    // The length of 100 is ignored and the body ends at the zero chunk. With two framings that
    // contradict each other the connection is not used again.
    QTest::newRow("chunked wins over a length, connection not reused")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
        << 200 << QByteArray("ok") << false << QByteArray();
    // The status, body and Retry-After all come from the second header; nothing of the 100 may
    // remain in the result.
    QTest::newRow("interim 100 skipped") << QByteArray(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many\r\nRetry-After: 120\r\nContent-Length: 2\r\n\r\nno")
                                         << 429 << QByteArray("no") << true << QByteArray("120");
    // A 204 never has a body, so it is complete after its header although no length is given,
    // without waiting for a close.
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray() << true
                                << QByteArray();
    QTest::newRow("connection close") << QByteArray(
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok")
                                      << 200 << QByteArray("ok") << false << QByteArray();
    // HTTP/1.0 closes unless the answer says keep-alive, the reverse of HTTP/1.1; the next row has
    // that header.
    QTest::newRow("HTTP/1.0 closes") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << 200
                                     << QByteArray("ok") << false << QByteArray();
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray(
        "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok")
                                         << 200 << QByteArray("ok") << true << QByteArray();
    // The status line ends right after the number, and line ends without a carriage return are
    // accepted.
    QTest::newRow("bare LF line ends, no reason")
        << QByteArray("HTTP/1.1 404\nContent-Length: 3\n\nnot") << 404 << QByteArray("not") << true << QByteArray();
    // Lengths that repeat the same value count as one; those that differ are among the unreadable
    // answers.
    QTest::newRow("repeated equal lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok") << 200
                                            << QByteArray("ok") << true << QByteArray();
}

void TestServiceHttpParser::readsWholeAnswers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);
    QFETCH(QByteArray, retryAfter);

    // In one piece, and one byte at a time: the result is the same.
    for (const bool byByte : {false, true}) {
        HttpResponseParser parser;
        // Resetting an unused parser must leave it ready to read, just like one that was only
        // constructed.
        parser.reset();
        QVERIFY(parser.receivedNothing());
        qsizetype used = 0;
        if (byByte) {
            // Each call gets a single byte and returns how many it used, so state has to carry
            // over at every possible split: inside a number, between CR and LF, within a chunk
            // size. An early end would make the sum fall short.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                used += parser.feed(bytes.constData() + i, 1);
        } else {
            used = parser.feed(bytes);
        }
        QVERIFY2(parser.isComplete(), qPrintable(parser.errorText()));
        QCOMPARE(used, bytes.size());
        QCOMPARE(parser.status(), status);
        QCOMPARE(parser.body(), body);
        QCOMPARE(parser.keepAlive(), keepAlive);
        // Asked for in lower case although the answers write "Retry-After". A header that is
        // absent gives an empty value.
        QCOMPARE(parser.header("retry-after"), retryAfter);
        QVERIFY(!parser.tooLarge());
    }
}

void TestServiceHttpParser::stopsAtTheEndOfTheAnswer()
{
    // Two answers back to back: the first is read, the second left over.
    const QByteArray first = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
    const QByteArray second = "HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\ntwo";
    HttpResponseParser parser;
    const QByteArray both = first + second;
    // The return value tells the caller where the next answer starts: of the 84 bytes given, 41
    // are used and the 43 of the second answer are left.
    QCOMPARE(parser.feed(both), first.size());
    QCOMPARE(parser.body(), QByteArray("one"));
    QCOMPARE(parser.feed(both.mid(first.size())), 0); // nothing more once complete
    // Needed between two answers on one connection; without it a completed parser takes no more
    // bytes.
    parser.reset();
    QCOMPARE(parser.feed(both.mid(first.size())), second.size());
    QCOMPARE(parser.status(), 500);
    QCOMPARE(parser.body(), QByteArray("two"));
}

void TestServiceHttpParser::bodyRunningToTheClose()
{
    HttpResponseParser parser;
    // Neither a length nor chunks: the body has no end of its own, so the parser cannot be
    // complete yet.
    parser.feed(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>"));
    QVERIFY(!parser.isComplete());
    parser.feed(QByteArray("</a>"));
    // Returns true because here the close is what completes the answer. For answers that are cut
    // short it returns false.
    QVERIFY(parser.connectionClosed());
    QVERIFY(parser.isComplete());
    QCOMPARE(parser.body(), QByteArray("<a></a>"));
    QVERIFY(!parser.keepAlive());
}

void TestServiceHttpParser::answerOverTheLimit()
{
    // The same body of eleven bytes in each framing: by length, in chunks of 6 and 5, and up to
    // the close.
    for (const QByteArray &bytes :
         {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789A"),
          QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789A\r\n0\r\n\r\n"),
          QByteArray("HTTP/1.1 200 OK\r\n\r\n0123456789A")}) {
        // At most ten bytes of body are kept.
        HttpResponseParser parser(10);
        parser.feed(bytes);
        // Reaching the limit completes the answer by itself, even for the third one, where no
        // close was reported.
        QVERIFY(parser.isComplete());
        QVERIFY(parser.tooLarge());
        QCOMPARE(parser.status(), 200);
        // The first ten bytes are kept and the eleventh, "A", is dropped; in the chunked answer
        // the cut falls inside the second chunk, 6 + 4.
        QCOMPARE(parser.body(), QByteArray("0123456789"));
        // Part of the answer may still be on its way, so the next answer could not be found on
        // this connection.
        QVERIFY(!parser.keepAlive());
    }
    // Exactly at the limit is fine.
    HttpResponseParser parser(10);
    parser.feed(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
    QVERIFY(parser.isComplete());
    QVERIFY(!parser.tooLarge());
}

void TestServiceHttpParser::unreadableAnswers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Splits the rows in two: answers that are merely unfinished until the close, and those that
    // are wrong by their bytes alone.
    QTest::addColumn<bool>("closedAfter"); // the connection closes after the bytes
    QTest::addColumn<bool>("nothing");     // counts as no answer at all

    // The only row that counts as no answer, as not a single byte arrived.
    QTest::newRow("closed before a byte") << QByteArray() << true << true;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << false;
    QTest::newRow("status of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << false;
    QTest::newRow("closed in the header") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << false;
    // Five of the ten announced bytes have arrived.
    QTest::newRow("closed in the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234") << true
                                        << false;
    QTest::newRow("closed in a chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc")
                                       << true << false;
    // The chunk itself is whole, but without the zero chunk nobody can tell whether more was to
    // follow.
    QTest::newRow("closed before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << true << false;
    QTest::newRow("lengths that disagree")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc") << false << false;
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << false;
    QTest::newRow("chunk size not hex") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                        << false << false;
    // After the two bytes "ab" a line end must follow, but "c" does.
    QTest::newRow("chunk longer than its size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n") << false << false;
    // A header line that starts with blanks to continue the one before is refused, not joined to
    // it.
    QTest::newRow("folded header") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\n\r\n") << false << false;
    QTest::newRow("header without name") << QByteArray("HTTP/1.1 200 OK\r\n: 1\r\n\r\n") << false << false;
    // Unlike 100, this interim status is not skipped: after it the connection would speak
    // something other than HTTP.
    QTest::newRow("switching protocols") << QByteArray("HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n") << false
                                         << false;
    // 71680 bytes without a line end. The parser must give up by itself, as no close follows in
    // this row; otherwise an endless header would fill the memory.
    QTest::newRow("endless header") << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") + QByteArray(70 * 1024, 'x') << false
                                    << false;
}

void TestServiceHttpParser::unreadableAnswers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closedAfter);
    QFETCH(bool, nothing);
    HttpResponseParser parser;
    parser.feed(bytes);
    // Up to here the bytes were only incomplete, so the parser must not have failed yet. It is the
    // close that turns them into a failure.
    if (closedAfter) {
        QVERIFY(!parser.hasFailed());
        QVERIFY(!parser.connectionClosed());
    }
    QVERIFY(parser.hasFailed());
    QVERIFY(!parser.isComplete());
    QVERIFY(!parser.keepAlive());
    QVERIFY(!parser.errorText().isEmpty());
    // Lets a caller tell a connection that closed without a word from an answer that broke off.
    QCOMPARE(parser.receivedNothing(), nothing);
}

void TestServiceHttpParser::headAnswerHasNoBody()
{
    HttpResponseParser parser;
    // The argument says that the answer belongs to a HEAD request: its length describes a body
    // that is not sent.
    parser.reset(true);
    const QByteArray bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n";
    // All of the header is used, and the answer is complete without waiting for the 1234 bytes.
    QCOMPARE(parser.feed(bytes), bytes.size());
    QVERIFY(parser.isComplete());
    QVERIFY(parser.keepAlive());
    // The next answer on the connection starts right after the header.
    parser.reset();
    // Reset without the argument, so it is the status 304 alone that makes the parser ignore the
    // length of 99.
    parser.feed(QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n"));
    QVERIFY(parser.isComplete());
    QVERIFY(parser.body().isEmpty());
}

// No application object is created, as nothing here needs one.
QTEST_APPLESS_MAIN(TestServiceHttpParser)
#include "tst_service_http_parser.moc"
