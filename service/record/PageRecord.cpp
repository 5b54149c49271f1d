#include "PageRecord.h"

#include "PageOutcomeStore.h"
#include "RecordDatabase.h"
#include "SitePageStore.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <utility>

namespace {

QAtomicInt recordCounter;

// One connection of the calling thread to the record, made on first use and
// again after a failure, with the store on it.
class RecordConnection
{
public:
    explicit RecordConnection(const QString &target, const char *what)
        : m_target(target)
        , m_name(QStringLiteral("quillomat-service-pages-%1-%2")
                     .arg(QLatin1String(what))
                     .arg(recordCounter.fetchAndAddRelaxed(1)))
        , m_store(m_name)
        , m_outcomes(m_name)
        , m_writing(qstrcmp(what, "writing") == 0)
    {
    }
    ~RecordConnection() { close(); }

    SitePageStore *store(QString *problem)
    {
        if (QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen())
            return &m_store;
        close();
        if (!OpenRecordConnection(m_target, m_name, problem))
            return nullptr;
        if (m_writing && !IsPostgresAddress(m_target)) {
            // A site's rows are spread over the tree by their hash: a cache
            // of 64 MiB keeps a million-page site's leaves while they are
            // written in one transaction, instead of writing each leaf out
            // again and again. (The reading goes through the tree once and
            // keeps SQLite's small default.)
            QSqlQuery pragma(QSqlDatabase::database(m_name, false));
            pragma.exec(QStringLiteral("PRAGMA cache_size=-65536"));
        }
        return &m_store;
    }

    // The page lists on the same connection (opened by store()).
    PageOutcomeStore *outcomes(QString *problem) { return store(problem) ? &m_outcomes : nullptr; }

    void close()
    {
        m_store.reset();
        if (!QSqlDatabase::contains(m_name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    QString m_target;
    QString m_name;
    SitePageStore m_store;
    PageOutcomeStore m_outcomes;
    bool m_writing;
};

} // namespace

struct PageRecord::PendingPlan
{
    quint64 turn = 0;
    QString origin;
    QStringList urls;
    QList<qint64> lastmods;
    DueRule rule;
    QDeadlineTimer deadline;
    QPointer<QObject> guard;
    PlanDone done;
    std::shared_ptr<std::atomic_bool> cancelled;
};

struct PageRecord::Turn
{
    QString origin;
    QStringList urls;
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<PendingPlan> waiting; // the plan, while it waits for the site's turn
    // The plan found no row of the site: its first store is written in one
    // transaction, so that a stop within it leaves the site unknown (and
    // the next submission a first one) rather than known by some rows.
    bool firstSubmission = false;
    bool storedAny = false;
    // The plan is of the checks after a submission's reply: its release
    // does not mark the site's last submission.
    bool background = false;
};

struct PageRecord::Site
{
    quint64 holder = 0; // the turn that holds the site
    std::deque<std::shared_ptr<PendingPlan>> waiting;
};

// Lives on the writing thread; owns its connection there. The work is kept
// in a lane per turn (0: the record's own), each lane in order, and the
// lanes take turns, one transaction at a time.
class PageRecordWriter : public QObject
{
public:
    struct Job
    {
        enum Kind { Store, Touch, Release, Remove, Outcomes, RemoveOutcomes } kind = Store;
        quint64 turn = 0;
        QString origin;
        QStringList urls;
        QList<PageWrite> writes;
        QList<PageCheckState> checks;
        qsizetype written = 0;
        bool whole = false; // in one transaction, however long
        QList<qsizetype> pages;
        qint64 now = 0;              // for Remove: rows last listed before it go; for Release: the submission's end
        bool markSubmission = false; // for Release
        qint64 removed = 0;
        QPointer<QObject> guard;
        PageLedger::StoreDone done;
        std::shared_ptr<const PageOutcomes> outcomes; // for Outcomes
    };

    PageRecordWriter(PageRecord *owner, const QString &target)
        : m_owner(owner)
        , m_connection(target, "writing")
    {
    }

    void enqueue(Job job)
    {
        // A long store is cut into transactions after sorting, each then
        // writing a range of the tree of its own.
        if (job.kind == Job::Store && !job.whole && job.writes.size() > PageRecord::RowsPerTransaction)
            SitePageStore::SortForWriting(job.origin, job.urls, &job.writes);
        auto lane = m_lanes.find(job.turn);
        if (lane == m_lanes.end()) {
            lane = m_lanes.insert(job.turn, {});
            m_order.push_back(job.turn);
        }
        lane->push_back(job);
        pumpSoon();
    }

    // On the writing thread, last of all: what is queued is written until
    // the stop's deadline; what is left then is given up and logged.
    void finish(const QDeadlineTimer &deadline, int stopSeconds)
    {
        while (!m_order.empty() && !deadline.hasExpired())
            runOne();
        qint64 rows = 0;
        QSet<QString> sites;
        for (const std::deque<Job> &lane : std::as_const(m_lanes)) {
            for (const Job &job : lane) {
                if (job.kind == Job::Store && job.writes.size() > job.written) {
                    rows += job.writes.size() - job.written;
                    sites.insert(job.origin);
                }
            }
        }
        if (rows > 0)
            qWarning("quillomat-service: stopped with %lld page rows of %lld sites not written: the record did not "
                     "take them within stop-seconds (%d s); those pages count as new at their site's next "
                     "submission",
                     rows, qint64(sites.size()), stopSeconds);
        m_lanes.clear();
        m_order.clear();
        m_connection.close();
    }

private:
    void pumpSoon()
    {
        if (m_pumpPosted)
            return;
        m_pumpPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pumpPosted = false;
                if (!m_order.empty())
                    runOne();
                if (!m_order.empty())
                    pumpSoon();
            },
            Qt::QueuedConnection);
    }

