// The record of each site's pages on SQLite and on PostgreSQL through the
// same code: what goes in comes back, later stamps are never lowered, many
// rows cross the statement and transaction bounds, addresses that look like
// SQL stay text, and the record on its own thread plans and stores in order.
// The PostgreSQL rows need the server scripts/test.sh starts and say they
// were skipped without it.
#include "PageRecord.h"
#include "SharedTestServers.h"
#include "SitePageStore.h"
#include "SubmissionLog.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Origin = QStringLiteral("https://www.site.example");
const QDeadlineTimer Forever(QDeadlineTimer::Forever);

// A record (SQLite file or scratch PostgreSQL database) with its schema, and
// a second connection of the test's own for the store.
class RecordUnderTest
{
public:
    explicit RecordUnderTest(bool postgres)
    {
        m_target = m_dir.filePath(QStringLiteral("record.db"));
        if (postgres) {
            if (TestPostgresAddress().isEmpty()) {
                m_skip = NoPostgresReason;
                return;
            }
            m_scratch = std::make_unique<ScratchPostgres>();
            m_target = m_scratch->address();
            if (m_target.isEmpty()) {
                m_error = m_scratch->error();
                return;
            }
        }
        if (!m_log.open(m_target, &m_error))
            return;
        m_connection = RandomName(QStringLiteral("pages-test-"));
        if (!OpenRecordConnection(m_target, m_connection, &m_error))
            m_connection.clear();
    }
    ~RecordUnderTest()
    {
        if (!m_connection.isEmpty()) {
            QSqlDatabase::database(m_connection, false).close();
            QSqlDatabase::removeDatabase(m_connection);
        }
    }
    RecordUnderTest(const RecordUnderTest &) = delete;
    RecordUnderTest &operator=(const RecordUnderTest &) = delete;

    const char *skip() const { return m_skip; }
    bool ok() const { return !m_connection.isEmpty(); }
    QString error() const { return m_error; }
    QString target() const { return m_target; }
    QString connection() const { return m_connection; }
    SubmissionLog &log() { return m_log; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScratchPostgres> m_scratch;
    SubmissionLog m_log;
    QString m_target;
    QString m_connection;
    QString m_error;
    const char *m_skip = nullptr;
};

#define OPEN_RECORD(record)                                                                                            \
    QFETCH(bool, postgres);                                                                                            \
    RecordUnderTest record(postgres);                                                                                  \
    if (record.skip())                                                                                                 \
        QSKIP(record.skip());                                                                                          \
    QVERIFY2(record.ok(), qPrintable(record.error()))

QList<PageWrite> Rows(std::initializer_list<PageWrite> rows) { return QList<PageWrite>(rows); }

} // namespace

class TestServicePageRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readWhatWasWritten_data() { databases(); }
    void readWhatWasWritten();
    void stampsAreNeverLowered_data() { databases(); }
    void stampsAreNeverLowered();
    void manyRowsAndRepeats_data() { databases(); }
    void manyRowsAndRepeats();
    void sitesAreKeptApart_data() { databases(); }
    void sitesAreKeptApart();
    void planAndStoreOnTheRecordsThread_data() { databases(); }
    void planAndStoreOnTheRecordsThread();
    void recordThatCannotBeReachedPlansAFirstSubmission();

private:
    static void databases()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
};

