#pragma once

#include <QList>
#include <QString>

// One of the forty engine slots of the main window: its caption (the engine's
// display name) and its tick state (0 clear, 1 ticked, 2 greyed; only 1 counts).
struct EngineSlot
{
    QString caption;
    int tickState = 1;
};

constexpr int EngineSlotCount = 40;
