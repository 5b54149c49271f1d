#include "RecordWriter.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <type_traits>
#include <utility>

namespace {

// Milliseconds of a clock both threads read (never 0).
qint64 MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

} // namespace

// Lives on the record's thread; owns the connection there.
class RecordWriterWorker : public QObject
{
public:
    RecordWriterWorker(RecordWriter *owner, const RecordWriter::Settings &settings)
        : m_owner(owner)
        , m_settings(settings)
        , m_checkTimer(this)
        , m_retryTimer(this)
        , m_retryMs(settings.firstRetryMs)
    {
        m_checkTimer.setInterval(qMax(1, settings.checkIntervalMs));
        m_retryTimer.setSingleShot(true);
        connect(&m_checkTimer, &QTimer::timeout, this, &RecordWriterWorker::check);
        connect(&m_retryTimer, &QTimer::timeout, this, &RecordWriterWorker::flush);
    }

    // On the record's thread, first of all.
    void start()
    {
        m_clock.start();
        connectIfDue();
        m_checkTimer.start();
    }

    void enqueue(const QList<SubmissionRecord::Entry> &entries)
    {
        m_queue.append(entries);
        const qsizetype over = m_queue.size() - m_settings.maxQueued;
        if (over > 0) {
            m_queue.remove(0, over);
            giveUp(int(over),
                   QStringLiteral("the database has been away too long; the oldest waiting entries "
                                  "were dropped"));
        }
        flush();
    }

    void flush()
    {
        if (m_queue.isEmpty())
            return;
        if (!m_log.isOpen() && !connectIfDue()) {
            retryLater();
            return;
        }
        QString error;
        if (waitingFor([&] { return m_log.record(m_queue, &error); })) {
            setHealthy(true, {});
            emitWritten(int(std::exchange(m_queue, {}).size()));
            return;
        }
        // Either the connection is lost (the entries wait for a new one) or
        // the database refuses something in the batch (each entry is tried
        // on its own, and one refused keeps none of the others out).
        if (!stillAnswers()) {
            retryLater();
            return;
        }
        const QList<SubmissionRecord::Entry> entries = std::exchange(m_queue, {});
        waitingFor([&] {
            for (const SubmissionRecord::Entry &entry : entries) {
                if (!m_log.record(entry, &error))
                    giveUp(1, error);
            }
            return true;
        });
        emitWritten(int(entries.size()));
    }

    void check()
    {
        m_owner->m_checkAsked.storeRelaxed(0);
        if (!m_log.isOpen()) {
            if (!connectIfDue())
                return;
        } else {
            if (!stillAnswers())
                return;
            setHealthy(true, {});
        }
        flush();
    }

    void forget(const QDateTime &before)
    {
        if (!m_log.isOpen() && !connectIfDue()) {
            qWarning("quillomat-service: old records could not be blanked: the database does not answer");
            return;
        }
        QString problem;
        const int blanked = waitingFor([&] { return m_log.forgetPersonalData(before, &problem); });
        if (blanked < 0)
            qWarning("quillomat-service: old records could not be blanked: %s", qPrintable(problem));
        else if (blanked > 0)
            qInfo("quillomat-service: blanked e-mail and client of %d records made before %s", blanked,
                  qPrintable(before.toString(Qt::ISODate)));
    }

    // On the record's thread, last of all: one more try for what waits.
    void finish()
    {
        m_checkTimer.stop();
        m_retryTimer.stop();
        if (!m_queue.isEmpty()) {
            m_nextTryMs = 0;
            flush();
        }
        if (!m_queue.isEmpty())
            giveUp(int(m_queue.size()), QStringLiteral("the service stopped while the database was away"));
        m_log.close();
    }

private:
    // Connects unless the pause after the last failure is still running.
    bool connectIfDue()
    {
        if (m_log.isOpen())
            return true;
        if (m_clock.isValid() && m_clock.elapsed() < m_nextTryMs)
            return false;
        QString problem;
        if (!waitingFor([&] { return m_log.open(m_settings.target, &problem); })) {
            failedConnection(problem);
            return false;
        }
        m_retryMs = m_settings.firstRetryMs;
        setHealthy(true, {});
        return true;
    }

