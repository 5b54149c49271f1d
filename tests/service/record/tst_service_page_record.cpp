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

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Kept without a closing slash, since the tests append paths that begin with one. The migration
// tests also put it between quotes in their SQL text, so it must hold no quote of its own.
const QString Origin = QStringLiteral("https://www.site.example");
// The deadline of the plans whose waiting time is not under test. One plan in
// oneSubmissionOfASiteAtATime passes QDeadlineTimer(0) instead, which has expired from the start.
const QDeadlineTimer Forever(QDeadlineTimer::Forever);

// A record (SQLite file or scratch PostgreSQL database) with its schema, and
// a second connection of the test's own for the store.
class RecordUnderTest
{
public:
    // Opens in steps and returns at the first that fails, with the reason in m_error. The
    // connection's name is set last, so a name that is still there afterwards means that all the
    // steps before it went well.
    explicit RecordUnderTest(bool postgres)
        : m_record(postgres)
    {
        m_skip = m_record.skip();
        m_target = m_record.address();
        if (m_target.isEmpty()) {
            m_error = m_record.error();
            return;
        }
        // Opened before the test's own connection, because opening the log is what creates or
        // migrates the tables. A store on m_connection then finds the schema in place.
        if (!m_log.open(m_target, &m_error))
            return;
        m_connection = RandomName(QStringLiteral("pages-test-"));
        // A failed opening must leave no name behind: ok() answers from the name alone, and the
        // destructor closes a connection if there is one.
        if (!OpenRecordConnection(m_target, m_connection, &m_error))
            m_connection.clear();
    }
    // The body runs before the members are destroyed, so the test's connection is closed while the
    // log and the target it was opened on are still there.
    ~RecordUnderTest()
    {
        if (!m_connection.isEmpty()) {
            // The false keeps Qt from opening the connection again just to close it. The handle is
            // a temporary that is gone at the end of the statement, as Qt warns about a connection
            // that is removed while a handle to it is in use.
            QSqlDatabase::database(m_connection, false).close();
            QSqlDatabase::removeDatabase(m_connection);
        }
    }
    // Two copies would hold one connection name, and the second destructor would work on a
    // connection that the first had removed.
    RecordUnderTest(const RecordUnderTest &) = delete;
    RecordUnderTest &operator=(const RecordUnderTest &) = delete;

    const char *skip() const { return m_skip; }
    bool ok() const { return !m_connection.isEmpty(); }
    QString error() const { return m_error; }
    QString target() const { return m_target; }
    QString connection() const { return m_connection; }
    SubmissionRecord &log() { return m_log; }

private:
    // Declared first so that it is destroyed last: members go in reverse order, which closes m_log
    // before the file or scratch database beneath it is given up.
    RecordTarget m_record;
    SubmissionRecord m_log;
    QString m_target;
    QString m_connection;
    QString m_error;
    // Null unless the record's row is to be skipped; OPEN_RECORD tests the pointer before it asks
    // ok(), so that a server that is absent is reported as a skip and not as a failure.
    const char *m_skip = nullptr;
};

// A macro and not a function, because QFETCH, QSKIP and QVERIFY2 act on the function they stand
// in: inside a helper their return would leave the helper and the test would run on. It declares
// postgres and the record in the test's own scope, so it can stand there once and needs the data
// column named postgres.
#define OPEN_RECORD(record)                                                                                            \
    QFETCH(bool, postgres);                                                                                            \
    RecordUnderTest record(postgres);                                                                                  \
    if (record.skip())                                                                                                 \
        QSKIP(record.skip());                                                                                          \
    QVERIFY2(record.ok(), qPrintable(record.error()))

// Lets a test write its rows as one braced argument. The four numbers of a row are the page's
// position in the list of addresses, its lastmod, and its accepted and refused stamps, so {2, 300,
// 0, 400} is the third address with lastmod 300, refused at 400.
QList<PageWrite> Rows(std::initializer_list<PageWrite> rows) { return QList<PageWrite>(rows); }

// count pages of a site and a row for each, appended.
void ManyPages(const QString &origin, int count, QStringList *urls, QList<PageWrite> *writes, qint64 lastmod)
{
    for (int i = 0; i < count; ++i) {
        urls->append(origin + QStringLiteral("/many/%1.html").arg(i));
        // The position is taken from the list and not from i, since the list may hold addresses
        // already. With one there before the call, the first page added is number 1 while i is 0.
        writes->append({qsizetype(urls->size() - 1), lastmod, 0, 0});
    }
}

// A check's state as the record is to keep it.
PageCheckState Check(qint64 checked, CheckVerdict verdict, bool pending, const QByteArray &etag = {},
                     const QByteArray &lastModified = {}, quint64 contentHash = 0)
{
    // Two of these come back under another form: pending is read as PageHistory::checkFoundChange,
    // and the verdict as a number that the tests turn into a CheckVerdict again before they
    // compare it.
    PageCheckState state;
    state.checked = checked;
    state.verdict = verdict;
    state.pending = pending;
    state.etag = etag;
    state.lastModified = lastModified;
    state.contentHash = contentHash;
    return state;
}

// Validators as any site may send them: quotes, a space, '%', a NUL byte,
// bytes above ASCII, and as long as the checker keeps them.
const QByteArray OddEtag = QByteArray("W/\"a b%20\"\0\xff\xe9\n", 14) + QByteArray(498, 'x');
// An HTTP date in the form a server sends it. The tests compare it as bytes, so the record has to
// keep the text and not a time parsed from it.
const QByteArray LastModified = QByteArrayLiteral("Sun, 03 Jan 2027 09:00:00 GMT");
// A content hash with its top bit set: kept bit for bit in a signed column.
constexpr quint64 TopBitHash = 0x8000000000000001ULL;

// The record's number of rows of the site, through the test's connection.
qsizetype RowCount(const RecordUnderTest &record, const QString &origin)
{
    // Reads the rows anew at each call, which is what lets QTRY_COMPARE poll it while a PageRecord
    // is still at work on its own connection.
    return SitePageStore(record.connection()).rows(origin).size();
}

} // namespace

// The tests share no record: one that needs a database makes it in its own body, so the order in
// which they run does not matter. Most run once on SQLite and once on PostgreSQL with the same
// expectations, and a difference between the two is then a failure of one row.
class TestServicePageRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds a test's rows by name: it calls the slot with _data at the end first, then the
    // test once for each row. A renamed test whose _data slot keeps the old name would fail at its
    // QFETCH.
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
    // Without rows, as it is about a path that SQLite cannot open and needs no server.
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
    void checkStateIsKept_data();
    void checkStateIsKept();
    void writesOfEveryKindAtOnce_data();
    void writesOfEveryKindAtOnce();
    void previousSchemaIsMigrated_data() { databases(); }
    void previousSchemaIsMigrated();
    void planHandsBackUnlistedPages_data() { databases(); }
    void planHandsBackUnlistedPages();
    void unlistedPagesAreBounded_data() { databases(); }
    void unlistedPagesAreBounded();
    void checksTodayAreTakenFromTheDay_data() { databases(); }
    void checksTodayAreTakenFromTheDay();
    void checksSinceTheLastSubmission_data() { databases(); }
    void checksSinceTheLastSubmission();
    void rowOfAnotherAddressIsTakenWhole_data();
    void rowOfAnotherAddressIsTakenWhole();

private:
    static void databases()
    {
        // The name and the type must be those of the QFETCH in OPEN_RECORD, which looks the column
        // up by its text when the test runs.
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
};