void TestServicePageRecord::readWhatWasWritten()
{
    OPEN_RECORD(record);
    QCOMPARE(record.log().schemaVersion(), 4);
    SitePageStore store(record.connection());
    const QStringList urls = {
        Origin + QStringLiteral("/"),
        Origin + QStringLiteral("/a?b=1&c='); DROP TABLE site_pages; --"),
        QStringLiteral("https://other.example/x"),
        Origin + QStringLiteral("/\u00e9t\u00e9 %_\\"),
        Origin + QStringLiteral("/not-written"),
    };
    QList<PageHistory> histories;
    bool known = true;
    QString error;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    QVERIFY(!known);
    QCOMPARE(histories.size(), urls.size());
    QVERIFY(!histories.at(0).seen);

    QVERIFY2(
        store.write(Origin, urls, Rows({{0, 100, 0, 0}, {1, 0, 500, 0}, {2, 300, 0, 400}, {3, 7, 8, 9}}), 1000, &error),
        qPrintable(error));
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    QVERIFY(known);
    const PageHistory expected[] = {
        {true, 100, 1000, 0, 0}, {true, 0, 1000, 500, 0}, {true, 300, 1000, 0, 400}, {true, 7, 1000, 8, 9}, {}};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(histories.at(i).seen, expected[i].seen);
        QCOMPARE(histories.at(i).lastmod, expected[i].lastmod);
        QCOMPARE(histories.at(i).firstSeen, expected[i].firstSeen);
        QCOMPARE(histories.at(i).accepted, expected[i].accepted);
        QCOMPARE(histories.at(i).refused, expected[i].refused);
    }
    // Pages on the site are kept after its origin; others whole.
    QStringList keys;
    for (const auto &row : store.rows(Origin))
        keys.append(row.first);
    QVERIFY(keys.contains(QStringLiteral("/")));
    QVERIFY(keys.contains(QStringLiteral("https://other.example/x")));
    QCOMPARE(keys.size(), 4);
}

