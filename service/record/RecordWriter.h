#pragma once

#include "SubmissionRecord.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

class RecordWriterWorker;

// Writes the submission log on a thread of its own with its own connection,
// so that the event loop never waits for the database: not for a write, not
// for a lost server that takes its connect timeout, not for the health
// check. Entries are written in the order given, each batch in one
// transaction. While the database is away they wait in memory (at most
// maxQueued; beyond that the oldest are given up, counted and logged) and are
// written once a new connection is made, tried with a growing pause. An entry
// the database refuses on a working connection is given up, counted and
// logged; the rest of its batch is written.
class RecordWriter : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString target;               // as SubmissionRecord::open takes it
        int checkIntervalMs = 5000;   // the database is asked this often whether it answers
        int firstRetryMs = 250;       // the pause after a failed connection, doubled each time
        int maxRetryMs = 30000;       // up to this
        qsizetype maxQueued = 100000; // entries kept while the database is away
    };

    explicit RecordWriter(const Settings &settings, QObject *parent = nullptr);
    // Writes what is queued (one more try when the database is away), then
    // stops the thread.
    ~RecordWriter() override;

    // Queues the entries; never waits.
    void write(const QList<SubmissionRecord::Entry> &entries);
    // Blanks the e-mail and client of the submissions made before the time
    // (on the record's thread); the outcome is logged.
    void forgetPersonalData(const QDateTime &before);
    // Asks for a check now, unless one is waiting already; never waits.
    void checkSoon();

    // Whether the database answered the last check or write, and no
    // statement or connection has been waiting longer than the check
    // interval.
    bool healthy() const;
    // Entries given up since the start.
    qint64 notRecorded() const { return m_notRecorded.loadRelaxed(); }

Q_SIGNALS:
    // Entries were written to the database, on the owner's thread.
    void written(int entries);
    // The database stopped or started answering, on the owner's thread.
    void healthChanged(bool healthy);

private:
    friend class RecordWriterWorker;
    QThread m_thread;
    RecordWriterWorker *m_worker = nullptr;
    QAtomicInteger<int> m_healthy {1};
    QAtomicInteger<qint64> m_notRecorded {0};
    QAtomicInteger<int> m_checkAsked {0};
    QAtomicInteger<qint64> m_busySinceMs {0}; // the record's thread waits for the database since then
    qint64 m_stuckAfterMs;
};