void TestServicePageRecord::readWhatWasWritten()
{
    OPEN_RECORD(record);
    // Opening an empty target brings it to the same version that the migration tests reach from
    // versions 3 and 5. A new schema step changes the number in all three places.
    QCOMPARE(record.log().schemaVersion(), 6);
    SitePageStore store(record.connection());
    // The positions are what the rows below refer to. The second address carries a quote and a
    // statement, the third lies on another origin, the fourth has non-ASCII letters, the wildcards
    // of LIKE and a backslash, and the fifth is left out of the write.
    const QStringList urls = {
        Origin + QStringLiteral("/"),
        Origin + QStringLiteral("/a?b=1&c='); DROP TABLE site_pages; --"),
        QStringLiteral("https://other.example/x"),
        Origin + QStringLiteral("/\u00e9t\u00e9 %_\\"),
        Origin + QStringLiteral("/not-written"),
    };
    QList<PageHistory> histories;
    // Begins as true, the opposite of what the first reading must answer, so that a reading that
    // leaves it alone is caught.
    bool known = true;
    QString error;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    QVERIFY(!known);
    // Even for a site the record does not know there is one history for each address asked for, in
    // the same order; the tests read them by position without looking at the size again.
    QCOMPARE(histories.size(), urls.size());
    QVERIFY(!histories.at(0).seen);

    // The four rows cover a lastmod alone, an acceptance alone, a refusal with a lastmod, and all
    // three. The 1000 is the time of the write and becomes the first seen stamp of all four pages.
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
    // The last, empty history stands for the address that no row named: it must read as not seen,
    // although its site is known by then.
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
    // Four and not five: the address that was asked for but not written has left no row, so a
    // reading creates none. That the table still answers also shows that the statement within the
    // second address was kept as text.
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
    // Of the three writes the last one's lastmod counts, 70 after 50 and 60, while accepted is the
    // greatest of 900, 700 and 0, and refused the greatest of 800, 0 and 0. A stamp of 0 means
    // that the write has nothing to say about it.
    QCOMPARE(histories.at(0).lastmod, 70);
    QCOMPARE(histories.at(0).firstSeen, 1000);
    QCOMPARE(histories.at(0).accepted, 900);
    QCOMPARE(histories.at(0).refused, 800);
    // The other half of the rule: a later stamp does replace the kept one. Without this step a
    // record that never touched accepted after the first write would pass too.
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
    // The sum is above both bounds whatever values they are given, so the test goes on crossing
    // them when one is changed.
    const int count = SitePageStore::RowsPerArray + SitePageStore::RowsPerStatement + 7;
    QStringList urls;
    QList<PageWrite> writes;
    for (int i = 0; i < count; ++i) {
        urls.append(Origin + QStringLiteral("/page/%1.html").arg(i));
        // The lastmod is the page's own number, so that a row that was given a neighbour's values,
        // as by a slip where two statements meet, is seen in the comparison below.
        writes.append({i, qint64(i), 0, 0});
    }
    // The repeat has the position count but the address of page 3, so the two writes can be known
    // for one page by their address alone and not by their positions.
    urls.append(urls.at(3)); // the same page again, later in the list
    // Put at place 10, close behind page 3's own write at place 3, so that both would fall into
    // the same statement if nothing parted them. Its lastmod is 3 as well, which lets the loop
    // below expect i for every page.
    writes.insert(10, PageWrite {count, 3, 77, 0});
    QString error;
    QVERIFY2(store.write(Origin, urls, writes, 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    // One row for each different address: the repeat adds to page 3's row and makes none of its
    // own.
    QCOMPARE(store.rows(Origin).size(), count);
    for (int i = 0; i < count; ++i) {
        QVERIFY(histories.at(i).seen);
        QCOMPARE(histories.at(i).lastmod, qint64(i));
    }
    // From the second of the two writes; the first had no acceptance, so this shows that the
    // repeat was written and not dropped as a duplicate.
    QCOMPARE(histories.at(3).accepted, 77);
}

void TestServicePageRecord::sitesAreKeptApart()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    // The same host with another scheme. Both addresses shorten to the key /same, so the origin
    // the rows are kept under is all that tells them apart.
    const QString other = QStringLiteral("http://www.site.example");
    const QStringList urls = {Origin + QStringLiteral("/same"), other + QStringLiteral("/same")};
    QString error;
    QVERIFY2(store.write(Origin, urls, Rows({{0, 5, 6, 0}}), 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = true;
    // The list holds both addresses, but the site asked for has had no write. A reading that
    // looked the key up without its site would find the row of the other and fail here.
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
    // Declared after the record and so destroyed before it: its threads have ended by the time the
    // database they use is closed and removed.
    PageRecord pages(record.target());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList urls = {Origin + QStringLiteral("/new"), Origin + QStringLiteral("/old")};
    // One day and ninety days before now. The rule's defaults take the first as due on a first
    // submission and leave the second out, which is what the due list {0} below says.
    const QList<qint64> lastmods = {now - 86400, now - 90 * 86400};
    DueRule rule;
    rule.now = now;

    QObject context;
    QList<PageLedger::Plan> plans;
    bool stored = false;
    // The answer reads this through its reference, so it must be set before the answer runs. It
    // is, because the answer comes through the context's event loop, which does not turn until the
    // QTRY below.
    quint64 turn = 0;
    quint64 second = 0; // outlives the answer that asks for it
    turn = pages.plan(Origin, urls, lastmods, rule, Forever, &context, [&](const PageLedger::Plan &plan) {
        plans.append(plan);
        // One fate for each due page, in the order of plan.due. PageWrites makes the rows from
        // both, and it covers the pages that were not due as well: the second plan finds 2 pages
        // unchanged although one alone was sent.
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
        // Given back after the store has been queued. Released before it, the site's next plan
        // could read the record without the rows and take the page for due once more.
        pages.release(turn);
    });
    QTRY_COMPARE_WITH_TIMEOUT(plans.size(), 2, 10000);
    // Looked at without waiting: once the second plan has been answered, the store's own answer
    // must have come already.
    QVERIFY(stored);
    QVERIFY2(plans.at(0).ok, qPrintable(plans.at(0).problem));
    QVERIFY(plans.at(0).plan.firstSubmission);
    QCOMPARE(plans.at(0).plan.due, QList<qsizetype>({0}));
    QVERIFY(plans.at(1).ok);
    QVERIFY(!plans.at(1).plan.firstSubmission);
    QVERIFY(plans.at(1).plan.due.isEmpty());
    // Both pages have the lastmod they were stored with, so neither is due. The old one was never
    // sent, yet it has a row and counts as unchanged.
    QCOMPARE(plans.at(1).plan.unchanged, 2);

    // An answer for a context that is gone is dropped.
    bool called = false;
    // The context is destroyed at the end of the block, before the event loop turns again, so its
    // answer has nowhere to go. The turn's number lives outside the block, as it has to be
    // released afterwards.
    quint64 goneTurn = 0;
    {
        QObject gone;
        goneTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &gone,
                              [&](const PageLedger::Plan &) { called = true; });
    }
    // An answer that is dropped does not give the turn back. Without this the next plan of the
    // same site would wait behind it for good.
    pages.release(goneTurn);
    QObject later;
    bool laterCalled = false;
    // Serves as a marker: it is asked later for the same site, so when its answer is there, the
    // dropped one would have been delivered too.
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
    // Set to the opposite of what is expected, so that the plan's true comes from the record that
    // failed and not from the rule that was handed in.
    rule.firstSubmission = false;
    QObject context;
    std::optional<PageLedger::Plan> plan;
    pages.plan(Origin, {Origin + QStringLiteral("/a")}, {rule.now}, rule, Forever, &context,
               [&](const PageLedger::Plan &p) { plan = p; });
    QTRY_VERIFY(plan.has_value());
    QVERIFY(!plan->ok);
    QVERIFY(!plan->problem.isEmpty());
    QVERIFY(plan->plan.firstSubmission);
    // The failure does not stop a submission: the plan still says what to send, and ok and problem
    // are there for the caller to report. The page has a lastmod of now and so is due.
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
    // The two last letters take three bytes each in UTF-8, E4 B8 80 and E4 B8 81, so the addresses
    // are equal up to their very last byte. Anything that cuts an address short before hashing or
    // comparing it would join the two pages.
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
    // The rows must hold the whole keys. That the stamps above are right would not show this,
    // since a lookup by hash alone could find a row whose text was cut.
    QVERIFY(keys.contains(PageKey(Origin, urls.at(0))));
    QVERIFY(keys.contains(PageKey(Origin, urls.at(1))));
    // Read among many pages too (one reading of all the site's rows).
    QStringList many = urls;
    QList<PageWrite> unused;
    // Added to the three addresses already there, this makes the list three longer than the bound
    // up to which pages are looked up one by one, so the same histories are now found the other
    // way. The rows it makes are not written.
    ManyPages(Origin, SitePageStore::MostLookedUp, &many, &unused, 0);
    QVERIFY2(store.read(Origin, many, &histories, &known, &error), qPrintable(error));
    QCOMPARE(histories.at(0).accepted, 11);
    QCOMPARE(histories.at(1).refused, 21);
    // Position 3 is the first of the added pages, which have no row: reading the whole site must
    // not make a page seen that was merely asked about.
    QVERIFY(!histories.at(3).seen);
}

// A record of the schema before the pages were keyed by hash: its page rows
// are moved into the keyed table and read as before.
void TestServicePageRecord::firstPageTableIsMigrated()
{
    // OPEN_RECORD is not used here, as it would lay down the present schema. The test needs an
    // empty target in which it can build the old tables itself.
    QFETCH(bool, postgres);
    QTemporaryDir dir;
    // Made for the PostgreSQL row alone. It is declared ahead of the connections and the log, so
    // that it outlives what is opened on it.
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
    // This opens a connection and makes no tables; the CREATE statements below would fail if there
    // were any.
    QVERIFY2(OpenRecordConnection(target, old, &error), qPrintable(error));
    {
        // The query lives in a block of its own so that it is gone before removeDatabase, which
        // wants no query left on the connection.
        QSqlQuery q(QSqlDatabase::database(old));
        // The two databases number their rows by different column definitions. The first site
        // inserted gets the id 1 in both, and the page rows below rely on it.
        const QString id = postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                    : QStringLiteral("id INTEGER PRIMARY KEY");
        const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        // The version table has a row for each step done, so 1, 2 and 3 make this a record of
        // version 3. Its pages are keyed by their text and have neither a hash nor a listed time.
        // The stamps are in the order lastmod, first_seen, accepted, refused, which makes /a 10,
        // 20, 30 and 0. The doubled quotes in the other page are SQL for single ones: it is
        // /b?c='d'.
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
        // One statement at a time, with its text in the message, since the database's own error
        // often does not say which of them failed.
        for (const QString &statement : schema)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text() + QStringLiteral(": ") + statement));
    }
    // Closed before the record opens the same target, so that no connection of the test's is in
    // the way while the tables are changed.
    QSqlDatabase::database(old).close();
    QSqlDatabase::removeDatabase(old);

    SubmissionRecord log;
    // The migration happens within this call, from version 3 through to 6. The test looks at the
    // outcome through another connection afterwards.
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
        // The values of the old rows under their new keys. The second page has quotes in its
        // address, so its hash is right only if the migration took the text as it is and not in
        // its SQL form.
        QCOMPARE(histories.at(0).lastmod, 10);
        QCOMPARE(histories.at(0).firstSeen, 20);
        QCOMPARE(histories.at(0).accepted, 30);
        QCOMPARE(histories.at(1).refused, 41);
        QVERIFY(!histories.at(2).seen);
        // And written as any other.
        QVERIFY2(store.write(Origin, urls, Rows({{0, 12, 50, 0}, {2, 1, 0, 0}}), 1000, &error), qPrintable(error));
        QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
        // The migrated row follows the usual rules: 50 is later than the 30 it had and replaces
        // it, while first seen stays 20 although this write was made at 1000.
        QCOMPARE(histories.at(0).accepted, 50);
        QCOMPARE(histories.at(0).firstSeen, 20);
        // A page that the old table did not have is added to the moved one, so the migrated table
        // takes new rows and not just updates.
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
    // Both rows are written as of 100 days ago, which is then the time they were last listed:
    // beyond the 90 days asked for below and within the 200 of the settings.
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
    // Plans on the first address alone, which is what a reading that no longer finds /gone looks
    // like. The lastmod of 5 is the stored one, so the page has not changed and still has its
    // listing renewed.
    const quint64 turn = pages.plan(Origin, urls.mid(0, 1), {5}, rule, Forever, &context,
                                    [&](const PageLedger::Plan &p) { plan = p; });
    QTRY_VERIFY(plan.has_value());
    QVERIFY2(plan->ok, qPrintable(plan->problem));
    // No store is made in this turn: the listing must be renewed by the planning itself, as a
    // submission with nothing to send may have no rows to write.
    pages.release(turn);
    // The bound is a time and not an age. /present was listed just now and stays; /gone was listed
    // at now less 100 days, which lies before now less 90 days.
    pages.removeUnlisted(now - 90 * 86400);
    // Polled, because the removal is carried out on the record's own thread and reports nothing
    // back here.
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
    // Three transactions' worth of rows, so that the store takes long enough for a plan that had
    // to wait behind it to come out second in the order.
    ManyPages(large, 3 * int(PageRecord::RowsPerTransaction), &urls, &writes, 7);
    DueRule rule;
    rule.now = QDateTime::currentSecsSinceEpoch();
    QObject context;
    bool largePlanned = false;
    const quint64 largeTurn = pages.plan(large, urls, QList<qint64>(urls.size(), 7), rule, Forever, &context,
                                         [&](const PageLedger::Plan &) { largePlanned = true; });
    // The large site's turn has to be held before its store is queued, so the test waits for this
    // answer first.
    QTRY_VERIFY(largePlanned);
    // Both answers arrive on the test's thread through the same context, so the list can be filled
    // without a lock and its order is the order of delivery.
    QStringList order;
    pages.store(largeTurn, writes, rule.now, &context, [&](bool ok, const QString &problem) {
        QVERIFY2(ok, qPrintable(problem));
        order.append(QStringLiteral("large store"));
    });
    // Asked for after the store was queued. On a thread shared with the stores it would be
    // answered second, and the comparison below would find the two names the other way round.
    const quint64 smallTurn = pages.plan(
        Origin, {Origin + QStringLiteral("/a")}, {rule.now}, rule, Forever, &context,
        [&](const PageLedger::Plan &plan) { order.append(plan.ok ? QStringLiteral("small plan") : plan.problem); });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 15000);
    QCOMPARE(order, QStringList({QStringLiteral("small plan"), QStringLiteral("large store")}));
    pages.release(largeTurn);
    pages.release(smallTurn);
    // The plan that went ahead took nothing from the store: all the rows are there once its answer
    // has come.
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
    // This turn is held until the release further down. Everything asked for the same origin until
    // then has to queue.
    const quint64 firstTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                         [&](const PageLedger::Plan &p) { first = p; });
    QTRY_VERIFY(first.has_value());
    QCOMPARE(first->plan.due, QList<qsizetype>({0}));

    std::optional<PageLedger::Plan> second;
    bool expiredAnswered = false;
    bool givenBackAnswered = false;
    const quint64 secondTurn = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                          [&](const PageLedger::Plan &p) { second = p; });
    // Its time is over before it is asked for. The number it returns is not kept and nothing
    // releases it, so a turn that has run out must not hold the site against those behind it.
    pages.plan(Origin, urls, lastmods, rule, QDeadlineTimer(0), &context,
               [&](const PageLedger::Plan &) { expiredAnswered = true; });
    const quint64 givenBack = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                         [&](const PageLedger::Plan &) { givenBackAnswered = true; });
    // Given back before it was answered, as by a client that went away while it waited.
    pages.release(givenBack);
    // Another site's plan goes through the same reading thread: once it is
    // answered, a plan of the first site would have been too, had it not
    // waited.
    bool otherAnswered = false;
    pages.plan(QStringLiteral("https://other.example"), {QStringLiteral("https://other.example/x")}, {now}, rule,
               Forever, &context, [&](const PageLedger::Plan &) { otherAnswered = true; });
    QTRY_VERIFY(otherAnswered);
    // Meaningful because of the marker above: the reading thread has worked on past the second
    // plan's place, so the second is held back by the turn and is not just slow.
    QVERIFY(!second.has_value());

    // The first sends its due page and stores its rows, then gives the turn
    // back: the second plans on them.
    const QList<PageFate> fates(first->plan.due.size(), PageFate::Accepted);
    // The empty function asks for no answer. The test needs none, since the second plan must not
    // be answered before these rows are in the record.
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
    // Queued while the second holds the site, behind the expired plan and the one given back. Its
    // answer therefore shows that both of those have been passed over.
    const quint64 last = pages.plan(Origin, urls, lastmods, rule, Forever, &context,
                                    [&](const PageLedger::Plan &) { lastAnswered = true; });
    pages.release(secondTurn);
    QTRY_VERIFY(lastAnswered);
    pages.release(last);
    // Looked at after the last answer and not sooner, as both plans stood ahead of it in the queue
    // and would have been answered by then if at all.
    QVERIFY(!expiredAnswered);
    QVERIFY(!givenBackAnswered);
}