    // One step of the first lane's first job, then the lane goes to the back.
    void runOne()
    {
        const quint64 key = m_order.front();
        m_order.pop_front();
        std::deque<Job> &lane = m_lanes[key];
        Job &job = lane.front();
        bool finished = true;
        QString problem;
        switch (job.kind) {
        case Job::Store: {
            const QList<PageWrite> slice = job.written == 0
                    && (job.whole || job.writes.size() <= PageRecord::RowsPerTransaction)
                ? job.writes
                : job.writes.mid(job.written, PageRecord::RowsPerTransaction);
            SitePageStore *store = m_connection.store(&problem);
            // The readings missed are counted once for each page of the
            // turn's reading, whatever number of its stores write the page.
            bool ok = store
                && store->write(job.origin, job.urls, slice, job.checks, job.now, &problem, &m_missedCounted[job.turn]);
            if (store && !ok)
                m_connection.close();
            if (ok) {
                job.written += slice.size();
                finished = job.written >= job.writes.size();
            } else {
                m_problems[job.turn] = problem;
            }
            if (finished)
                answer(job, ok, problem);
            break;
        }
        case Job::Outcomes: {
            // A page list goes in transactions of its own, taking turns with
            // the sites' stores like any lane.
            const qsizetype total = job.outcomes->urls.size();
            PageOutcomeStore *store = m_connection.outcomes(&problem);
            const bool ok = store && store->write(*job.outcomes, job.written, PageRecord::RowsPerTransaction, &problem);
            if (store && !ok)
                m_connection.close();
            if (ok)
                job.written += PageRecord::RowsPerTransaction;
            finished = !ok || job.written >= total;
            if (!ok)
                qWarning("quillomat-service: a page list could not be kept: %s", qPrintable(problem));
            if (finished)
                answer(job, ok, problem);
            break;
        }
        case Job::RemoveOutcomes: {
            constexpr qint64 Chunk = 50000;
            PageOutcomeStore *store = m_connection.outcomes(&problem);
            const qint64 removed = store ? store->removeExpired(job.now, Chunk, &problem) : -1;
            if (removed < 0) {
                m_connection.close();
                qWarning("quillomat-service: expired page lists could not be removed: %s", qPrintable(problem));
            } else {
                job.removed += removed;
                finished = removed < Chunk;
                if (finished && job.removed > 0)
                    qInfo("quillomat-service: removed %lld rows of expired page lists", job.removed);
            }
            break;
        }
        case Job::Touch:
            if (SitePageStore *store = m_connection.store(&problem)) {
                if (!store->touch(job.origin, job.urls, job.pages, job.now, &problem))
                    m_connection.close();
            }
            break;
        case Job::Release: {
            m_missedCounted.remove(job.turn);
            if (job.markSubmission) {
                SitePageStore *store = m_connection.store(&problem);
                if (!store || !store->markSubmission(job.origin, job.now, &problem)) {
                    if (store)
                        m_connection.close();
                    qWarning("quillomat-service: the end of a submission of %s could not be recorded: %s",
                             qPrintable(job.origin), qPrintable(problem));
                    if (!m_problems.contains(job.turn))
                        m_problems.insert(job.turn, problem);
                }
            }
            const QString failed = m_problems.take(job.turn);
            PageRecord *owner = m_owner;
            const quint64 turn = job.turn;
            QMetaObject::invokeMethod(
                owner, [owner, turn, failed] { owner->turnDone(turn, failed.isEmpty(), failed); },
                Qt::QueuedConnection);
            break;
        }
        case Job::Remove: {
            constexpr qint64 Chunk = 50000;
            SitePageStore *store = m_connection.store(&problem);
            const qint64 removed = store ? store->removeUnlisted(job.now, Chunk, &problem) : -1;
            if (removed < 0) {
                m_connection.close();
                qWarning("quillomat-service: the rows of pages gone from the sitemaps could not be removed: %s",
                         qPrintable(problem));
            } else {
                job.removed += removed;
                finished = removed < Chunk;
                if (finished && job.removed > 0)
                    qInfo("quillomat-service: removed the rows of %lld pages not listed in their sitemaps since %s",
                          job.removed,
                          qPrintable(QDateTime::fromSecsSinceEpoch(job.now, Qt::UTC).toString(Qt::ISODate)));
            }
            break;
        }
        }
        if (finished)
            lane.pop_front();
        if (lane.empty())
            m_lanes.remove(key);
        else
            m_order.push_back(key);
    }

