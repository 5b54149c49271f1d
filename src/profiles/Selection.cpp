#include "profiles/Selection.h"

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
    return QString::number(count) + QStringLiteral(" of 40 Search Engines Selected");
}