void TestServicePageRecord::stampsAreNeverLowered()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    const QStringList urls = {Origin + QStringLiteral("/p")};
    QString error;
    QVERIFY2(store.write(Origin, urls, Rows({{0, 50, 900, 800}}), 1000, &error), qPrintable(error));
    // A later write with older stamps (another instance that took longer)
    // and none at all: the later stamps stay, the lastmod is the new one,
    // and first seen is the first.
    QVERIFY2(store.write(Origin, urls, Rows({{0, 60, 700, 0}}), 2000, &error), qPrintable(error));
    QVERIFY2(store.write(Origin, urls, Rows({{0, 70, 0, 0}}), 3000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY(store.read(Origin, urls, &histories, &known, &error));
    QCOMPARE(histories.at(0).lastmod, 70);
    QCOMPARE(histories.at(0).firstSeen, 1000);
    QCOMPARE(histories.at(0).accepted, 900);
    QCOMPARE(histories.at(0).refused, 800);
    QVERIFY2(store.write(Origin, urls, Rows({{0, 70, 4000, 0}}), 4000, &error), qPrintable(error));
    QVERIFY(store.read(Origin, urls, &histories, &known, &error));
    QCOMPARE(histories.at(0).accepted, 4000);
}

// More rows than one statement and one transaction take, with a page named
// twice in a row of writes, which one statement may not hold.
void TestServicePageRecord::manyRowsAndRepeats()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    const int count = SitePageStore::RowsPerArray + SitePageStore::RowsPerStatement + 7;
    QStringList urls;
    QList<PageWrite> writes;
    for (int i = 0; i < count; ++i) {
        urls.append(Origin + QStringLiteral("/page/%1.html").arg(i));
        writes.append({i, qint64(i), 0, 0});
    }
    urls.append(urls.at(3)); // the same page again, later in the list
    writes.insert(10, PageWrite {count, 3, 77, 0});
    QString error;
    QVERIFY2(store.write(Origin, urls, writes, 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    QCOMPARE(store.rows(Origin).size(), count);
    for (int i = 0; i < count; ++i) {
        QVERIFY(histories.at(i).seen);
        QCOMPARE(histories.at(i).lastmod, qint64(i));
    }
    QCOMPARE(histories.at(3).accepted, 77);
}

void TestServicePageRecord::sitesAreKeptApart()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    const QString other = QStringLiteral("http://www.site.example");
    const QStringList urls = {Origin + QStringLiteral("/same"), other + QStringLiteral("/same")};
    QString error;
    QVERIFY2(store.write(Origin, urls, Rows({{0, 5, 6, 0}}), 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = true;
    QVERIFY(store.read(other, urls, &histories, &known, &error));
    QVERIFY(!known);
    QVERIFY(!histories.at(1).seen);
    QVERIFY(store.read(Origin, urls, &histories, &known, &error));
    QVERIFY(known);
    QVERIFY(histories.at(0).seen);
}

// The record on its own thread: the first plan is a first submission, the
// store lands before the next plan reads, which then finds the pages.
void TestServicePageRecord::planAndStoreOnTheRecordsThread()
{
    OPEN_RECORD(record);
    PageRecord pages(record.target());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList urls = {Origin + QStringLiteral("/new"), Origin + QStringLiteral("/old")};
    const QList<qint64> lastmods = {now - 86400, now - 90 * 86400};
    DueRule rule;
    rule.now = now;

    QObject context;
    QList<PageLedger::Plan> plans;
    bool stored = false;
    quint64 turn = 0;
    turn = pages.plan(Origin, urls, lastmods, rule, Forever, &context, [&](const PageLedger::Plan &plan) {
        plans.append(plan);
        const QList<PageFate> fates(plan.plan.due.size(), PageFate::Accepted);
        pages.store(turn, PageWrites(plan.plan, fates, lastmods, now), now, &context,
                    [&](bool ok, const QString &problem) {
                        QVERIFY2(ok, qPrintable(problem));
                        stored = true;
                    });
        // Asked before the store is done: answered after it (and after the
        // first gave the site's turn back).
        quint64 second = 0;
        second = pages.plan(Origin, urls, lastmods, rule, Forever, &context, [&](const PageLedger::Plan &plan) {
            plans.append(plan);
            pages.release(second);
        });
        pages.release(turn);
    });
    QTRY_COMPARE_WITH_TIMEOUT(plans.size(), 2, 10000);
    QVERIFY(stored);
    QVERIFY2(plans.at(0).ok, qPrintable(plans.at(0).problem));
    QVERIFY(plans.at(0).plan.firstSubmission);
    QCOMPARE(plans.at(0).plan.due, QList<qsizetype>({0}));
    QVERIFY(plans.at(1).ok);
    QVERIFY(!plans.at(1).plan.firstSubmission);
    QVERIFY(plans.at(1).plan.due.isEmpty());
    QCOMPARE(plans.at(1).plan.unchanged, 2);

    // An answer for a context that is gone is dropped.
    bool called = false;
    quint64 goneTurn = 0;
    {
        QObject gone;
        goneTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &gone,
                              [&](const PageLedger::Plan &) { called = true; });
    }
    pages.release(goneTurn);
    QObject later;
    bool laterCalled = false;
    pages.plan(Origin, urls, lastmods, rule, Forever, &later, [&](const PageLedger::Plan &) { laterCalled = true; });
    QTRY_VERIFY(laterCalled);
    QVERIFY(!called);
}

void TestServicePageRecord::recordThatCannotBeReachedPlansAFirstSubmission()
{
    QTemporaryDir dir;
    // A folder where the file should be: SQLite cannot open it.
    PageRecord pages(dir.path());
    DueRule rule;
    rule.now = QDateTime::currentSecsSinceEpoch();
    rule.firstSubmission = false;
    QObject context;
    std::optional<PageLedger::Plan> plan;
    pages.plan(Origin, {Origin + QStringLiteral("/a")}, {rule.now}, rule, Forever, &context,
               [&](const PageLedger::Plan &p) { plan = p; });
    QTRY_VERIFY(plan.has_value());
    QVERIFY(!plan->ok);
    QVERIFY(!plan->problem.isEmpty());
    QVERIFY(plan->plan.firstSubmission);
    QCOMPARE(plan->plan.due.size(), 1);
}

QTEST_GUILESS_MAIN(TestServicePageRecord)
#include "tst_service_page_record.moc"
