// The record of each site's pages on SQLite and on PostgreSQL through the
// same code: what goes in comes back, later stamps are never lowered, many
// rows cross the statement and transaction bounds, addresses that look like
// SQL stay text, and the record on its own thread plans and stores in order.
// The PostgreSQL rows need the server scripts/test.sh starts and say they
// were skipped without it.
#include "PageRecord.h"
#include "ServiceConfig.h"
#include "SharedTestServers.h"
#include "SitePageStore.h"
#include "SubmissionRecord.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString Origin = QStringLiteral("https://www.site.example");
const QDeadlineTimer Forever(QDeadlineTimer::Forever);

// A record (SQLite file or scratch PostgreSQL database) with its schema, and
// a second connection of the test's own for the store.
class RecordUnderTest
{
public:
    explicit RecordUnderTest(bool postgres)
        : m_record(postgres)
    {
        m_skip = m_record.skip();
        m_target = m_record.address();
        if (m_target.isEmpty()) {
            m_error = m_record.error();
            return;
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
    SubmissionRecord &log() { return m_log; }

private:
    RecordTarget m_record;
    SubmissionRecord m_log;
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

// count pages of a site and a row for each, appended.
void ManyPages(const QString &origin, int count, QStringList *urls, QList<PageWrite> *writes, qint64 lastmod)
{
    for (int i = 0; i < count; ++i) {
        urls->append(origin + QStringLiteral("/many/%1.html").arg(i));
        writes->append({qsizetype(urls->size() - 1), lastmod, 0, 0});
    }
}

// The record's number of rows of the site, through the test's connection.
qsizetype RowCount(const RecordUnderTest &record, const QString &origin)
{
    return SitePageStore(record.connection()).rows(origin).size();
}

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
    void anyAddressFits_data() { databases(); }
    void anyAddressFits();
    void firstPageTableIsMigrated_data() { databases(); }
    void firstPageTableIsMigrated();
    void retentionRemovesGonePages_data() { databases(); }
    void retentionRemovesGonePages();
    void planIsNotBehindAnotherSitesStore_data() { databases(); }
    void planIsNotBehindAnotherSitesStore();
    void oneSubmissionOfASiteAtATime_data() { databases(); }
    void oneSubmissionOfASiteAtATime();
    void stopIsBounded_data();
    void stopIsBounded();
    void settingsAreRead_data();
    void settingsAreRead();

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
    QCOMPARE(record.log().schemaVersion(), 6);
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
    auto row = [](qint64 lastmod, qint64 accepted, qint64 refused) {
        PageHistory history;
        history.seen = true;
        history.lastmod = lastmod;
        history.firstSeen = 1000;
        history.accepted = accepted;
        history.refused = refused;
        return history;
    };
    const PageHistory expected[] = {row(100, 0, 0), row(0, 500, 0), row(300, 0, 400), row(7, 8, 9), {}};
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
    quint64 second = 0; // outlives the answer that asks for it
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

// A page address of 6,000 bytes of non-ASCII text (and another that differs
// from it in its last letter only) is kept, found and kept apart: the index
// holds the address's hash, not the address.
void TestServicePageRecord::anyAddressFits()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    const QString stem = Origin + QStringLiteral("/") + QString(3000, QChar(0x00e9)); // 6,000 bytes of UTF-8
    const QStringList urls = {stem + QChar(0x4e00), stem + QChar(0x4e01), Origin + QStringLiteral("/short")};
    QString error;
    QVERIFY2(store.write(Origin, urls, Rows({{0, 10, 11, 0}, {1, 20, 0, 21}}), 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    QVERIFY(known);
    QCOMPARE(histories.at(0).lastmod, 10);
    QCOMPARE(histories.at(0).accepted, 11);
    QCOMPARE(histories.at(1).lastmod, 20);
    QCOMPARE(histories.at(1).refused, 21);
    QVERIFY(!histories.at(2).seen);
    QStringList keys;
    for (const auto &row : store.rows(Origin))
        keys.append(row.first);
    QVERIFY(keys.contains(PageKey(Origin, urls.at(0))));
    QVERIFY(keys.contains(PageKey(Origin, urls.at(1))));
    // Read among many pages too (one reading of all the site's rows).
    QStringList many = urls;
    QList<PageWrite> unused;
    ManyPages(Origin, SitePageStore::MostLookedUp, &many, &unused, 0);
    QVERIFY2(store.read(Origin, many, &histories, &known, &error), qPrintable(error));
    QCOMPARE(histories.at(0).accepted, 11);
    QCOMPARE(histories.at(1).refused, 21);
    QVERIFY(!histories.at(3).seen);
}

// A record of the schema before the pages were keyed by hash: its page rows
// are moved into the keyed table and read as before.
void TestServicePageRecord::firstPageTableIsMigrated()
{
    QFETCH(bool, postgres);
    QTemporaryDir dir;
    std::unique_ptr<ScratchPostgres> scratch;
    QString target = dir.filePath(QStringLiteral("old.db"));
    if (postgres) {
        if (TestPostgresAddress().isEmpty())
            QSKIP(NoPostgresReason);
        scratch = std::make_unique<ScratchPostgres>();
        target = scratch->address();
        QVERIFY2(!target.isEmpty(), qPrintable(scratch->error()));
    }
    const QString old = RandomName(QStringLiteral("old-"));
    QString error;
    QVERIFY2(OpenRecordConnection(target, old, &error), qPrintable(error));
    {
        QSqlQuery q(QSqlDatabase::database(old));
        const QString id = postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                    : QStringLiteral("id INTEGER PRIMARY KEY");
        const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        const QStringList schema = {
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO schema_version (version) VALUES (1), (2), (3)"),
            QStringLiteral("CREATE TABLE submissions (%1, time TEXT NOT NULL, client TEXT NOT NULL, site TEXT NOT "
                           "NULL, email TEXT NOT NULL, outcome TEXT NOT NULL, timeout_ms INTEGER NOT NULL)")
                .arg(id),
            QStringLiteral("CREATE TABLE engine_results (submission_id INTEGER NOT NULL REFERENCES submissions(id),"
                           " engine TEXT NOT NULL, channel TEXT NOT NULL, status TEXT NOT NULL, http_status INTEGER"
                           " NOT NULL, endpoint TEXT NOT NULL, answer TEXT NOT NULL, position INTEGER NOT NULL"
                           " DEFAULT 0)"),
            QStringLiteral("CREATE TABLE sites (%1, origin TEXT NOT NULL UNIQUE)").arg(id),
            QStringLiteral("CREATE TABLE site_pages (site_id %1 NOT NULL REFERENCES sites(id), page TEXT NOT NULL,"
                           " lastmod %1 NOT NULL, first_seen %1 NOT NULL, accepted %1 NOT NULL, refused %1 NOT NULL,"
                           " PRIMARY KEY (site_id, page))")
                .arg(integer),
            QStringLiteral("INSERT INTO sites (origin) VALUES ('%1')").arg(Origin),
            QStringLiteral("INSERT INTO site_pages VALUES (1, '/a', 10, 20, 30, 0), (1, '/b?c=''d''', 11, 21, 0, 41)"),
        };
        for (const QString &statement : schema)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text() + QStringLiteral(": ") + statement));
    }
    QSqlDatabase::database(old).close();
    QSqlDatabase::removeDatabase(old);

    SubmissionRecord log;
    QVERIFY2(log.open(target, &error), qPrintable(error));
    QCOMPARE(log.schemaVersion(), 6);
    const QString connection = RandomName(QStringLiteral("migrated-"));
    QVERIFY2(OpenRecordConnection(target, connection, &error), qPrintable(error));
    {
        SitePageStore store(connection);
        const QStringList urls = {Origin + QStringLiteral("/a"), Origin + QStringLiteral("/b?c='d'"),
                                  Origin + QStringLiteral("/c")};
        QList<PageHistory> histories;
        bool known = false;
        QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
        QVERIFY(known);
        QCOMPARE(histories.at(0).lastmod, 10);
        QCOMPARE(histories.at(0).firstSeen, 20);
        QCOMPARE(histories.at(0).accepted, 30);
        QCOMPARE(histories.at(1).refused, 41);
        QVERIFY(!histories.at(2).seen);
        // And written as any other.
        QVERIFY2(store.write(Origin, urls, Rows({{0, 12, 50, 0}, {2, 1, 0, 0}}), 1000, &error), qPrintable(error));
        QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
        QCOMPARE(histories.at(0).accepted, 50);
        QCOMPARE(histories.at(0).firstSeen, 20);
        QVERIFY(histories.at(2).seen);
    }
    QSqlDatabase::database(connection).close();
    QSqlDatabase::removeDatabase(connection);
}

// Rows of pages no longer listed for the retention are removed; a page that
// a plan reads in the sitemaps again has its listing renewed and stays.
void TestServicePageRecord::retentionRemovesGonePages()
{
    OPEN_RECORD(record);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 longAgo = now - 100 * 86400;
    const QStringList urls = {Origin + QStringLiteral("/present"), Origin + QStringLiteral("/gone")};
    QString error;
    QVERIFY2(
        SitePageStore(record.connection()).write(Origin, urls, Rows({{0, 5, 6, 0}, {1, 5, 6, 0}}), longAgo, &error),
        qPrintable(error));
    // A retention longer than the rows' age, so that the record's own
    // removal at its start leaves them; the removal below asks for 90 days.
    PageRecord pages(PageRecord::Settings {record.target(), 200, 20});
    DueRule rule;
    rule.now = now;
    QObject context;
    std::optional<PageLedger::Plan> plan;
    const quint64 turn = pages.plan(Origin, urls.mid(0, 1), {5}, rule, Forever, &context,
                                    [&](const PageLedger::Plan &p) { plan = p; });
    QTRY_VERIFY(plan.has_value());
    QVERIFY2(plan->ok, qPrintable(plan->problem));
    pages.release(turn);
    pages.removeUnlisted(now - 90 * 86400);
    QTRY_COMPARE(RowCount(record, Origin), 1);
    QCOMPARE(SitePageStore(record.connection()).rows(Origin).at(0).first, QStringLiteral("/present"));
}

// A plan of a small site is answered while a large store of another site is
// still being written: the plans have a thread and a connection of their own.
void TestServicePageRecord::planIsNotBehindAnotherSitesStore()
{
    OPEN_RECORD(record);
    PageRecord pages(record.target());
    const QString large = QStringLiteral("https://large.example");
    QStringList urls;
    QList<PageWrite> writes;
    ManyPages(large, 3 * int(PageRecord::RowsPerTransaction), &urls, &writes, 7);
    DueRule rule;
    rule.now = QDateTime::currentSecsSinceEpoch();
    QObject context;
    bool largePlanned = false;
    const quint64 largeTurn = pages.plan(large, urls, QList<qint64>(urls.size(), 7), rule, Forever, &context,
                                         [&](const PageLedger::Plan &) { largePlanned = true; });
    QTRY_VERIFY(largePlanned);
    QStringList order;
    pages.store(largeTurn, writes, rule.now, &context, [&](bool ok, const QString &problem) {
        QVERIFY2(ok, qPrintable(problem));
        order.append(QStringLiteral("large store"));
    });
    const quint64 smallTurn = pages.plan(
        Origin, {Origin + QStringLiteral("/a")}, {rule.now}, rule, Forever, &context,
        [&](const PageLedger::Plan &plan) { order.append(plan.ok ? QStringLiteral("small plan") : plan.problem); });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 15000);
    QCOMPARE(order, QStringList({QStringLiteral("small plan"), QStringLiteral("large store")}));
    pages.release(largeTurn);
    pages.release(smallTurn);
    QCOMPARE(RowCount(record, large), writes.size());
}

// A second plan of a site waits while the first submission holds the site,
// and then reads what the first stored; a waiting plan whose time ran out is
// passed over, and one given back while waiting is never answered.
void TestServicePageRecord::oneSubmissionOfASiteAtATime()
{
    OPEN_RECORD(record);
    PageRecord pages(record.target());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList urls = {Origin + QStringLiteral("/new"), Origin + QStringLiteral("/old")};
    const QList<qint64> lastmods = {now - 86400, now - 90 * 86400};
    DueRule rule;
    rule.now = now;
    QObject context;
    std::optional<PageLedger::Plan> first;
    const quint64 firstTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                         [&](const PageLedger::Plan &p) { first = p; });
    QTRY_VERIFY(first.has_value());
    QCOMPARE(first->plan.due, QList<qsizetype>({0}));