    void answer(const Job &job, bool ok, const QString &problem)
    {
        if (!job.done)
            return;
        QMetaObject::invokeMethod(
            m_owner,
            [guard = job.guard, done = job.done, ok, problem] {
                if (guard)
                    done(ok, problem);
            },
            Qt::QueuedConnection);
    }

    PageRecord *m_owner;
    RecordConnection m_connection;
    QHash<quint64, std::deque<Job>> m_lanes;
    std::deque<quint64> m_order;
    QHash<quint64, QString> m_problems;              // why a store of the turn failed
    QHash<quint64, QSet<qsizetype>> m_missedCounted; // per turn: the unlisted pages counted missed
    bool m_pumpPosted = false;
};

// Lives on the reading thread; owns its connection there.
class PageRecordReader : public QObject
{
public:
    PageRecordReader(PageRecord *owner, PageRecordWriter *writer, const QString &target, qint64 renewalSeconds)
        : m_owner(owner)
        , m_writer(writer)
        , m_connection(target, "reading")
        , m_renewalSeconds(renewalSeconds)
    {
    }

    void plan(quint64 turn, const PageLedger::PlanDone &done, const QPointer<QObject> &guard, const QString &origin,
              const QStringList &urls, const QList<qint64> &lastmods, const DueRule &rule,
              const QDeadlineTimer &deadline, const std::shared_ptr<std::atomic_bool> &cancelled)
    {
        // A plan whose submission is over, or whose time is up, is dropped
        // with what it holds.
        if (m_stopping || cancelled->load() || deadline.hasExpired())
            return;
        PageLedger::Plan result;
        DueRule decided = rule;
        QList<PageHistory> histories;
        SitePageStore::SiteReading reading;
        reading.staleBefore = rule.now - m_renewalSeconds;
        reading.unlisted = rule.completeReading;
        reading.mostUnlisted = SitePageStore::MostUnlisted;
        reading.checkedSince = rule.now - 86400;
        reading.since = !rule.background;
        if (SitePageStore *store = m_connection.store(&result.problem)) {
            bool known = false;
            result.ok = store->read(origin, urls, &histories, &known, &reading, &result.problem, deadline);
            if (!result.ok)
                m_connection.close();
            decided.firstSubmission = !known;
        }
        if (!result.ok && (cancelled->load() || deadline.hasExpired()))
            return;
        if (!result.ok) {
            // Without the record every submission is a first one.
            histories.clear();
            reading = SitePageStore::SiteReading();
            decided.firstSubmission = true;
        }
        // The checks the site's rows say were made in the last 24 hours are
        // taken from the day's.
        decided.checksLeft = qMax<qint64>(0, rule.checksLeft - reading.checksToday);
        result.checksToday = reading.checksToday;
        if (!rule.background)
            result.since = reading.checksSince;
        result.unlisted = std::move(reading.unlistedUrls);
        result.unlistedHistories = std::move(reading.unlistedHistories);
        QList<qsizetype> stale = std::move(reading.stale);
        result.plan = PlanDuePages(lastmods, histories, decided);
        histories = {};
        if (!stale.isEmpty()) {
            PageRecordWriter::Job touch;
            touch.kind = PageRecordWriter::Job::Touch;
            touch.origin = origin;
            touch.urls = urls;
            touch.pages = std::move(stale);
            touch.now = rule.now;
            PageRecordWriter *writer = m_writer;
            QMetaObject::invokeMethod(
                writer, [writer, touch] { writer->enqueue(touch); }, Qt::QueuedConnection);
        }
        // Back on the thread of the record's owner, where the context lives.
        PageRecord *owner = m_owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, turn, guard, result = std::move(result), done] {
                owner->planned(turn, result.ok && result.plan.firstSubmission, result.unlisted);
                if (guard)
                    done(result);
            },
            Qt::QueuedConnection);
    }

    void readOutcomes(const QByteArray &tokenHash, qint64 afterRow, int limit, const QPointer<QObject> &guard,
                      const PageRecord::OutcomesRead &done)
    {
        if (m_stopping)
            return;
        QList<Wire::PageRow> rows;
        bool found = false;
        QString problem;
        bool ok = false;
        if (PageOutcomeStore *store = m_connection.outcomes(&problem)) {
            ok = store->read(tokenHash, afterRow, limit, QDateTime::currentSecsSinceEpoch(), &rows, &found, &problem);
            if (!ok)
                m_connection.close();
        }
        if (!ok)
            qWarning("quillomat-service: a page list could not be read: %s", qPrintable(problem));
        QMetaObject::invokeMethod(
            m_owner,
            [guard, done, ok, found, rows = std::move(rows)] {
                if (guard)
                    done(ok, found, rows);
            },
            Qt::QueuedConnection);
    }

    void close() { m_connection.close(); }
    void stop() { m_stopping = true; }

