#include "profiles/Selection.h"

int CountSelected(const QList<TickState> &tickStates)
{
    int count = 0;
    for (const TickState state : tickStates) {
        if (state == TickState::Ticked)
            ++count;
    }
    return count;
}

QString SelectedCountText(int count)
{
    return QStringLiteral("%1 of %2 Search Engines Selected").arg(count).arg(EngineSlotCount);
}
