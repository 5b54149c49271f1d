#pragma once

#include "RecordBudget.h"
#include "SubmissionRecord.h"

#include <QList>
#include <QObject>

class RecordWriter;

// What the event loop hands the record: submissions and refusals, the
// refusals within each client's share per minute (RecordBudget). The entries
// that end in one turn of the event loop go to the writer together, in one
// transaction, once that turn is over: under load a small part of the writing
// per submission, and the same single write when submissions come one at a
// time.
class RecordBatcher : public QObject
{
public:
    // The writer may be null (nothing is recorded); it must outlive the batcher.
    RecordBatcher(RecordWriter *writer, int refusalRecordsPerMinute, QObject *parent = nullptr);

    // A submission that was sent.
    void record(const SubmissionRecord::Entry &entry);
    // A refusal, at the steady clock's nowMs: recorded within the client's
    // share; beyond it counted only, and summed up in one entry once the
    // client's next minute brings a refusal again.
    void recordRefusal(const SubmissionRecord::Entry &entry, qint64 nowMs);
    // Hands what waits to the writer now (before the program closes the record).
    void recordNow();

    // Refusals of a client beyond the record's share per minute, counted only.
    qint64 refusalsNotRecorded() const { return m_recordBudget.notRecorded(); }

private:
    RecordWriter *m_writer;
    RecordBudget m_recordBudget;
    QList<SubmissionRecord::Entry> m_unrecorded; // written together once the event loop turns
};
