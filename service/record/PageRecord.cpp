/*
 * Reads and writes page histories on a thread of its own, so that the owner does not wait for the
 * database. plan() and store() queue work to one worker, which runs it in order of arrival, and
 * the results are queued back to the record's thread. The worker's SQL connection is opened, used
 * and closed on the worker thread alone. Destroying the record waits for the work already queued.
 */
#include "PageRecord.h"

#include "SitePageStore.h"
#include "SubmissionLog.h"

#include <QAtomicInt>
#include <QPointer>
#include <QSqlDatabase>

namespace {
// Connection names are shared by the whole process, so each worker takes a number of its own.
// Relaxed order is enough, as only uniqueness matters.
QAtomicInt recordCounter;
} // namespace

// Lives on the record's thread; owns the connection there.
class PageRecordWorker : public QObject
{
public:
    // Runs on the creator's thread and therefore opens nothing: Qt allows a connection to be used
    // only on the thread that made it.
    explicit PageRecordWorker(const QString &target)
        : m_target(target)
        , m_connection(QStringLiteral("quillomat-service-pages-%1").arg(recordCounter.fetchAndAddRelaxed(1)))
    {
    }

    // The store on an open connection, or null with the reason.
    SitePageStore *store(QString *problem)
    {
        // The false keeps database() from opening the connection itself, so a closed one is
        // noticed and made anew below.
        if (QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen())
            return &m_store;
        // Removes a connection that is registered but no longer open, so that its name is free
        // again.
        close();
        if (!OpenRecordConnection(m_target, m_connection, problem))
            return nullptr;
        return &m_store;
    }

    // After a failure the connection is made again on the next request.
    void close()
    {
        if (!QSqlDatabase::contains(m_connection))
            return;
        {
            // The handle lives in a block of its own because removeDatabase() must not run while a
            // QSqlDatabase for that name still exists.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }

private:
    QString m_target;
    QString m_connection;
    // Initialised from m_connection, so it must stay declared after it.
    SitePageStore m_store {m_connection};
};

PageRecord::PageRecord(const QString &target, QObject *parent)
    : QObject(parent)
    , m_worker(new PageRecordWorker(target))
{
    m_thread.setObjectName(QStringLiteral("page record"));
    // Works only because the worker was created without a parent: Qt does not move an object that
    // has one.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

PageRecord::~PageRecord()
{
    // Queued after every request made so far.
    PageRecordWorker *worker = m_worker;
    QThread *thread = &m_thread;
    // The connection is closed on its own thread, and quit() comes last so that earlier requests
    // still run.
    QMetaObject::invokeMethod(
        worker,
        [worker, thread] {
            worker->close();
            thread->quit();
        },
        Qt::QueuedConnection);
    // Blocks until the queue is worked off. Results posted back to this record but not yet
    // delivered are dropped with it, so their callbacks do not run.
    m_thread.wait();
    // The thread has ended, so no request can still be using the worker.
    delete m_worker;
}

void PageRecord::plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods,
                      const DueRule &rule, QObject *context, PlanDone done)
{
    // Captured for the worker's task but tested only back on the owner's thread, as the context
    // may be destroyed in the meantime.
    const QPointer<QObject> guard(context);
    PageRecordWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, guard, origin, urls, lastmods, rule, done = std::move(done)]() mutable {
            Plan result;
            DueRule decided = rule;
            QList<PageHistory> histories;
            if (SitePageStore *store = worker->store(&result.problem)) {
                bool known = false;
                result.ok = store->read(origin, urls, &histories, &known, &result.problem);
                // Closing makes the next request open a fresh connection instead of failing on the
                // same one.
                if (!result.ok)
                    worker->close();
                // A first submission is an origin the record does not know yet; the caller's rule
                // is changed only in this copy.
                decided.firstSubmission = !known;
            }
            if (!result.ok) {
                // Without the record every submission is a first one.
                histories.clear();
                decided.firstSubmission = true;
            }
            // A plan is made even when the record failed; ok and problem in the result tell the
            // caller so.
            result.plan = PlanDuePages(lastmods, histories, decided);
            // Back on the thread of the record's owner, where the context lives.
            QMetaObject::invokeMethod(
                this,
                [guard, result = std::move(result), done = std::move(done)] {
                    if (guard)
                        done(result);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PageRecord::store(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
                       QObject *context, StoreDone done)
{
    const QPointer<QObject> guard(context);
    PageRecordWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, guard, origin, urls, writes, now, done = std::move(done)]() mutable {
            QString problem;
            bool ok = false;
            if (SitePageStore *store = worker->store(&problem)) {
                ok = store->write(origin, urls, writes, now, &problem);
                // As in plan(), a failed write gives up the connection, and the next request opens
                // another.
                if (!ok)
                    worker->close();
            }
            QMetaObject::invokeMethod(
                this,
                [this, guard, ok, problem, done = std::move(done)] {
                    // Here done may be empty, for a caller that does not need the outcome.
                    if (guard && done)
                        done(ok, problem);
                    // Emitted after done, and also when the context is gone, so listeners to the
                    // signal hear of failed writes too.
                    Q_EMIT stored(ok, problem);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