    std::optional<PageLedger::Plan> second;
    bool expiredAnswered = false;
    bool givenBackAnswered = false;
    const quint64 secondTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                          [&](const PageLedger::Plan &p) { second = p; });
    pages.plan(Origin, urls, lastmods, rule, QDeadlineTimer(0), &context,
               [&](const PageLedger::Plan &) { expiredAnswered = true; });
    const quint64 givenBack = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                         [&](const PageLedger::Plan &) { givenBackAnswered = true; });
    pages.release(givenBack);
    // Another site's plan goes through the same reading thread: once it is
    // answered, a plan of the first site would have been too, had it not
    // waited.
    bool otherAnswered = false;
    pages.plan(QStringLiteral("https://other.example"), {QStringLiteral("https://other.example/x")}, {now}, rule,
               Forever, &context, [&](const PageLedger::Plan &) { otherAnswered = true; });
    QTRY_VERIFY(otherAnswered);
    QVERIFY(!second.has_value());

    // The first sends its due page and stores its rows, then gives the turn
    // back: the second plans on them.
    const QList<PageFate> fates(first->plan.due.size(), PageFate::Accepted);
    pages.store(firstTurn, PageWrites(first->plan, fates, lastmods, now), now, &context, {});
    pages.release(firstTurn);
    QTRY_VERIFY(second.has_value());
    QVERIFY(second->ok);
    QVERIFY(!second->plan.firstSubmission);
    QVERIFY(second->plan.due.isEmpty());
    QCOMPARE(second->plan.unchanged, 2);
    // A later plan comes after the second gives the turn back; the expired
    // and the given-back ones never do.
    bool lastAnswered = false;
    const quint64 last = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                    [&](const PageLedger::Plan &) { lastAnswered = true; });
    pages.release(secondTurn);
    QTRY_VERIFY(lastAnswered);
    pages.release(last);
    QVERIFY(!expiredAnswered);
    QVERIFY(!givenBackAnswered);
}