void TestServicePageRecord::stopIsBounded_data()
{
    // The two times are the ends of the behaviour: with 0 nothing queued may be waited for, and
    // with 20 there is ample time for all of it.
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
    // Appended behind /known, so these pages have the positions from 1 on. Two full transactions
    // and ten rows over make at least three, which gives the stop places between them at which it
    // can end the store.
    ManyPages(Origin, 2 * int(PageRecord::RowsPerTransaction) + 10, &urls, &writes, 3);
    {
        // The block is the record's lifetime: its destructor, at the closing brace, is the stop
        // under test.
        PageRecord pages(PageRecord::Settings {record.target(), 90, stopSeconds});
        DueRule rule;
        rule.now = QDateTime::currentSecsSinceEpoch();
        QObject context;
        std::optional<PageLedger::Plan> plan;
        const quint64 turn = pages.plan(Origin, urls, QList<qint64>(urls.size(), 3), rule, Forever, &context,
                                        [&](const PageLedger::Plan &p) { plan = p; });
        QTRY_VERIFY(plan.has_value());
        // Makes sure of the setup: were the site new to the record, the store would not be split
        // and the rest would test something else.
        QVERIFY(!plan->plan.firstSubmission);
        // Queued with no answer asked for and left at once, so that the stop meets the store
        // before it has been carried out.
        pages.store(turn, writes, rule.now, &context, {});
        pages.release(turn);
        // Announced ahead of the closing brace, where the message is logged. Qt Test fails a test
        // whose expected message does not come, so this also demands that the loss is reported,
        // with the full number of rows that were left.
        if (stopSeconds == 0)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("stopped with %1 page rows of 1 sites not written: "
                                                                   "the record did not take them within stop-seconds")
                                                        .arg(writes.size())));
    }
    // With no time, one row: /known, written by the test itself before. With time, that one and
    // all the queued ones. Nothing between the two is accepted, so a store that was cut half way
    // fails here.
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
    // The two refused rows lie just outside the bounds, while 0 for stop-seconds is allowed in the
    // row above. The zeros for retention and stop are placeholders, as the test returns before it
    // would compare them.
    QTest::newRow("no retention") << QByteArray("page-retention-days = 0\n") << false << 0 << 0;
    QTest::newRow("stop too long") << QByteArray("stop-seconds = 3601\n") << false << 0 << 0;
}

