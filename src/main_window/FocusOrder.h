#pragma once

#include <QList>

#include <optional>

// The keyboard's way through the engine slots of the main window, which fill
// their columns top to bottom (slot = column x rows + row).

// The slots in the order Tab visits them: row by row, left to right in a row,
// as the eye reads the panel. rows is the number of rows of a full column.
QList<int> EngineTabOrder(int count, int rows);

enum class ArrowKey { Up, Down, Left, Right };

// The slot an arrow key moves to from slot: the box above, below, to the left
// or to the right of it. None at the panel's edge, where the focus stays.
std::optional<int> EngineNeighbour(int slot, ArrowKey key, int count, int rows);
