#pragma once

#include <QList>
#include <QString>

// The number of slots whose tick state is exactly 1.
int CountSelected(const QList<int> &tickStates);

// "<count> of 40 Search Engines Selected".
QString SelectedCountText(int count);
