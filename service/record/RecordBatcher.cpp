/*
 * Submissions and admitted refusals share one queue: record() appends to it, and recordNow() hands
 * it whole to the writer.
 */
#include "RecordBatcher.h"

#include "RecordWriter.h"

#include <utility>

RecordBatcher::RecordBatcher(RecordWriter *writer, int refusalRecordsPerMinute, QObject *parent)
    : QObject(parent)
    , m_writer(writer)
    , m_recordBudget(refusalRecordsPerMinute)
{
}

void RecordBatcher::recordRefusal(const SubmissionRecord::Entry &entry, qint64 nowMs)
{
    int droppedBefore = 0;
    const bool recorded = m_recordBudget.take(entry.client, nowMs, &droppedBefore);
    if (droppedBefore > 0) {
        // With a share of 2, five refusals in one minute drop 3; the client's first refusal in the
        // next minute writes this summary, then itself.
        SubmissionRecord::Entry summary = entry;
        summary.site.clear();
        summary.email.clear();
        summary.timeoutMs = 0;
        summary.outcome = QStringLiteral("not recorded: %1 more refusals in the minute before").arg(droppedBefore);
        record(summary);
    }
    if (recorded)
        record(entry);
}

void RecordBatcher::record(const SubmissionRecord::Entry &entry)
{
    if (!m_writer)
        return;
    // The submissions (and refusals) that end in one turn of the event loop
    // go into the record together, once that turn is over.
    m_unrecorded.append(entry);
    // Only the entry that finds the queue empty posts a call; later ones go with it.
    if (m_unrecorded.size() == 1)
        QMetaObject::invokeMethod(this, &RecordBatcher::recordNow, Qt::QueuedConnection);
}

void RecordBatcher::recordNow()
{
    // The exchange empties the queue, so the next entry posts again; a posted call that finds it
    // empty writes nothing.
    if (m_writer && !m_unrecorded.isEmpty())
        m_writer->write(std::exchange(m_unrecorded, {}));
}
