/*
 * Feeds hand-written HTTP replies through the functions that turn a service reply into page text,
 * and compares the results with literals. CutReplyHeader comes first on that path: it takes the
 * status line, judges the reply and undoes chunked coding. SourceFileBytes then adds a line end to
 * the body, and ReadBackFields drops commas, CRs and the blanks at the start of a field when the
 * stored bytes are read. Slots ending in _data supply the rows for the slot of the same name, and
 * the last test runs the whole path through a temporary file.
 */
#include "service_client/Reply.h"

#include "shared/TextFile.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutReplyHeader_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("problem");

        // The first CR LF CR LF ends the header. The second one belongs to the body and has to
        // survive.
        QTest::newRow("200 with body") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>a</p>\r\n\r\nb")
                                       << true << QByteArray("<p>a</p>\r\n\r\nb") << QByteArray("HTTP/1.1 200 OK")
                                       << QString();
        QTest::newRow("204 without body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << true << QByteArray()
                                          << QByteArray("HTTP/1.1 204 No Content") << QString();
        QTest::newRow("status line alone") << QByteArray("HTTP/1.0 200 OK\r\n\r\nbody") << true << QByteArray("body")
                                           << QByteArray("HTTP/1.0 200 OK") << QString();
        QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad")
                             << false << QByteArray() << QByteArray("HTTP/1.1 500 Internal Server Error")
                             << QStringLiteral("The submission service sent an unexpected reply: "
                                               "HTTP/1.1 500 Internal Server Error");
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n") << false
                                  << QByteArray() << QByteArray("HTTP/1.1 301 Moved Permanently")
                                  << QStringLiteral("The submission service sent an unexpected reply: "
                                                    "HTTP/1.1 301 Moved Permanently");
        // A header end is present here, so it is the first line, not starting as an HTTP status
        // line, that makes the reply unexpected.
        QTest::newRow("no status line") << QByteArray("hello\r\n\r\nworld") << false << QByteArray()
                                        << QByteArray("hello")
                                        << QStringLiteral("The submission service sent an unexpected reply: hello");
        // The single CR LF after the field ends that line but not the header. The status says 200,
        // yet the reply is refused as incomplete.
        QTest::newRow("no header end") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") << false
                                       << QByteArray() << QByteArray("HTTP/1.1 200 OK")
                                       << QStringLiteral(
                                              "The submission service sent an incomplete reply: HTTP/1.1 200 OK");
        // The status line still stops at the lone LF, so the message holds no line break, while
        // the header end needs the full CR LF CR LF.
        QTest::newRow("LF-only header end is no header end")
            << QByteArray("HTTP/1.1 200 OK\n\nbody") << false << QByteArray() << QByteArray("HTTP/1.1 200 OK")
            << QStringLiteral("The submission service sent an incomplete reply: HTTP/1.1 200 OK");
        QTest::newRow("empty reply") << QByteArray() << false << QByteArray() << QByteArray()
                                     << QStringLiteral("The submission service sent an empty reply.");
        // Field names match in any case and blanks around the number are ignored: 4 equals the
        // four bytes of "body".
        QTest::newRow("body as long as its Content-Length")
            << QByteArray("HTTP/1.1 200 OK\r\ncontent-length:  4 \r\n\r\nbody") << true << QByteArray("body")
            << QByteArray("HTTP/1.1 200 OK") << QString();
        // The header promises 1000 bytes and 4 arrive, so a dropped connection is reported instead
        // of passing as a short page.
        QTest::newRow("body cut short of its Content-Length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart") << false << QByteArray()
            << QByteArray("HTTP/1.1 200 OK")
            << QStringLiteral("The submission service's reply was cut off before its end: HTTP/1.1 200 OK");
        // The sizes 5 and 7 cover "hello" and ", world"; the chunk of size 0 ends the body.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n")
                                 << true << QByteArray("hello, world") << QByteArray("HTTP/1.1 200 OK") << QString();
        // Sizes are hexadecimal, so A announces the ten digits. Whatever follows a semicolon is
        // skipped, as is the trailer line after the last chunk. The coding is found within a
        // comma-separated list, and the gzip beside it leads to no unpacking.
        QTest::newRow("chunked, field in other case, extensions and trailer")
            << QByteArray("HTTP/1.1 200 OK\r\ntransfer-encoding:  gzip, CHUNKED \r\n\r\n"
                          "A;name=value\r\n0123456789\r\n1 ; x\r\n,\r\n0;last\r\nTrailer: t\r\n\r\n")
            << true << QByteArray("0123456789,") << QByteArray("HTTP/1.1 200 OK") << QString();
        // The size 4 counts a, CR, LF and b. Data must be taken by count, since a search for the
        // next CR LF would stop after the a.
        QTest::newRow("chunk data with CR LF inside")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\na\r\nb\r\n0\r\n\r\n")
            << true << QByteArray("a\r\nb") << QByteArray("HTTP/1.1 200 OK") << QString();
        // 10 is hexadecimal for 16, but only 12 bytes follow the size line, so reading must stop
        // at the end of the input.
        QTest::newRow("chunked, chunk shorter than its size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort\r\n0\r\n\r\n") << false
            << QByteArray() << QByteArray("HTTP/1.1 200 OK")
            << QStringLiteral("The submission service sent a reply whose chunked body is broken: "
                              "HTTP/1.1 200 OK");
        QTest::newRow("chunked, size that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n") << false
            << QByteArray() << QByteArray("HTTP/1.1 200 OK")
            << QStringLiteral("The submission service sent a reply whose chunked body is broken: "
                              "HTTP/1.1 200 OK");
        // Without the chunk of size 0 the body may have been cut between two chunks, so it fails
        // although the chunk that did arrive is whole.
        QTest::newRow("chunked, no last chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n") << false << QByteArray()
            << QByteArray("HTTP/1.1 200 OK")
            << QStringLiteral("The submission service sent a reply whose chunked body is broken: "
                              "HTTP/1.1 200 OK");
        // The field search must stop at the blank line; decoding this body as chunks would fail.
        QTest::newRow("transfer encoding in the body is not looked at")
            << QByteArray("HTTP/1.1 200 OK\r\nX-A: b\r\n\r\nTransfer-Encoding: chunked\r\n") << true
            << QByteArray("Transfer-Encoding: chunked\r\n") << QByteArray("HTTP/1.1 200 OK") << QString();
    }
    void cutReplyHeader()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, ok);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, problem);
        const HttpReply reply = CutReplyHeader(response);
        QCOMPARE(reply.ok, ok);
        QCOMPARE(reply.statusLine, statusLine);
        QCOMPARE(reply.problem, problem);
        // For refused replies the body column is not compared; the check further down just asks
        // that both calls leave the same body.
        if (ok)
            QCOMPARE(reply.body, body);

        // Handing the reply over gives the same result.
        const HttpReply moved = CutReplyHeader(QByteArray(response));
        QCOMPARE(moved.ok, ok);
        QCOMPARE(moved.statusLine, statusLine);
        QCOMPARE(moved.problem, problem);
        QCOMPARE(moved.body, reply.body);
    }

    void longFirstLineIsShortenedInTheProblem()
    {
        // The first line has 13 + 1000 characters. The message puts 49 characters of its own
        // before it, so the limit below leaves room for at most 250 more, the closing dots
        // included.
        const QByteArray response = "HTTP/1.1 500 " + QByteArray(1000, 'x') + "\r\n\r\n";
        const HttpReply reply = CutReplyHeader(response);
        QVERIFY(!reply.ok);
        QVERIFY(reply.problem.size() < 300);
        QVERIFY(reply.problem.endsWith(QStringLiteral("...")));
    }

    void decodeChunkedBodyHugeSize()
    {
        QByteArray body = "unchanged";
        // Twenty hexadecimal digits need 80 bits, more than a 64-bit size holds. The number has to
        // be refused rather than wrapped, and on failure the caller's array keeps its old content.
        QVERIFY(!DecodeChunkedBody("FFFFFFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n", &body));
        QCOMPARE(body, QByteArray("unchanged"));
    }

    // The rows follow one rule: skip blanks, copy up to a comma or CR, drop that delimiter
    // together with an LF right after a CR, and start again. Nothing is put between the fields.
    void readBackFields_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("comma and blank vanish") << QByteArray("a, b\r\n") << QByteArray("ab");
        QTest::newRow("CR LF vanishes") << QByteArray("x\r\ny\r\n") << QByteArray("xy");
        // LF is no delimiter by itself; it is dropped just when it directly follows a CR.
        QTest::newRow("lone LF stays") << QByteArray("x\ny\r\n") << QByteArray("x\ny");
        QTest::newRow("empty body") << QByteArray("\r\n") << QByteArray();
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("blanks after CR LF skipped") << QByteArray("a\r\n   b\r\n") << QByteArray("ab");
        // Blanks are skipped at the start of a field only. These two come after the a and are
        // therefore data.
        QTest::newRow("blanks before a comma kept") << QByteArray("a  ,b") << QByteArray("a  b");
        QTest::newRow("lone CR consumed alone") << QByteArray("a\rb\r\n") << QByteArray("ab");
        // CR and the first LF go as a pair; the second LF then begins the next field and is kept.
        QTest::newRow("CR then LF then LF") << QByteArray("a\r\n\nb") << QByteArray("a\nb");
        QTest::newRow("tabs are no blanks") << QByteArray("a,\tb") << QByteArray("a\tb");
        // The four blanks are skipped, which leaves an empty field before the second CR.
        QTest::newRow("blank line of blanks") << QByteArray("a\r\n    \r\nb") << QByteArray("ab");
        QTest::newRow("commas in a row") << QByteArray(",,a,,") << QByteArray("a");
        QTest::newRow("no line end at the end") << QByteArray("  tail") << QByteArray("tail");
        // Quotes do not protect a comma as they would in CSV, so this splits into two fields and
        // loses the comma and the blank.
        QTest::newRow("quote is an ordinary character") << QByteArray("\"q, r\"") << QByteArray("\"qr\"");
    }
    void readBackFields()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(QByteArray, page);
        QCOMPARE(ReadBackFields(fileBytes), page);
    }

    // Long inputs with delimiters at every offset, against the rules applied
    // one byte at a time.
    void readBackFieldsMatchesTheRules()
    {
        const auto byRules = [](const QByteArray &in) {
            QByteArray page;
            qsizetype pos = 0;
            while (pos < in.size()) {
                while (pos < in.size() && in.at(pos) == ' ')
                    ++pos;
                while (pos < in.size() && in.at(pos) != ',' && in.at(pos) != '\r')
                    page.append(in.at(pos++));
                if (pos >= in.size())
                    break;
                // The bound is tested before the byte after the CR is read, so a CR at the very
                // end counts as one byte.
                pos += (in.at(pos) == '\r' && pos + 1 < in.size() && in.at(pos + 1) == '\n') ? 2 : 1;
            }
            return page;
        };
        const char delimiters[] = {' ', ',', '\r', '\n'};
        // The fixed seed gives the same 300 inputs on each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int round = 0; round < 300; ++round) {
            // The length runs from 0 to 199, so empty input can occur too.
            const int length = random.bounded(200);
            // Long runs without delimiters in some rounds, short fields in others.
            const int spread = 1 + random.bounded(60);
            QByteArray in;
            // With a spread of 1 the draw is always 0 and the input consists of delimiters alone;
            // with 60 about one byte in sixty is a delimiter.
            for (int i = 0; i < length; ++i)
                in.append(random.bounded(spread) == 0 ? delimiters[random.bounded(4)] : char('a' + random.bounded(26)));
            QCOMPARE(ReadBackFields(in), byRules(in));
        }
    }

    // One CR LF is added even when the body already ends in one. The temporary shares its data
    // with the named array, so the last check makes sure that adding to it leaves the original as
    // it was.
    void sourceFileBytes()
    {
        QCOMPARE(SourceFileBytes(QByteArray()), QByteArray("\r\n"));
        const QByteArray body = "a,b\r\n";
        QCOMPARE(SourceFileBytes(body), QByteArray("a,b\r\n\r\n"));
        QCOMPARE(SourceFileBytes(QByteArray(body)), QByteArray("a,b\r\n\r\n"));
        QCOMPARE(body, QByteArray("a,b\r\n"));
    }

    // The whole path of a reply: header cut, Source.htm written and read back.
    void replyThroughSourceFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Source.htm"));
        // Chunk 9 holds "ab, cd", CR, LF and e; chunk 3 holds LF, f and a comma. The CR LF inside
        // the data and the lone LF at the chunk border go through decoding, storing and reading
        // back.
        const QByteArray response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "9\r\nab, cd\r\ne\r\n3\r\n\nf,\r\n0\r\n\r\n";
        const HttpReply reply = CutReplyHeader(response);
        QVERIFY(reply.ok);
        QVERIFY(TextFile::WriteAtomically(path, SourceFileBytes(reply.body)));
        const TextFile::ReadResult read = TextFile::ReadBytes(path);
        QVERIFY(read.ok());
        QCOMPARE(read.bytes, QByteArray("ab, cd\r\ne\nf,\r\n"));
        // The comma, the blank after it and the CR LF vanish, while the lone LF stays between e
        // and f.
        QCOMPARE(ReadBackFields(read.bytes), QByteArray("abcde\nf"));
    }
};

// The tests need no window, so a core application is enough. The moc include below is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