private:
    PageRecord *m_owner;
    PageRecordWriter *m_writer;
    RecordConnection m_connection;
    qint64 m_renewalSeconds;
    std::atomic_bool m_stopping {false};
};

PageRecord::PageRecord(const QString &target, QObject *parent)
    : PageRecord(Settings {target, 90, 20, 7}, parent)
{
}

PageRecord::PageRecord(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_daily(this)
{
    m_writer = new PageRecordWriter(this, settings.target);
    m_reader = new PageRecordReader(this, m_writer, settings.target,
                                    qMin<qint64>(ListingRenewalSeconds, qint64(settings.retentionDays) * 86400 / 2));
    m_readerThread.setObjectName(QStringLiteral("page record reading"));
    m_writerThread.setObjectName(QStringLiteral("page record writing"));
    m_reader->moveToThread(&m_readerThread);
    m_writer->moveToThread(&m_writerThread);
    m_readerThread.start();
    m_writerThread.start();
    // The rows of pages gone from the sitemaps go at the start and then daily.
    const auto removeGone = [this] {
        removeUnlisted(QDateTime::currentSecsSinceEpoch() - qint64(m_settings.retentionDays) * 86400);
    };
    removeGone();
    connect(&m_daily, &QTimer::timeout, this, removeGone);
    // So do the page lists once they expire.
    const auto removeExpired = [this] { removeExpiredOutcomes(QDateTime::currentSecsSinceEpoch()); };
    removeExpired();
    connect(&m_daily, &QTimer::timeout, this, removeExpired);
    m_daily.start(24 * 60 * 60 * 1000);
}

PageRecord::~PageRecord()
{
    m_daily.stop();
    for (const auto &turn : std::as_const(m_turns))
        turn->cancelled->store(true);
    m_reader->stop();
    // Queued after every request made so far.
    PageRecordReader *reader = m_reader;
    PageRecordWriter *writer = m_writer;
    QThread *readerThread = &m_readerThread;
    QThread *writerThread = &m_writerThread;
    QMetaObject::invokeMethod(
        reader,
        [reader, readerThread] {
            reader->close();
            readerThread->quit();
        },
        Qt::QueuedConnection);
    const QDeadlineTimer deadline(qint64(m_settings.stopSeconds) * 1000);
    const int stopSeconds = m_settings.stopSeconds;
    QMetaObject::invokeMethod(
        writer,
        [writer, writerThread, deadline, stopSeconds] {
            writer->finish(deadline, stopSeconds);
            writerThread->quit();
        },
        Qt::QueuedConnection);
    m_readerThread.wait();
    m_writerThread.wait();
    delete m_reader;
    delete m_writer;
}

quint64 PageRecord::plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods,
                         const DueRule &rule, const QDeadlineTimer &deadline, QObject *context, PlanDone done)
{
    const quint64 number = ++m_lastTurn;
    auto turn = std::make_shared<Turn>();
    turn->origin = origin;
    turn->urls = urls;
    turn->background = rule.background;
    m_turns.insert(number, turn);
    auto pending = std::make_shared<PendingPlan>(
        PendingPlan {number, origin, urls, lastmods, rule, deadline, context, std::move(done), turn->cancelled});
    std::shared_ptr<Site> &site = m_sites[origin];
    if (!site)
        site = std::make_shared<Site>();
    if (site->holder == 0) {
        site->holder = number;
        dispatch(pending);
    } else {
        // Another submission of the site is running: this one plans once
        // that one's rows are in.
        turn->waiting = pending;
        site->waiting.push_back(pending);
    }
    return number;
}

