// A submission's page list as the service keeps and serves it: the token in
// the submitter's reply, the list behind it in both forms (read back by our
// reader and by Python's csv module), tokens of other submissions, guessed,
// malformed and expired ones, and a large list served in bounded memory.
#include "FakeEngine.h"
#include "PageLedger.h"
#include "RecordDatabase.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include "service_client/Reply.h"
#include "wire/PageList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 Day = 86400;

QString W3cTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

QByteArray TokenOf(const QByteArray &response)
{
    static const QRegularExpression marker(QStringLiteral("<!--gfdpagelist=\"([0-9a-f]{32})\"-->"));
    return marker.match(QString::fromLatin1(response)).captured(1).toLatin1();
}

QByteArray HeaderOf(const QByteArray &response) { return response.left(response.indexOf("\r\n\r\n")); }

// The rows of a CSV page list as our strict reader reads them; a fault fails the test.
QList<Wire::PageRow> CsvRows(const QByteArray &body)
{
    Wire::PageListCsvReader reader(body);
    QList<Wire::PageRow> rows;
    Wire::PageRow row;
    while (reader.next(&row))
        rows.append(row);
    if (reader.failed())
        qWarning("page list: %s", qPrintable(reader.error()));
    return reader.failed() ? QList<Wire::PageRow>() : rows;
}

QMap<QString, QPair<QString, QString>> ByUrl(const QList<Wire::PageRow> &rows)
{
    QMap<QString, QPair<QString, QString>> map;
    for (const Wire::PageRow &row : rows)
        map.insert(row.url, {row.outcome, row.reason});
    return map;
}

// The resident memory of this process, in KiB.
qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

class TestServicePageList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tokenLife_data();
    void tokenLife();
    void badTokensAnswerNotFound_data();
    void badTokensAnswerNotFound();
    void expiredListsAnswerNotFoundAndGo_data() { tokenLife_data(); }
    void expiredListsAnswerNotFoundAndGo();
    void noListWithoutReportDays();
    void largeListServedInBoundedMemory();

private:
    void startService(int reportDays = 7, qint64 clockOffsetMs = 0);
    QByteArray submit();
    QByteArray fetch(const QByteArray &query) { return Get(m_port, "/cgi-bin/quillo/quillomat.cgi" + query); }
    QString page(const QString &path) const { return LoopbackSiteOrigin(m_site->port()) + path; }
    qint64 rowsKept(const QByteArray &tokenHash);

    // Where the record is: a SQLite file, or a scratch PostgreSQL database.
    bool useRecord(bool postgres);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecordTarget> m_record;
    QString m_target;
    std::unique_ptr<FakeEngine> m_site;
    std::unique_ptr<FakeEngine> m_indexNow;
    std::unique_ptr<SubmissionRecord> m_log;
    std::unique_ptr<SubmissionService> m_service;
    ServiceConfig m_config;
    quint16 m_port = 0;
};

void TestServicePageList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_site = std::make_unique<FakeEngine>();
    m_indexNow = std::make_unique<FakeEngine>();
    QVERIFY(m_site->listen());
    QVERIFY(m_indexNow->listen());
    m_site->setBehaviour({404, {}, {}, 0, false});
    m_indexNow->setBehaviour({200, {}, {}, 0, false});
    // Two pages changed yesterday, one long ago, one without a date, one
    // robots.txt keeps out, and one whose address needs quoting in CSV.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QList<QPair<QString, QString>> pages = {
        {page(QStringLiteral("/a.html")), W3cTime(now - Day)},
        {page(QStringLiteral("/b.html?x=1,2")), W3cTime(now - Day)},
        {page(QStringLiteral("/old.html")), W3cTime(now - 400 * Day)},
        {page(QStringLiteral("/undated.html")), QString()},
        {page(QStringLiteral("/private/p.html")), W3cTime(now - Day)},
    };
    m_site->setBehaviour("/sitemap.xml", Document(UrlSetXml(pages)));
    m_site->setBehaviour(
        "/robots.txt",
        Document("User-agent: *\nDisallow: /private/\nSitemap: " + page(QStringLiteral("/sitemap.xml")).toUtf8() + "\n",
                 "text/plain"));
}

void TestServicePageList::cleanup()
{
    m_service.reset();
    m_log.reset();
    m_site.reset();
    m_indexNow.reset();
    m_record.reset();
    m_target.clear();
    m_dir.reset();
}

bool TestServicePageList::useRecord(bool postgres)
{
    if (!postgres) {
        m_target = m_dir->filePath(QStringLiteral("record.db"));
        return true;
    }
    m_record = std::make_unique<RecordTarget>(true);
    m_target = m_record->address();
    return !m_target.isEmpty();
}

