#include "main_window/FocusOrder.h"

QList<int> EngineTabOrder(int count, int rows)
{
    QList<int> order;
    if (count <= 0 || rows <= 0)
        return order;
    const int columns = (count + rows - 1) / rows;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int slot = column * rows + row;
            if (slot < count)
                order.append(slot);
        }
    }
    return order;
}

std::optional<int> EngineNeighbour(int slot, ArrowKey key, int count, int rows)
{
    if (slot < 0 || slot >= count || rows <= 0)
        return std::nullopt;
    const int row = slot % rows;
    int next = slot;
    switch (key) {
    case ArrowKey::Up:
        if (row == 0)
            return std::nullopt;
        next = slot - 1;
        break;
    case ArrowKey::Down:
        if (row == rows - 1)
            return std::nullopt;
        next = slot + 1;
        break;
    case ArrowKey::Left: next = slot - rows; break;
    case ArrowKey::Right: next = slot + rows; break;
    }
    if (next < 0 || next >= count)
        return std::nullopt;
    return next;
}