void TestServicePageRecord::stopIsBounded_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<int>("stopSeconds");
    QTest::newRow("SQLite, no time") << false << 0;
    QTest::newRow("SQLite, 20 s") << false << 20;
    QTest::newRow("PostgreSQL, no time") << true << 0;
    QTest::newRow("PostgreSQL, 20 s") << true << 20;
}

// At the stop the record writes what is queued within stop-seconds; what it
// leaves is logged with the reason.
void TestServicePageRecord::stopIsBounded()
{
    OPEN_RECORD(record);
    QFETCH(int, stopSeconds);
    QStringList urls = {Origin + QStringLiteral("/known")};
    QList<PageWrite> writes;
    QString error;
    // The site is known, so the store goes in several transactions.
    QVERIFY2(SitePageStore(record.connection())
                 .write(Origin, urls, Rows({{0, 1, 0, 0}}), QDateTime::currentSecsSinceEpoch(), &error),
             qPrintable(error));
    ManyPages(Origin, 2 * int(PageRecord::RowsPerTransaction) + 10, &urls, &writes, 3);
    {
        PageRecord pages(PageRecord::Settings {record.target(), 90, stopSeconds});
        DueRule rule;
        rule.now = QDateTime::currentSecsSinceEpoch();
        QObject context;
        std::optional<PageLedger::Plan> plan;
        const quint64 turn = pages.plan(Origin, urls, QList<qint64>(urls.size(), 3), rule, Forever, &context,
                                        [&](const PageLedger::Plan &p) { plan = p; });
        QTRY_VERIFY(plan.has_value());
        QVERIFY(!plan->plan.firstSubmission);
        pages.store(turn, writes, rule.now, &context, {});
        pages.release(turn);
        if (stopSeconds == 0)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("stopped with %1 page rows of 1 sites not written: "
                                                                   "the record did not take them within stop-seconds")
                                                        .arg(writes.size())));
    }
    QCOMPARE(RowCount(record, Origin), stopSeconds == 0 ? 1 : writes.size() + 1);
}