void TestServicePageList::startService(int reportDays, qint64 clockOffsetMs)
{
    m_service.reset();
    m_config = TestConfig({Engine(QStringLiteral("Idx_A"), Channel::IndexNow)},
                          {m_indexNow->url(QStringLiteral("/indexnow"))});
    m_config.submission.maxTimeoutMs = 20000;
    m_config.submission.pageReportDays = reportDays;
    UseLoopbackSite(m_config, m_site->port());
    ServeKeyFile(*m_site, m_config);
    if (!m_log) {
        m_log = std::make_unique<SubmissionRecord>();
        QString error;
        if (m_target.isEmpty())
            m_target = m_dir->filePath(QStringLiteral("record.db"));
        QVERIFY2(m_log->open(m_target, &error), qPrintable(error));
    }
    m_service = std::make_unique<SubmissionService>(m_config, m_log.get());
    m_service->setLogSink([](const QByteArray &) {});
    if (clockOffsetMs != 0)
        m_service->setClockOffsetMs(clockOffsetMs);
    QString error;
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
}

QByteArray TestServicePageList::submit()
{
    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=20&email=owner@site.example&Idx_A=1&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port()));
    return Exchange(m_port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 30000);
}

qint64 TestServicePageList::rowsKept(const QByteArray &tokenHash)
{
    const QString name = QStringLiteral("page-list-check");
    qint64 rows = -1;
    QString error;
    if (OpenRecordConnection(m_target, name, &error)) {
        {
            QSqlQuery query(QSqlDatabase::database(name, false));
            query.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM page_outcomes WHERE token_hash = ?)"
                                         " + (SELECT COUNT(*) FROM page_reports WHERE token_hash = ?)"));
            query.addBindValue(QString::fromLatin1(tokenHash));
            query.addBindValue(QString::fromLatin1(tokenHash));
            if (query.exec() && query.next())
                rows = query.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(name);
    }
    return rows;
}