    // Whether the open connection still answers; when not, it is closed and
    // the next connection waits for its pause.
    bool stillAnswers()
    {
        QString problem;
        if (waitingFor([&] { return m_log.check(&problem); }))
            return true;
        m_log.close();
        failedConnection(problem);
        return false;
    }

    void failedConnection(const QString &problem)
    {
        m_nextTryMs = m_clock.elapsed() + m_retryMs;
        m_retryMs = qMin(m_retryMs * 2, m_settings.maxRetryMs);
        setHealthy(false, problem);
    }

    void retryLater()
    {
        if (!m_retryTimer.isActive())
            m_retryTimer.start(int(qMax<qint64>(1, m_nextTryMs - m_clock.elapsed())));
    }

    void setHealthy(bool healthy, const QString &problem)
    {
        if (m_owner->m_healthy.fetchAndStoreRelaxed(healthy ? 1 : 0) == (healthy ? 1 : 0))
            return;
        if (healthy)
            qInfo("quillomat-service: the database answers again");
        else
            qWarning("quillomat-service: the database does not answer: %s", qPrintable(problem));
        RecordWriter *owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, healthy] { Q_EMIT owner->healthChanged(healthy); }, Qt::QueuedConnection);
    }

    void giveUp(int entries, const QString &why)
    {
        m_owner->m_notRecorded.fetchAndAddRelaxed(entries);
        qWarning("quillomat-service: %d submission record(s) could not be written: %s", entries, qPrintable(why));
    }

    void emitWritten(int entries)
    {
        RecordWriter *owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, entries] { Q_EMIT owner->written(entries); }, Qt::QueuedConnection);
    }

    // Runs a call into the database, marked as waiting for it: one that runs
    // longer than the check interval counts as a database that does not answer.
    template <typename Call>
    std::invoke_result_t<Call> waitingFor(Call call)
    {
        m_owner->m_busySinceMs.storeRelaxed(MonotonicMs());
        const auto result = call();
        m_owner->m_busySinceMs.storeRelaxed(0);
        return result;
    }

    RecordWriter *m_owner;
    RecordWriter::Settings m_settings;
    SubmissionRecord m_log;
    QList<SubmissionRecord::Entry> m_queue;
    QTimer m_checkTimer;
    QTimer m_retryTimer;
    QElapsedTimer m_clock;
    qint64 m_nextTryMs = 0;
    int m_retryMs;
};

RecordWriter::RecordWriter(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_worker(new RecordWriterWorker(this, settings))
    , m_stuckAfterMs(qMax(1, settings.checkIntervalMs))
{
    m_thread.setObjectName(QStringLiteral("submission record"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    RecordWriterWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->start(); }, Qt::QueuedConnection);
}

RecordWriter::~RecordWriter()
{
    RecordWriterWorker *worker = m_worker;
    QThread *thread = &m_thread;
    QMetaObject::invokeMethod(
        worker,
        [worker, thread] {
            worker->finish();
            thread->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
    delete m_worker;
}

void RecordWriter::write(const QList<SubmissionRecord::Entry> &entries)
{
    if (entries.isEmpty())
        return;
    RecordWriterWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, entries] { worker->enqueue(entries); }, Qt::QueuedConnection);
}

void RecordWriter::forgetPersonalData(const QDateTime &before)
{
    RecordWriterWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, before] { worker->forget(before); }, Qt::QueuedConnection);
}

void RecordWriter::checkSoon()
{
    if (!m_checkAsked.testAndSetRelaxed(0, 1))
        return;
    RecordWriterWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->check(); }, Qt::QueuedConnection);
}

bool RecordWriter::healthy() const
{
    const qint64 busySince = m_busySinceMs.loadRelaxed();
    if (busySince != 0 && MonotonicMs() - busySince > m_stuckAfterMs)
        return false;
    return m_healthy.loadRelaxed() != 0;
}
