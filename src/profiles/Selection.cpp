#include "profiles/Selection.h"

#include "shared/EngineSlot.h"

int CountSelected(const QList<int> &tickStates)
{
    int count = 0;
    for (const int state : tickStates) {
        if (state == 1)
            ++count;
    }
    return count;
}

QString SelectedCountText(int count)
{
    return QStringLiteral("%1 of %2 Search Engines Selected").arg(count).arg(EngineSlotCount);
}