// Issued with the reply, answered in both forms, told apart from the next
// submission's, and kept only by its hash.
void TestServicePageList::tokenLife_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TestServicePageList::tokenLife()
{
    QFETCH(bool, postgres);
    if (postgres && TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    QVERIFY(useRecord(postgres));
    startService();
    const QByteArray first = submit();
    QCOMPARE(StatusCodeOf(first), 200);
    const QByteArray token = TokenOf(first);
    QVERIFY2(Wire::IsPageListToken(token), first.constData());

    const QByteArray csvResponse = fetch("?pages=" + token);
    QCOMPARE(StatusCodeOf(csvResponse), 200);
    const QByteArray head = HeaderOf(csvResponse);
    QVERIFY2(head.contains("\r\nContent-Type: text/csv; charset=utf-8\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nTransfer-Encoding: chunked\r\n"), head.constData());
    QVERIFY(head.contains("\r\nConnection: close"));
    const HttpReply csv = CutReplyHeader(csvResponse);
    QVERIFY2(csv.ok, qPrintable(csv.problem));
    QVERIFY(csv.body.startsWith("url,outcome,reason,detail,lastmod,time\r\n"));
    const QList<Wire::PageRow> rows = CsvRows(csv.body);
    const QMap<QString, QPair<QString, QString>> fates = ByUrl(rows);
    const QMap<QString, QPair<QString, QString>> expected {
        {LoopbackSiteAddress(m_site->port()), {QStringLiteral("taken"), QStringLiteral("new")}},
        {page(QStringLiteral("/a.html")), {QStringLiteral("taken"), QStringLiteral("new")}},
        {page(QStringLiteral("/b.html?x=1,2")), {QStringLiteral("taken"), QStringLiteral("new")}},
        {page(QStringLiteral("/old.html")), {QStringLiteral("not sent"), QStringLiteral("older")}},
        // A page without a date on a first submission, checks off.
        {page(QStringLiteral("/undated.html")), {QStringLiteral("not sent"), QStringLiteral("undated")}},
        {page(QStringLiteral("/private/p.html")), {QStringLiteral("not sent"), QStringLiteral("robots")}},
    };
    QCOMPARE(fates, expected);
    QCOMPARE(rows.size(), expected.size());
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (const Wire::PageRow &row : rows) {
        QVERIFY2(iso.match(row.time).hasMatch(), qPrintable(row.time));
        if (row.url.endsWith(QLatin1String("a.html")))
            QVERIFY2(iso.match(row.lastmod).hasMatch(), qPrintable(row.lastmod));
        if (row.url.endsWith(QLatin1String("undated.html")))
            QCOMPARE(row.lastmod, QString());
        if (row.url.endsWith(QLatin1String("old.html")))
            QVERIFY(row.detail.contains(QLatin1String("within 30 days")));
    }

    // Python's csv module reads the same rows.
    if (!QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
        const QString file = m_dir->filePath(QStringLiteral("pages.csv"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(csv.body);
        out.close();
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv, json, sys\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                     "    r = list(csv.reader(f, strict=True))\n"
                                     "assert r[0] == ['url','outcome','reason','detail','lastmod','time'], r[0]\n"
                                     "assert all(len(x) == 6 for x in r)\n"
                                     "print(json.dumps(r[1:]))\n"),
                      file});
        QVERIFY(python.waitForFinished(15000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QCOMPARE(read.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonArray fields = read.at(i).toArray();
            const Wire::PageRow &row = rows.at(i);
            QCOMPARE(fields.at(0).toString(), row.url);
            QCOMPARE(fields.at(1).toString(), row.outcome);
            QCOMPARE(fields.at(2).toString(), row.reason);
            QCOMPARE(fields.at(3).toString(), row.detail);
            QCOMPARE(fields.at(4).toString(), row.lastmod);
            QCOMPARE(fields.at(5).toString(), row.time);
        }
    }

    // The JSON lines hold the same rows.
    const QByteArray jsonResponse = fetch("?pages=" + token + "&format=jsonl");
    QCOMPARE(StatusCodeOf(jsonResponse), 200);
    QVERIFY(HeaderOf(jsonResponse).contains("\r\nContent-Type: application/x-ndjson\r\n"));
    const HttpReply json = CutReplyHeader(jsonResponse);
    QVERIFY2(json.ok, qPrintable(json.problem));
    QList<Wire::PageRow> jsonRows;
    for (const QByteArray &line : json.body.split('\n')) {
        if (line.isEmpty())
            continue;
        QString problem;
        const std::optional<Wire::PageRow> row = Wire::ReadPageRowJsonLine(line, &problem);
        QVERIFY2(row, qPrintable(problem));
        jsonRows.append(*row);
    }
    QCOMPARE(jsonRows, rows);

    // The next submission has a list of its own; the first one's still says
    // what the first did.
    const QByteArray second = submit();
    const QByteArray secondToken = TokenOf(second);
    QVERIFY(Wire::IsPageListToken(secondToken));
    QVERIFY(secondToken != token);
    const QMap<QString, QPair<QString, QString>> secondFates = ByUrl(
        CsvRows(CutReplyHeader(fetch("?pages=" + secondToken)).body));
    QCOMPARE(secondFates.value(page(QStringLiteral("/a.html"))),
             qMakePair(QStringLiteral("not sent"), QStringLiteral("unchanged")));
    QCOMPARE(secondFates.value(page(QStringLiteral("/private/p.html"))),
             qMakePair(QStringLiteral("not sent"), QStringLiteral("robots")));
    QCOMPARE(ByUrl(CsvRows(CutReplyHeader(fetch("?pages=" + token)).body)), expected);

    // The record holds the token's hash, never the token.
    QCOMPARE(rowsKept(PageListTokenHash(token)), qint64(expected.size() + 1));
    QCOMPARE(rowsKept(token), 0);
}

void TestServicePageList::badTokensAnswerNotFound_data()
{
    QTest::addColumn<QByteArray>("query");
    QByteArray guessed(16, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(guessed.data()), 4);
    QTest::newRow("guessed") << "?pages=" + guessed.toHex();
    QTest::newRow("too short") << QByteArray("?pages=0123456789abcdef");
    QTest::newRow("upper case") << QByteArray("?pages=0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("not hex") << QByteArray("?pages=0123456789abcdefghij456789abcdef");
    QTest::newRow("empty") << QByteArray("?pages=");
    QTest::newRow("quote") << QByteArray("?pages=%27%20OR%201=1--");
    QTest::newRow("the hash") << QByteArray("?pages=HASH");
    QTest::newRow("token twice") << QByteArray("?pages=TOKEN&pages=TOKEN");
    QTest::newRow("other format") << QByteArray("?pages=TOKEN&format=xml");
    QTest::newRow("longer") << QByteArray("?pages=TOKEN0");
}

// A token no submission was given (or one that is not a token at all) is
// refused with a short text, beside a real one that still answers.
void TestServicePageList::badTokensAnswerNotFound()
{
    QFETCH(QByteArray, query);
    startService();
    const QByteArray token = TokenOf(submit());
    QVERIFY(Wire::IsPageListToken(token));
    query.replace("HASH", PageListTokenHash(token).left(32));
    query.replace("TOKEN", token);
    const QByteArray response = fetch(query);
    QCOMPARE(StatusCodeOf(response), 404);
    QVERIFY(HeaderOf(response).contains("Content-Type: text/plain"));
    QVERIFY(BodyOf(response).size() < 200);
    QCOMPARE(StatusCodeOf(fetch("?pages=" + token)), 200);
}

// A list past page-report-days answers 404, and the record's daily work
// (at the start, too) removes its rows.
void TestServicePageList::expiredListsAnswerNotFoundAndGo()
{
    QFETCH(bool, postgres);
    if (postgres && TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    QVERIFY(useRecord(postgres));
    startService(7, -8 * Day * 1000);
    const QByteArray token = TokenOf(submit());
    QVERIFY(Wire::IsPageListToken(token));
    const QByteArray response = fetch("?pages=" + token);
    QCOMPARE(StatusCodeOf(response), 404);
    QVERIFY(rowsKept(PageListTokenHash(token)) > 0);
    // A list still within its days stays beside it.
    startService();
    const QByteArray fresh = TokenOf(submit());
    QCOMPARE(StatusCodeOf(fetch("?pages=" + fresh)), 200);
    startService();
    QTRY_COMPARE_WITH_TIMEOUT(rowsKept(PageListTokenHash(token)), 0, 10000);
    QCOMPARE(StatusCodeOf(fetch("?pages=" + fresh)), 200);
}

void TestServicePageList::noListWithoutReportDays()
{
    startService(0);
    const QByteArray response = submit();
    QCOMPARE(StatusCodeOf(response), 200);
    QVERIFY(response.contains("<!--gfdpages=\""));
    QVERIFY(!response.contains("gfdpagelist"));
}

// A list of 200,000 pages goes out whole while the service's memory grows by
// a small part of the list's size: it is read and sent a page of rows at a
// time. The bytes are counted as they come and not kept.
void TestServicePageList::largeListServedInBoundedMemory()
{
    const qint64 pages = ServeGeneratedSite(*m_site, LoopbackSiteOrigin(m_site->port()), 4, 50000);
    startService();
    const QByteArray reply = submit();
    const QByteArray token = TokenOf(reply);
    QVERIFY2(Wire::IsPageListToken(token), reply.left(4000).constData());

    // A client that asks for the list and reads none of it holds the
    // service to what the socket's buffers take: the next rows are read only
    // once the last are out. The service answers others meanwhile.
    const qint64 stalledBefore = ResidentKiB();
    QTcpSocket stalled;
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(stalled.waitForConnected(5000));
    stalled.write("GET /cgi-bin/quillo/quillomat.cgi?pages=" + token
                  + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY(stalled.waitForBytesWritten(5000));
    QElapsedTimer probe;
    for (int i = 0; i < 20; ++i) {
        probe.start();
        QCOMPARE(StatusCodeOf(fetch({})), 200);
        QVERIFY2(probe.elapsed() < 2000, qPrintable(QString::number(probe.elapsed())));
    }
    const qint64 stalledGrowthKiB = ResidentKiB() - stalledBefore;
    qInfo("a client reading nothing of it: resident memory grew by %lld KiB", stalledGrowthKiB);
    QVERIFY2(stalledGrowthKiB < 16 * 1024, qPrintable(QString::number(stalledGrowthKiB)));
    stalled.abort();

    const qint64 before = ResidentKiB();
    qint64 peak = before;
    QTcpSocket socket;
    qint64 bytes = 0;
    qint64 lineEnds = 0;
    QByteArray tail;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        const QByteArray part = socket.readAll();
        bytes += part.size();
        lineEnds += part.count("\r\n");
        tail = (tail + part).right(16);
        peak = qMax(peak, ResidentKiB());
    });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(5000));
    QElapsedTimer clock;
    clock.start();
    socket.write("GET /cgi-bin/quillo/quillomat.cgi?pages=" + token
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY(closed.wait(20000));
    const qint64 ms = clock.elapsed();
    QVERIFY2(tail.endsWith("\r\n0\r\n\r\n"), tail.toHex().constData());
    // Rows, the header row and the site's address; besides, the reply's
    // head (at most 8 lines) and two CR LF per chunk and the last chunk.
    const qint64 chunks = (pages + 1) / 5000 + 1;
    QVERIFY2(lineEnds >= pages + 2 + 2 * chunks && lineEnds <= pages + 2 + 8 + 2 * chunks + 2,
             qPrintable(QString::number(lineEnds)));
    const qint64 growthKiB = peak - before;
    qInfo("page list of %lld pages: %lld bytes in %lld ms; resident memory grew by %lld KiB", pages + 1, bytes, ms,
          growthKiB);
    // The whole list held as text would take its bytes at least. Under
    // AddressSanitizer freed memory is held back in its quarantine, so the
    // resident set does not tell what the service keeps.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("resident memory is not the service's under AddressSanitizer (freed blocks stay in quarantine)");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("resident memory is not the service's under AddressSanitizer (freed blocks stay in quarantine)");
#endif
#endif
    QVERIFY2(growthKiB * 1024 < bytes / 2, qPrintable(QString::number(growthKiB)));
}

QTEST_GUILESS_MAIN(TestServicePageList)
#include "tst_service_page_list.moc"