// The record's settings in the configuration, with their defaults and bounds.
void TestServicePageRecord::settingsAreRead()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, ok);
    // A configuration that is complete without the record's lines, as the row with the defaults
    // shows by being accepted. An error in another row then comes from the lines that row adds.
    QByteArray text = "indexnow-endpoint = https://api.indexnow.example/indexnow\nengine = Idx_Now indexnow\n";
    for (int i = 1; i < 40; ++i)
        text += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    const ConfigResult result = ParseServiceConfig(text + lines, "sixteen-or-more-characters");
    QCOMPARE(result.ok, ok);
    if (!ok) {
        // The key is the text before the first space, so "stop-seconds = 3601" must give an error
        // that names stop-seconds. An error about some other line would not do.
        QVERIFY(result.errors.join(QLatin1Char(' ')).contains(QString::fromLatin1(lines.left(lines.indexOf(' ')))));
        return;
    }
    // QTEST compares with the column of the row at hand by its name, which is why these two values
    // have no QFETCH above.
    QTEST(result.config.record.pageRetentionDays, "retention");
    QTEST(result.config.record.stopSeconds, "stop");
}

namespace {

// One write of a page in a case of checkStateIsKept.
struct Step
{
    // Handed to the store as the time of the write. For a listed page it becomes the listed time,
    // and at the first write the first seen one.
    qint64 now = 0;
    qint64 lastmod = 0;
    qint64 accepted = 0;
    bool unlisted = false;
    // Left empty when the write brings no check, which is a different thing from a check that
    // found nothing: the one keeps the row's check state, the other replaces it.
    std::optional<PageCheckState> check;
    bool sameReading = false; // counted with the other writes of one reading
};

Step Listed(qint64 now, qint64 lastmod, std::optional<PageCheckState> check = {}, qint64 accepted = 0)
{
    // Filled by position, so the order of the fields in Step must stay as it is: lastmod and
    // accepted have the same type, and the compiler would not notice an exchange.
    return {now, lastmod, accepted, false, std::move(check), false};
}

Step Unlisted(qint64 now, std::optional<PageCheckState> check = {}, qint64 accepted = 0, bool sameReading = false)
{
    // A page that the reading did not list has no lastmod to give. The 0 is not to reach the row,
    // and the cases below expect the earlier lastmod of 5 to stay.
    return {now, 0, accepted, true, std::move(check), sameReading};
}

// What the row is to hold after the steps (listed: when it was last listed).
struct Held
{
    // When false the other fields mean nothing: the test checks that there is no row and goes no
    // further.
    bool seen = true;
    qint64 lastmod = 0;
    qint64 accepted = 0;
    qint64 listed = 0;
    qint64 checked = 0;
    CheckVerdict verdict = CheckVerdict::None;
    bool pending = false;
    QByteArray etag {};
    QByteArray lastModified {};
    quint64 contentHash = 0;
    int missed = 0;
};

} // namespace

// Lets these types be columns of test data, which travel as QVariant. The macro has to stand at
// global scope, hence the end of the unnamed namespace just above it.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Held)

void TestServicePageRecord::checkStateIsKept_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<Held>("held");
    // The step most cases begin with: a listed page at 1000 whose check found a change that still
    // waits, with the odd validators and the hash that is hard to store. What a later write must
    // leave alone is then easy to tell from an empty value.
    const Step checked = Listed(1000, 5, Check(1000, CheckVerdict::Announced, true, OddEtag, LastModified, TopBitHash));
    // What that step alone leaves in the row. The other cases start from it and name their
    // differences.
    const Held first {true, 5, 0, 1000, 1000, CheckVerdict::Announced, true, OddEtag, LastModified, TopBitHash, 0};
    struct Case
    {
        const char *name;
        QList<Step> steps;
        Held held;
    };
    // Takes its Held by value and returns the changed copy, so first is the same for every case
    // that uses it.
    auto with = [](Held held, auto change) {
        change(held);
        return held;
    };
    // Together they fix which write changes what. A check replaces time, verdict and validators,
    // except that a failed one leaves the validators and the waiting as they were. An acceptance
    // at or after the check ends the waiting. A listed write sets listed and clears the missed
    // readings; an unlisted one counts a reading missed, leaves lastmod and listed alone, and
    // makes no row for a page that has none.
    const QList<Case> cases = {
        {"a check is kept", {checked}, first},
        {"a first write with a failed check keeps no validators",
         {Listed(1000, 5, Check(1000, CheckVerdict::Retry, true, "e", "l", 9))},
         {true, 5, 0, 1000, 1000, CheckVerdict::Retry, false, {}, {}, 0, 0}},
        {"a failed check keeps what the last one found",
         {checked, Listed(2000, 5, Check(2000, CheckVerdict::Retry, false, "other", {}, 5))},
         with(first,
              [](Held &h) {
                  // The step says that nothing waits and brings another validator and hash, and
                  // none of it is taken: a check that failed learned nothing about the page, so
                  // what waited still waits.
                  h.listed = 2000;
                  h.checked = 2000;
                  h.verdict = CheckVerdict::Retry;
              })},
        {"a later check replaces it",
         {checked, Listed(2000, 5, Check(2000, CheckVerdict::Unchanged, false, "e2", {}, 7))},
         {true, 5, 0, 2000, 2000, CheckVerdict::Unchanged, false, "e2", {}, 7, 0}},
        {"a write that records it accepted clears the waiting",
         {checked, Listed(2000, 6, {}, 2000)},
         with(first,
              [](Held &h) {
                  // The time and the verdict of the check stay at what 1000 found. The acceptance
                  // at 2000 is later, and so the change it found no longer has to be sent.
                  h.lastmod = 6;
                  h.accepted = 2000;
                  h.listed = 2000;
                  h.pending = false;
              })},
        {"a check written with its acceptance never waits",
         {Listed(1000, 5, Check(1000, CheckVerdict::Moved, true, "m"), 1000)},
         {true, 5, 1000, 1000, 1000, CheckVerdict::Moved, false, "m", {}, 0, 0}},
        {"a write without a check keeps it",
         {checked, Listed(2000, 7)},
         with(first,
              [](Held &h) {
                  // The validators stay, so the page's next check can still be made against them,
                  // and the change that waited goes on waiting.
                  h.lastmod = 7;
                  h.listed = 2000;
              })},
        {"each unlisted write counts a reading missed",
         {checked, Unlisted(2000), Unlisted(3000)},
         with(first, [](Held &h) { h.missed = 2; })},
        {"one reading counts once",
         {checked, Unlisted(2000, {}, 0, true), Unlisted(2100, {}, 2100, true)},
         with(first,
              [](Held &h) {
                  // Two unlisted writes of one reading, at 2000 and 2100, make one missed and not
                  // two. The second has an acceptance to record and still does so, although the
                  // page was counted already.
                  h.missed = 1;
                  h.accepted = 2100;
                  h.pending = false;
              })},
        {"an unlisted page's check",
         {checked, Unlisted(2000, Check(2000, CheckVerdict::Removed, true))},
         {true, 5, 0, 1000, 2000, CheckVerdict::Removed, true, {}, {}, 0, 1}},
        {"an unlisted write records no page", {Unlisted(1000, Check(1000, CheckVerdict::Removed, true))}, Held {false}},
        {"a page listed again has none missed",
         {checked, Unlisted(2000), Unlisted(3000), Listed(4000, 5)},
         with(first, [](Held &h) { h.listed = 4000; })},
    };
    // Each case goes to both databases under a name that says which, so a failure names the
    // database and the rule at once.
    for (const bool postgres : {false, true}) {
        for (const Case &c : cases)
            QTest::addRow("%s: %s", postgres ? "PostgreSQL" : "SQLite", c.name) << postgres << c.steps << c.held;
    }
}

