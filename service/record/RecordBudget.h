#pragma once

#include <QHash>
#include <QString>

// How many refusals of one client go into the record: at most perMinute in
// each minute of that client (a window that opens with its first refusal);
// the rest are only counted, so that one client cannot fill the record.
class RecordBudget
{
public:
    explicit RecordBudget(int perMinute);

    // True when this refusal of the client may be recorded; otherwise it is
    // counted as not recorded. When the client's previous window ended with
    // refusals not recorded, droppedBefore (when given) tells how many, once.
    bool take(const QString &clientKey, qint64 nowMs, int *droppedBefore = nullptr);

    // Refusals not recorded since the start.
    qint64 notRecorded() const { return m_notRecorded; }
    qsizetype trackedClients() const { return m_windows.size(); }

    static constexpr qint64 WindowMs = 60000;

private:
    struct Window
    {
        qint64 start = 0;
        int recorded = 0;
        int dropped = 0;
    };

    int m_perMinute;
    QHash<QString, Window> m_windows;
    qint64 m_notRecorded = 0;
    qint64 m_lastPrune = 0;
};
