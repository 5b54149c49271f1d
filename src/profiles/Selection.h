#pragma once

#include <QList>
#include <QString>

// The number of slots whose tick state is exactly 1.
int CountSelected(const QList<int> &tickStates);

// "<count> of <EngineSlotCount> Search Engines Selected", e.g. "3 of 40 Search Engines Selected".
QString SelectedCountText(int count);