void TestServicePageRecord::settingsAreRead_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("retention");
    QTest::addColumn<int>("stop");
    QTest::newRow("defaults") << QByteArray() << true << 90 << 20;
    QTest::newRow("set") << QByteArray("page-retention-days = 7\nstop-seconds = 0\n") << true << 7 << 0;
    QTest::newRow("no retention") << QByteArray("page-retention-days = 0\n") << false << 0 << 0;
    QTest::newRow("stop too long") << QByteArray("stop-seconds = 3601\n") << false << 0 << 0;
}

// The record's settings in the configuration, with their defaults and bounds.
void TestServicePageRecord::settingsAreRead()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, ok);
    QByteArray text = "indexnow-endpoint = https://api.indexnow.example/indexnow\nengine = Idx_Now indexnow\n";
    for (int i = 1; i < 40; ++i)
        text += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    const ConfigResult result = ParseServiceConfig(text + lines, "sixteen-or-more-characters");
    QCOMPARE(result.ok, ok);
    if (!ok) {
        QVERIFY(result.errors.join(QLatin1Char(' ')).contains(QString::fromLatin1(lines.left(lines.indexOf(' ')))));
        return;
    }
    QTEST(result.config.record.pageRetentionDays, "retention");
    QTEST(result.config.record.stopSeconds, "stop");
}

QTEST_GUILESS_MAIN(TestServicePageRecord)
#include "tst_service_page_record.moc"