// What a page's writes leave in its row, read back by a lookup and by a
// reading of all the site's rows.
void TestServicePageRecord::checkStateIsKept()
{
    OPEN_RECORD(record);
    QFETCH(QList<Step>, steps);
    QFETCH(Held, held);
    SitePageStore store(record.connection());
    const QStringList urls = {Origin + QStringLiteral("/p")};
    // Passed to each step that belongs to the same reading. The store remembers in it which pages
    // it has counted as missed, so it must live as long as the turn it stands for; with a null
    // pointer every write counts on its own.
    QSet<qsizetype> counted;
    QString error;
    for (const Step &step : std::as_const(steps)) {
        PageWrite write;
        write.lastmod = step.lastmod;
        write.accepted = step.accepted;
        write.unlisted = step.unlisted;
        QList<PageCheckState> checks;
        if (step.check) {
            // The position of the check in the list handed over with the rows. A write whose check
            // is left as it was made has none.
            write.check = 0;
            checks.append(*step.check);
        }
        // A call for each step and not one for all: the rules under test are about a write that
        // meets the row an earlier one left.
        QVERIFY2(store.write(Origin, urls, {write}, checks, step.now, &error, step.sameReading ? &counted : nullptr),
                 qPrintable(error));
    }
    QCOMPARE(RowCount(record, Origin), held.seen ? 1 : 0);
    // A lookup by hash and a reading of all rows are separate ways to the same row. Both have to
    // read each column alike, so the whole comparison is made twice.
    for (const bool wholeSite : {false, true}) {
        QList<PageHistory> histories;
        bool known = false;
        SitePageStore::SiteReading reading;
        reading.unlisted = wholeSite; // a reading of all the site's rows
        // A page is stale when it was listed before this time. With listed at 1000 the bound is
        // 1001 here, and the page is stale; further down it is 1000, and the page is not.
        reading.staleBefore = held.listed + 1;
        QVERIFY2(store.read(Origin, urls, &histories, &known, &reading, &error), qPrintable(error));
        const PageHistory &h = histories.at(0);
        QCOMPARE(h.seen, held.seen);
        if (!held.seen)
            continue;
        QCOMPARE(h.lastmod, held.lastmod);
        QCOMPARE(h.accepted, held.accepted);
        QCOMPARE(h.checked, held.checked);
        QCOMPARE(CheckVerdict(h.verdict), held.verdict);
        QCOMPARE(h.checkFoundChange, held.pending);
        QCOMPARE(h.etag, held.etag);
        QCOMPARE(h.lastModified, held.lastModified);
        QCOMPARE(h.contentHash, held.contentHash);
        QCOMPARE(h.missed, held.missed);
        // Empty in the reading of the whole site too, because the page is among the addresses
        // asked for and so counts as listed.
        QVERIFY(reading.unlistedUrls.isEmpty());
        // Listed at held.listed: stale just after it, not at it.
        QCOMPARE(reading.stale, QList<qsizetype>({0}));
        // The same SiteReading is used again, so the reading must also clear what the last one put
        // in it, or position 0 would still be there. It fills histories anew as well, and h must
        // not be used after it.
        reading.staleBefore = held.listed;
        QVERIFY2(store.read(Origin, urls, &histories, &known, &reading, &error), qPrintable(error));
        QVERIFY(reading.stale.isEmpty());
    }
}

void TestServicePageRecord::writesOfEveryKindAtOnce_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("repeat");
    QTest::newRow("SQLite") << false << false;
    QTest::newRow("SQLite, a page written twice") << false << true;
    QTest::newRow("PostgreSQL") << true << false;
    QTest::newRow("PostgreSQL, a page written twice") << true << true;
}

