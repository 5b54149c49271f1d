#pragma once

#include "profiles/EngineSlot.h"

#include <QList>
#include <QString>

// The number of slots whose tick state is Ticked.
int CountSelected(const QList<TickState> &tickStates);

// "<count> of <EngineSlotCount> Search Engines Selected", e.g. "3 of 40 Search Engines Selected".
QString SelectedCountText(int count);