void PageRecord::dispatch(const std::shared_ptr<PendingPlan> &plan)
{
    PageRecordReader *reader = m_reader;
    QMetaObject::invokeMethod(
        reader,
        [reader, plan] {
            reader->plan(plan->turn, plan->done, plan->guard, plan->origin, plan->urls, plan->lastmods, plan->rule,
                         plan->deadline, plan->cancelled);
        },
        Qt::QueuedConnection);
}

void PageRecord::store(quint64 number, const QList<PageWrite> &writes, const QList<PageCheckState> &checks, qint64 now,
                       QObject *context, StoreDone done)
{
    const std::shared_ptr<Turn> turn = m_turns.value(number);
    if (!turn || writes.isEmpty()) {
        if (done)
            done(turn != nullptr, turn ? QString() : QStringLiteral("the submission's turn is over"));
        return;
    }
    PageRecordWriter::Job job;
    job.kind = PageRecordWriter::Job::Store;
    job.turn = number;
    job.origin = turn->origin;
    job.urls = turn->urls;
    job.writes = writes;
    job.checks = checks;
    job.now = now;
    job.guard = context;
    job.done = std::move(done);
    job.whole = turn->firstSubmission && !turn->storedAny;
    turn->storedAny = true;
    PageRecordWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, job] { writer->enqueue(job); }, Qt::QueuedConnection);
}