// One write of more rows than a statement takes, with and without checks,
// and of unlisted pages: each row as its own write says; a page written
// twice (once without a check, then with one) ends as the later says.
void TestServicePageRecord::writesOfEveryKindAtOnce()
{
    OPEN_RECORD(record);
    QFETCH(bool, repeat);
    SitePageStore store(record.connection());
    QStringList urls;
    QList<PageWrite> writes;
    // Each page has a row before the write under test, with its own number as lastmod. This is
    // needed for the unlisted ones, which would leave no row otherwise.
    ManyPages(Origin, 300, &urls, &writes, 0);
    for (int i = 0; i < 300; ++i)
        writes[i].lastmod = i;
    QString error;
    QVERIFY2(store.write(Origin, urls, writes, 1000, &error), qPrintable(error));
    urls.append(Origin + QStringLiteral("/new"));
    writes.clear();
    QList<PageCheckState> checks;
    // Positions 0 to 249 are listed, the even ones with a check, which makes 125 checks. Positions
    // 250 to 299 are unlisted, and of those 260 alone has a check, at place 125 of the list.
    for (int i = 0; i < 300; ++i) {
        PageWrite write;
        write.page = i;
        // Given to the unlisted pages too, although they must not take it: their rows are expected
        // to keep i below, while the listed ones move on to i + 1.
        write.lastmod = i + 1;
        if (i >= 250) {
            write.unlisted = true;
        } else if (i % 2 == 0) {
            write.check = qint32(checks.size());
            checks.append(Check(2000, CheckVerdict::Unchanged, false, "e" + QByteArray::number(i), {}, quint64(i)));
        }
        if (i == 260) {
            write.check = qint32(checks.size());
            checks.append(Check(2000, CheckVerdict::Removed, true));
        }
        writes.append(write);
    }
    // A page without a row in the same write as 300 that have one, so that adding and updating
    // happen side by side.
    writes.append(PageWrite {300, 9, 0, 0});
    if (repeat) {
        // Page 3 is odd, so its first write in this list has no check and this one has. A row put
        // together from the two would not match, as lastmod, verdict, validator and waiting are
        // all expected from the later one.
        PageWrite again {3, 99, 0, 0};
        again.check = qint32(checks.size());
        checks.append(Check(2000, CheckVerdict::Announced, true, "again"));
        writes.append(again);
    }
    QVERIFY2(store.write(Origin, urls, writes, checks, 2000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    // The 300 and the new one. The repeat adds none, so the number is the same in all four rows of
    // the test.
    QCOMPARE(RowCount(record, Origin), 301);
    for (int i = 0; i < 300; ++i) {
        const PageHistory &h = histories.at(i);
        const QByteArray page = QByteArray::number(i);
        QVERIFY2(h.seen, page.constData());
        if (i >= 250) {
            // Still i, from the write at 1000, with a single reading missed: the unlisted write
            // changed the count and, for 260, the check.
            QCOMPARE(h.lastmod, qint64(i));
            QCOMPARE(h.missed, 1);
            QCOMPARE(CheckVerdict(h.verdict), i == 260 ? CheckVerdict::Removed : CheckVerdict::None);
            QCOMPARE(h.checkFoundChange, i == 260);
        } else if (repeat && i == 3) {
            QCOMPARE(h.lastmod, 99);
            QCOMPARE(CheckVerdict(h.verdict), CheckVerdict::Announced);
            QCOMPARE(h.etag, QByteArray("again"));
            QVERIFY(h.checkFoundChange);
        } else {
            QCOMPARE(h.lastmod, qint64(i + 1));
            QCOMPARE(h.missed, 0);
            QCOMPARE(CheckVerdict(h.verdict), i % 2 == 0 ? CheckVerdict::Unchanged : CheckVerdict::None);
            // An odd page shows nothing of its even neighbours' checks, which lie beside it in the
            // same write. Values bound one place off would show up here.
            QCOMPARE(h.etag, i % 2 == 0 ? "e" + page : QByteArray());
            QCOMPARE(h.contentHash, i % 2 == 0 ? quint64(i) : 0);
            QCOMPARE(h.checked, i % 2 == 0 ? 2000 : 0);
        }
    }
    QVERIFY(histories.at(300).seen);
    QCOMPARE(histories.at(300).lastmod, 9);
}

// A record of the schema before the check state: its rows stay, read as
// never checked with none missed, and take a check state like any other.
void TestServicePageRecord::previousSchemaIsMigrated()
{
    QFETCH(bool, postgres);
    QTemporaryDir dir;
    std::unique_ptr<ScratchPostgres> scratch;
    QString target = dir.filePath(QStringLiteral("previous.db"));
    if (postgres) {
        if (TestPostgresAddress().isEmpty())
            QSKIP(NoPostgresReason);
        scratch = std::make_unique<ScratchPostgres>();
        target = scratch->address();
        QVERIFY2(!target.isEmpty(), qPrintable(scratch->error()));
    }
    const QString old = RandomName(QStringLiteral("previous-"));
    QString error;
    QVERIFY2(OpenRecordConnection(target, old, &error), qPrintable(error));
    {
        QSqlQuery q(QSqlDatabase::database(old));
        const QString id = postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                    : QStringLiteral("id INTEGER PRIMARY KEY");
        const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        // A clause that SQLite alone knows; on PostgreSQL an empty text goes into its place in the
        // statements.
        const QString noRowid = postgres ? QString() : QStringLiteral(" WITHOUT ROWID");
        // A record of version 5. Its pages are keyed by hash already and have a listed time, but
        // site_pages has none of the columns for a check, its validators or the readings missed.
        const QStringList schema = {
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO schema_version (version) VALUES (1), (2), (3), (4), (5)"),
            QStringLiteral("CREATE TABLE submissions (%1, time TEXT NOT NULL, client TEXT NOT NULL, site TEXT NOT "
                           "NULL, email TEXT NOT NULL, outcome TEXT NOT NULL, timeout_ms INTEGER NOT NULL)")
                .arg(id),
            QStringLiteral("CREATE TABLE engine_results (submission_id INTEGER NOT NULL REFERENCES submissions(id),"
                           " engine TEXT NOT NULL, channel TEXT NOT NULL, status TEXT NOT NULL, http_status INTEGER"
                           " NOT NULL, endpoint TEXT NOT NULL, answer TEXT NOT NULL, position INTEGER NOT NULL"
                           " DEFAULT 0)"),
            QStringLiteral("CREATE TABLE sites (%1, origin TEXT NOT NULL UNIQUE)").arg(id),
            QStringLiteral("CREATE TABLE site_pages (site_id %1 NOT NULL REFERENCES sites(id), page_hash %1 NOT NULL,"
                           " page TEXT NOT NULL, lastmod %1 NOT NULL, first_seen %1 NOT NULL, accepted %1 NOT NULL,"
                           " refused %1 NOT NULL, listed %1 NOT NULL, PRIMARY KEY (site_id, page_hash))%2")
                .arg(integer, noRowid),
            QStringLiteral("CREATE TABLE page_reports (token_hash TEXT NOT NULL PRIMARY KEY, site TEXT NOT NULL,"
                           " created %1 NOT NULL, expires %1 NOT NULL, complete INTEGER NOT NULL)")
                .arg(integer),
            QStringLiteral("CREATE TABLE page_outcomes (token_hash TEXT NOT NULL, row_number %1 NOT NULL,"
                           " url TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL, detail TEXT NOT NULL,"
                           " lastmod %1 NOT NULL, PRIMARY KEY (token_hash, row_number))%2")
                .arg(integer, noRowid),
            QStringLiteral("INSERT INTO sites (origin) VALUES ('%1')").arg(Origin),
        };
        for (const QString &statement : schema)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text() + QStringLiteral(": ") + statement));
        // The seven places are the hash, the key, and then lastmod, first_seen, accepted, refused
        // and listed. The statement names no columns, so it depends on the order in which the
        // table above declares them.
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO site_pages VALUES (1, ?, ?, ?, ?, ?, ?, ?)")));
        for (const auto &[key, stamp] : {std::pair {QStringLiteral("/a"), 10}, {QStringLiteral("/b?c='d'"), 20}}) {
            // The hash is of the key, without the site's origin, and made by the store's own
            // function: any other value would put the row where a lookup does not find it.
            q.addBindValue(SitePageStore::PageHash(key));
            q.addBindValue(key);
            // Five different numbers in a row, for /a 10 to 14, so that two columns exchanged by
            // the migration are told apart.
            for (int k = 0; k < 5; ++k)
                q.addBindValue(stamp + k);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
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
        const QStringList urls = {Origin + QStringLiteral("/a"), Origin + QStringLiteral("/b?c='d'")};
        QList<PageHistory> histories;
        bool known = false;
        QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
        QVERIFY(known);
        for (int i = 0; i < 2; ++i) {
            const PageHistory &h = histories.at(i);
            QVERIFY(h.seen);
            // The stamps as they were bound: for the second page 20, 21, 22 and 23.
            QCOMPARE(h.lastmod, 10 * (i + 1));
            QCOMPARE(h.firstSeen, 10 * (i + 1) + 1);
            QCOMPARE(h.accepted, 10 * (i + 1) + 2);
            QCOMPARE(h.refused, 10 * (i + 1) + 3);
            // From here on, the columns that the old table did not have. A migrated page has to
            // look like one that was never checked, and not like one whose check found something.
            QCOMPARE(h.checked, 0);
            QCOMPARE(h.verdict, quint8(0));
            QVERIFY(!h.checkFoundChange);
            QVERIFY(h.etag.isEmpty());
            QCOMPARE(h.contentHash, 0);
            QCOMPARE(h.missed, 0);
        }
        // A site that has no submission marked answers 0; the migration must not take the accepted
        // stamps of its pages for one.
        QCOMPARE(store.lastSubmission(Origin, &error), 0);
        PageWrite write {1, 21, 0, 0};
        write.check = 0;
        QVERIFY2(store.write(Origin, urls, {write},
                             {Check(1000, CheckVerdict::Unchanged, false, OddEtag, LastModified, TopBitHash)}, 1000,
                             &error),
                 qPrintable(error));
        QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
        QCOMPARE(histories.at(1).etag, OddEtag);
        QCOMPARE(histories.at(1).contentHash, TopBitHash);
        // This is the old row's 20 + 1, and not the lastmod of 21 just written. The write was made
        // at 1000, which a row created anew would show instead.
        QCOMPARE(histories.at(1).firstSeen, 21);
        QVERIFY(store.markSubmission(Origin, 1500, &error));
        QCOMPARE(store.lastSubmission(Origin, &error), 1500);
    }
    QSqlDatabase::database(connection).close();
    QSqlDatabase::removeDatabase(connection);
}

// A complete reading's plan hands back the rows the reading did not list,
// with what the record holds of them, and only a complete reading's; the
// turn's stores then write them as pages after the listed ones, counting
// one reading missed however often the turn writes them.
void TestServicePageRecord::planHandsBackUnlistedPages()
{
    OPEN_RECORD(record);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList all;
    // Five pages, of which the reading lists the first two. The keys sort in this order, and the
    // positions used at the end rely on it.
    for (const char *key : {"/a", "/b", "/c", "/d", "/e"})
        all.append(Origin + QLatin1String(key));
    QList<PageWrite> seed;
    for (int i = 0; i < all.size(); ++i)
        seed.append({i, 5, 0, 0});
    // Gives /c a check that still waits, so that there is something to recognise in the histories
    // that the plan hands back.
    seed[2].check = 0;
    QString error;
    QVERIFY2(SitePageStore(record.connection())
                 .write(Origin, all, seed, {Check(now - 100, CheckVerdict::Removed, true)}, now - 100, &error),
             qPrintable(error));
    PageRecord pages(record.target());
    // Counts the turns that have ended and not the stores: two signals are expected in the end,
    // though the first turn makes no store and the second makes two.
    QSignalSpy released(&pages, &PageRecord::stored);
    const QStringList listed = all.mid(0, 2);
    DueRule rule;
    rule.now = now;
    QObject context;
    // The incomplete reading goes first on the same rows. It must leave no trace, which the second
    // round sees by finding no reading missed.
    for (const bool complete : {false, true}) {
        rule.completeReading = complete;
        std::optional<PageLedger::Plan> plan;
        const quint64 turn = pages.plan(Origin, listed, {5, 5}, rule, Forever, &context,
                                        [&](const PageLedger::Plan &p) { plan = p; });
        QTRY_VERIFY(plan.has_value());
        QVERIFY2(plan->ok, qPrintable(plan->problem));
        if (!complete) {
            // A reading that was cut short says nothing about the pages it did not reach, so none
            // of them may be taken for gone.
            QVERIFY(plan->unlisted.isEmpty());
            QVERIFY(plan->unlistedHistories.isEmpty());
            pages.release(turn);
            continue;
        }
        // A sorted copy for the comparison. The plan's own list keeps its order, since each place
        // in it belongs to the same place in unlistedHistories.
        QStringList unlisted = plan->unlisted;
        unlisted.sort();
        QCOMPARE(unlisted, all.mid(2));
        QCOMPARE(plan->unlistedHistories.size(), 3);
        const qsizetype c = plan->unlisted.indexOf(all.at(2));
        QCOMPARE(CheckVerdict(plan->unlistedHistories.at(c).verdict), CheckVerdict::Removed);
        QVERIFY(plan->unlistedHistories.at(c).checkFoundChange);
        // Still 0: the plan reports the page, but it is the turn's stores that count it as missed.
        QCOMPARE(plan->unlistedHistories.at(c).missed, 0);
        // Two stores of the turn write the unlisted pages; the second checks
        // one of them and records another accepted.
        QList<PageWrite> writes;
        for (qsizetype k = 0; k < plan->unlisted.size(); ++k) {
            // In a turn the unlisted pages are numbered on from the listed ones. With two listed,
            // the first unlisted page is number 2 and the last number 4.
            PageWrite write {listed.size() + k, 0, 0, 0};
            write.unlisted = true;
            writes.append(write);
        }
        const qsizetype d = listed.size() + plan->unlisted.indexOf(all.at(3));
        const qsizetype e = listed.size() + plan->unlisted.indexOf(all.at(4));
        int stores = 0;
        auto counted = [&](bool ok, const QString &problem) {
            QVERIFY2(ok, qPrintable(problem));
            ++stores;
        };
        pages.store(turn, writes, {}, now, &context, counted);
        PageWrite check {d, 0, 0, 0};
        check.unlisted = true;
        check.check = 0;
        PageWrite taken {e, 0, now, 0};
        taken.unlisted = true;
        // Writes /d and /e a second time within the turn, once with a check and once with an
        // acceptance. Both have been counted by the first store and must not be again.
        pages.store(turn, {check, taken}, {Check(now, CheckVerdict::Unchanged, false, "d")}, now, &context, counted);
        pages.release(turn);
        // Waited for inside the loop, because the stores' answers refer to variables of this
        // round.
        QTRY_COMPARE(stores, 2);
    }
    QTRY_COMPARE(released.size(), 2);
    const auto rows = SitePageStore(record.connection()).rows(Origin);
    QCOMPARE(rows.size(), 5);
    for (const auto &row : rows) {
        const bool wasListed = row.first == QLatin1String("/a") || row.first == QLatin1String("/b");
        // The pages handed back have missed one reading, and those listed none, after two rounds
        // and up to two writes of a page.
        QCOMPARE(row.second.missed, wasListed ? 0 : 1);
        // The unlisted writes carried a lastmod of 0, and none of it has reached the rows.
        QCOMPARE(row.second.lastmod, 5);
    }
    QCOMPARE(rows.at(3).first, QStringLiteral("/d"));
    QCOMPARE(CheckVerdict(rows.at(3).second.verdict), CheckVerdict::Unchanged);
    QCOMPARE(rows.at(3).second.etag, QByteArray("d"));
    QCOMPARE(rows.at(4).second.accepted, now);
}

// However many rows a reading did not list, a plan hands back a bounded
// number of them, those missed by the fewest readings first.
void TestServicePageRecord::unlistedPagesAreBounded()
{
    OPEN_RECORD(record);
    SitePageStore store(record.connection());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList urls;
    QList<PageWrite> writes;
    // Five more than the bound. The one listed page leaves four too many to hand back, which is
    // what the second half of the test needs.
    ManyPages(Origin, int(SitePageStore::MostUnlisted) + 5, &urls, &writes, 3);
    QString error;
    QVERIFY2(store.write(Origin, urls, writes, now, &error), qPrintable(error));
    // Ten pages missed twice already.
    QList<PageWrite> missed;
    for (int i = 0; i < 10; ++i) {
        // Pages 0, 7 and so on up to 63. Page 1, the one listed below, is not among them.
        PageWrite write {i * 7, 0, 0, 0};
        write.unlisted = true;
        missed.append(write);
    }
    QVERIFY2(store.write(Origin, urls, missed, now, &error), qPrintable(error));
    // The same write again, with no set that ties it to the first, so it counts as another reading
    // and the ten pages stand at two missed.
    QVERIFY2(store.write(Origin, urls, missed, now, &error), qPrintable(error));

    SitePageStore::SiteReading reading;
    reading.unlisted = true;
    // Far below the number of rows that have missed nothing, so there is no need to take one of
    // the ten, and a single one among the twenty is an error of order.
    reading.mostUnlisted = 20;
    QList<PageHistory> histories;
    bool known = false;
    const QStringList listed = {urls.at(1)};
    QVERIFY2(store.read(Origin, listed, &histories, &known, &reading, &error), qPrintable(error));
    QCOMPARE(reading.unlistedUrls.size(), 20);
    QCOMPARE(reading.unlistedHistories.size(), 20);
    for (int k = 0; k < 20; ++k) {
        QCOMPARE(reading.unlistedHistories.at(k).missed, 0);
        QVERIFY(reading.unlistedUrls.at(k) != urls.at(1));
        QVERIFY(urls.contains(reading.unlistedUrls.at(k)));
    }

    // Through the record: at most MostUnlisted.
    PageRecord pages(record.target());
    DueRule rule;
    rule.now = now;
    rule.completeReading = true;
    QObject context;
    std::optional<PageLedger::Plan> plan;
    const quint64 turn = pages.plan(Origin, listed, {3}, rule, Forever, &context,
                                    [&](const PageLedger::Plan &p) { plan = p; });
    QTRY_VERIFY_WITH_TIMEOUT(plan.has_value(), 15000);
    QVERIFY2(plan->ok, qPrintable(plan->problem));
    // The exact bound: there are more rows than that to choose from, so fewer would mean that
    // pages were held back without need.
    QCOMPARE(plan->unlisted.size(), SitePageStore::MostUnlisted);
    QCOMPARE(plan->unlistedHistories.size(), SitePageStore::MostUnlisted);
    QVERIFY(!plan->unlisted.contains(urls.at(1)));
    pages.release(turn);
}

// The checks the site's rows say were made in the last 24 hours are taken
// from the day's before the plan chooses the pages to check.
void TestServicePageRecord::checksTodayAreTakenFromTheDay()
{
    OPEN_RECORD(record);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList urls;
    QList<PageWrite> writes;
    ManyPages(Origin, 10, &urls, &writes, 0);
    QList<PageCheckState> checks;
    for (int i = 0; i < 4; ++i) {
        writes[i].check = i;
        // Three checks 100 seconds ago and one 90,000 seconds ago, which is 25 hours. A day is
        // 86,400 seconds, so the fourth does not count for today.
        checks.append(Check(i < 3 ? now - 100 : now - 90000, CheckVerdict::Unchanged, false, "e"));
    }
    QString error;
    QVERIFY2(SitePageStore(record.connection()).write(Origin, urls, writes, checks, now - 1000, &error),
             qPrintable(error));
    PageRecord pages(record.target());
    QObject context;
    // With 5 left for the day and 3 made, 2 may still be planned. With 2 left and 3 made the
    // difference is below zero and must come out as no check at all.
    for (const auto &[left, expected] : {std::pair {qint64(5), qsizetype(2)}, {qint64(2), qsizetype(0)}}) {
        DueRule rule;
        rule.now = now;
        rule.checksLeft = left;
        std::optional<PageLedger::Plan> plan;
        const quint64 turn = pages.plan(Origin, urls, QList<qint64>(urls.size(), 0), rule, Forever, &context,
                                        [&](const PageLedger::Plan &p) { plan = p; });
        QTRY_VERIFY(plan.has_value());
        QVERIFY2(plan->ok, qPrintable(plan->problem));
        QVERIFY(!plan->plan.firstSubmission);
        // The same in both rounds: a plan chooses checks without recording them, so the first
        // leaves nothing that the second would count.
        QCOMPARE(plan->checksToday, 3);
        QCOMPARE(plan->plan.checks.size(), expected);
        // The pages never checked come first.
        for (const qsizetype page : std::as_const(plan->plan.checks))
            QVERIFY(page >= 4);
        // Both rounds plan the same site, and the second would not be answered while this turn is
        // held.
        pages.release(turn);
    }
}

// What the checks after the site's last submission found: counted from the
// rows checked since its end, by verdict; a background plan neither reads
// them nor marks the submission's end.
void TestServicePageRecord::checksSinceTheLastSubmission()
{
    OPEN_RECORD(record);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList urls = {Origin + QStringLiteral("/a")};
    PageRecord pages(record.target());
    QSignalSpy released(&pages, &PageRecord::stored);
    QObject context;
    // Goes through one whole turn and hands back its plan, or nothing when one of the two waits
    // runs out. The QTRY macros do not fit here, since they return without a value.
    auto planAndRelease = [&](bool background) {
        DueRule rule;
        rule.now = QDateTime::currentSecsSinceEpoch();
        rule.background = background;
        std::optional<PageLedger::Plan> plan;
        const quint64 turn = pages.plan(Origin, urls, {5}, rule, Forever, &context,
                                        [&](const PageLedger::Plan &p) { plan = p; });
        // Taken before the release, so that a signal that comes at once is still counted as new.
        const qsizetype before = released.size();
        if (!QTest::qWaitFor([&] { return plan.has_value(); }, 10000))
            return std::optional<PageLedger::Plan>();
        pages.release(turn);
        // The end of a submission is written once its turn has been given back. Without this wait
        // the test could read lastSubmission before it is there.
        if (!QTest::qWaitFor([&] { return released.size() > before; }, 10000))
            return std::optional<PageLedger::Plan>();
        return plan;
    };
    // No submission before: nothing since.
    std::optional<PageLedger::Plan> first = planAndRelease(false);
    QVERIFY(first.has_value() && first->ok);
    QCOMPARE(first->since.from, 0);
    QCOMPARE(first->since.checked, 0);
    SitePageStore store(record.connection());
    QString error;
    // The release above marked it, so the time lies between the start of the test and now. All the
    // stamps below are set in relation to it.
    const qint64 end = store.lastSubmission(Origin, &error);
    QVERIFY2(end >= now && end <= QDateTime::currentSecsSinceEpoch(), qPrintable(error));

    // The checks after it.
    struct Row
    {
        const char *key;
        qint64 checked;
        CheckVerdict verdict;
        qint64 accepted;
    };
    // Ten of the twelve were checked after the end. Left out are /at-the-end, in the very second
    // and so not later, and /before. The two with Moved and the two with Removed are pairs in
    // which one was accepted after the end and the other was not.
    const Row rows[] = {
        {"/unchanged", end + 10, CheckVerdict::Unchanged, 0},
        {"/moved", end + 10, CheckVerdict::Moved, end + 20},
        {"/removed-not-taken", end + 10, CheckVerdict::Removed, 0},
        {"/removed", end + 10, CheckVerdict::Removed, end + 30},
        {"/changed", end + 10, CheckVerdict::Announced, end + 20},
        {"/changed-not-taken", end + 10, CheckVerdict::Announced, 0},
        {"/noindex", end + 10, CheckVerdict::Noindex, 0},
        {"/canonical", end + 10, CheckVerdict::CanonicalElsewhere, 0},
        // In the second the submission ended: its own check.
        {"/at-the-end", end, CheckVerdict::Unchanged, end},
        {"/failed", end + 10, CheckVerdict::Retry, 0},
        {"/before", end - 1, CheckVerdict::Unchanged, end - 1},
        {"/taken-before", end + 10, CheckVerdict::Moved, end - 5},
    };
    QStringList checkedUrls;
    QList<PageWrite> writes;
    QList<PageCheckState> checks;
    for (const Row &row : rows) {
        checkedUrls.append(Origin + QLatin1String(row.key));
        PageWrite write {checkedUrls.size() - 1, 0, row.accepted, 0};
        write.check = qint32(checks.size());
        // A check waits when the row has no acceptance. For /taken-before the stamp is older than
        // the check, which sets it apart from the pages that were sent since.
        checks.append(Check(row.checked, row.verdict, row.accepted == 0));
        writes.append(write);
    }
    QVERIFY2(store.write(Origin, checkedUrls, writes, checks, end + 40, &error), qPrintable(error));

    // A background plan: nothing since, and the end stays.
    std::optional<PageLedger::Plan> background = planAndRelease(true);
    QVERIFY(background.has_value() && background->ok);
    QCOMPARE(background->since.from, 0);
    QCOMPARE(background->since.checked, 0);
    // Unchanged to the second, although the background turn was planned, released and finished
    // like any other. Were it marked, the next submission would not see the checks made before it.
    QCOMPARE(store.lastSubmission(Origin, &error), end);

    std::optional<PageLedger::Plan> next = planAndRelease(false);
    QVERIFY(next.has_value() && next->ok);
    const ChecksSince &since = next->since;
    QCOMPARE(since.from, end);
    // The ten rows checked at end + 10. The rows at end and end - 1 would make it eleven or twelve
    // if the bound were taken in or left out.
    QCOMPARE(since.checked, 10);
    // /moved, /removed and /changed: the rows with a check after the end and an acceptance after
    // it as well.
    QCOMPARE(since.announced, 3);
    // One of two with this verdict, and the same for Removed on the next line. The rows that were
    // not accepted after the end are in checked, but not in these.
    QCOMPARE(since.moved, 1);
    QCOMPARE(since.removed, 1);
    QCOMPARE(since.unchanged, 1);
    QCOMPARE(since.noindex, 1);
    QCOMPARE(since.canonical, 1);
    QCOMPARE(since.failed, 1);
    // This turn was a submission and marked an end of its own. Equality is allowed, as the whole
    // test may pass within one second.
    QVERIFY(store.lastSubmission(Origin, &error) >= end);
}

void TestServicePageRecord::rowOfAnotherAddressIsTakenWhole_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<int>("pages");
    for (const bool postgres : {false, true}) {
        // A single row and one row more than a statement holds, so that the rule is checked for a
        // small write and for one that has to be split.
        for (const int pages : {1, SitePageStore::RowsPerStatement + 1})
            QTest::addRow("%s, %d rows", postgres ? "PostgreSQL" : "SQLite", pages) << postgres << pages;
    }
}

