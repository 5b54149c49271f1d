#pragma once

#include "wire/WireContract.h"

#include <QList>
#include <QString>

// EngineSlotCount (from the wire contract) is the number of engine slots: the
// grid of the main window, the lines of Profiles.dat and App.ini, the count
// text and the update's name check all follow it.

// The engine's name on the wire: its caption with every blank turned into "_".
QString WireName(const QString &caption);

// One engine slot: its caption (the engine's display name) and its tick state
// (0 clear, 1 ticked, 2 greyed; only 1 counts).
struct EngineSlot
{
    QString caption;
    int tickState = 1;

    QString wireName() const { return WireName(caption); }
};