void PageRecord::release(quint64 number)
{
    const std::shared_ptr<Turn> turn = m_turns.value(number);
    if (!turn)
        return;
    turn->cancelled->store(true);
    const std::shared_ptr<Site> site = m_sites.value(turn->origin);
    if (site && site->holder != number) {
        // It never had the turn: it stops waiting.
        if (turn->waiting) {
            auto &waiting = site->waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), turn->waiting), waiting.end());
        }
        m_turns.remove(number);
        return;
    }
    // The turn passes once everything the submission stored is written, and
    // then the site's row keeps when the submission ended.
    PageRecordWriter::Job job;
    job.kind = PageRecordWriter::Job::Release;
    job.turn = number;
    job.origin = turn->origin;
    job.now = QDateTime::currentSecsSinceEpoch();
    job.markSubmission = !turn->background;
    PageRecordWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, job] { writer->enqueue(job); }, Qt::QueuedConnection);
}

void PageRecord::planned(quint64 number, bool firstSubmission, const QStringList &unlisted)
{
    if (const std::shared_ptr<Turn> turn = m_turns.value(number)) {
        turn->firstSubmission = firstSubmission;
        // The pages the reading did not list go on after the listed ones.
        turn->urls += unlisted;
    }
}

void PageRecord::turnDone(quint64 number, bool ok, const QString &problem)
{
    const std::shared_ptr<Turn> turn = m_turns.take(number);
    if (turn) {
        const std::shared_ptr<Site> site = m_sites.value(turn->origin);
        if (site && site->holder == number) {
            site->holder = 0;
            while (!site->waiting.empty()) {
                std::shared_ptr<PendingPlan> next = site->waiting.front();
                site->waiting.pop_front();
                const std::shared_ptr<Turn> nextTurn = m_turns.value(next->turn);
                if (nextTurn)
                    nextTurn->waiting.reset();
                // A waiting submission that is over, or out of time, is
                // passed over; it gives its turn back by itself.
                if (!next->guard || next->deadline.hasExpired() || next->cancelled->load())
                    continue;
                site->holder = next->turn;
                dispatch(next);
                break;
            }
            if (site->holder == 0 && site->waiting.empty())
                m_sites.remove(turn->origin);
        }
    }
    Q_EMIT stored(ok, problem);
}

void PageRecord::removeUnlisted(qint64 before)
{
    PageRecordWriter::Job job;
    job.kind = PageRecordWriter::Job::Remove;
    job.now = before;
    PageRecordWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, job] { writer->enqueue(job); }, Qt::QueuedConnection);
}

bool PageRecord::keepOutcomes(const PageOutcomes &outcomes, QObject *context, StoreDone done)
{
    if (m_settings.reportDays <= 0)
        return false;
    PageRecordWriter::Job job;
    job.kind = PageRecordWriter::Job::Outcomes;
    job.outcomes = std::make_shared<const PageOutcomes>(outcomes);
    job.guard = context;
    job.done = std::move(done);
    PageRecordWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, job] { writer->enqueue(job); }, Qt::QueuedConnection);
    return true;
}

void PageRecord::readOutcomes(const QByteArray &tokenHash, qint64 afterRow, int limit, QObject *context,
                              OutcomesRead done)
{
    PageRecordReader *reader = m_reader;
    const QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        reader,
        [reader, tokenHash, afterRow, limit, guard, done = std::move(done)] {
            reader->readOutcomes(tokenHash, afterRow, limit, guard, done);
        },
        Qt::QueuedConnection);
}

void PageRecord::removeExpiredOutcomes(qint64 now)
{
    PageRecordWriter::Job job;
    job.kind = PageRecordWriter::Job::RemoveOutcomes;
    job.now = now;
    PageRecordWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, job] { writer->enqueue(job); }, Qt::QueuedConnection);
}