// A row kept under a page's hash for another address (two addresses with
// one hash): a write of the page takes it whole, as a page first seen now and
// never checked, so that the other's check state is never taken for its own.
void TestServicePageRecord::rowOfAnotherAddressIsTakenWhole()
{
    OPEN_RECORD(record);
    QFETCH(int, pages);
    SitePageStore store(record.connection());
    QStringList urls;
    QList<PageWrite> writes;
    ManyPages(Origin, pages, &urls, &writes, 4);
    QString error;
    // The insert by hand below names the site by the number 1. This write is what makes the site's
    // row, the first in the table, and so gives it that number.
    QVERIFY2(store.write(Origin, {Origin + QStringLiteral("/seed")}, Rows({{0, 1, 0, 0}}), 500, &error),
             qPrintable(error));
    {
        // In a block of its own, so that the query is finished before the store writes over the
        // same connection.
        QSqlQuery q(QSqlDatabase::database(record.connection()));
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen,"
                                         " accepted, refused, listed, checked, verdict, pending, etag, content_hash,"
                                         " missed) VALUES (1, ?, '/another', 9, 100, 200, 0, 100, 300, 6, 1, 'x', 5,"
                                         " 3)")));
        // The hash of the first page over the key of a different one. Two addresses that truly
        // share a hash would be hard to find, so the clash is made by hand.
        q.addBindValue(SitePageStore::PageHash(PageKey(Origin, urls.at(0))));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
    QVERIFY2(store.write(Origin, urls, writes, 1000, &error), qPrintable(error));
    QList<PageHistory> histories;
    bool known = false;
    QVERIFY2(store.read(Origin, urls, &histories, &known, &error), qPrintable(error));
    const PageHistory &h = histories.at(0);
    QVERIFY(h.seen);
    QCOMPARE(h.lastmod, 4);
    // The time of this write and not the 100 of the row it replaces. The same holds for accepted:
    // 200 is greater than 0, but the rule that stamps are not lowered is for one page's own row.
    QCOMPARE(h.firstSeen, 1000);
    QCOMPARE(h.accepted, 0);
    // The other page had a check with a change waiting, a validator, a hash and three readings
    // missed. If one of them stayed, this page would be judged by what another answered.
    QCOMPARE(h.checked, 0);
    QCOMPARE(h.verdict, quint8(0));
    QVERIFY(!h.checkFoundChange);
    QVERIFY(h.etag.isEmpty());
    QCOMPARE(h.contentHash, 0);
    QCOMPARE(h.missed, 0);
    // The pages and /seed. The row with the other address is taken over and not kept beside the
    // new one, as site and hash together are the table's key.
    QCOMPARE(RowCount(record, Origin), pages + 1);
}

// Makes the program's main with an application that needs no display. That application's event
// loop is what delivers the answers and signals the tests wait for.
QTEST_GUILESS_MAIN(TestServicePageRecord)
#include "tst_service_page_record.moc"
