#include "RecordBudget.h"

RecordBudget::RecordBudget(int perMinute)
    : m_perMinute(perMinute)
{
}

bool RecordBudget::take(const QString &clientKey, qint64 nowMs, int *droppedBefore)
{
    if (droppedBefore)
        *droppedBefore = 0;
    if (nowMs - m_lastPrune > WindowMs) {
        // Windows that ended with nothing left to tell are forgotten, and
        // the others a minute later (their refusals stay in the total).
        for (auto it = m_windows.begin(); it != m_windows.end();) {
            if ((it->start <= nowMs - WindowMs && it->dropped == 0) || it->start <= nowMs - 2 * WindowMs)
                it = m_windows.erase(it);
            else
                ++it;
        }
        m_lastPrune = nowMs;
    }
    auto it = m_windows.find(clientKey);
    if (it == m_windows.end()) {
        it = m_windows.insert(clientKey, Window {nowMs, 0, 0});
    } else if (it->start <= nowMs - WindowMs) {
        if (droppedBefore)
            *droppedBefore = it->dropped;
        *it = Window {nowMs, 0, 0};
    }
    if (it->recorded < m_perMinute) {
        ++it->recorded;
        return true;
    }
    ++it->dropped;
    ++m_notRecorded;
    return false;
}
