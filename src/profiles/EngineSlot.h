#pragma once

#include "wire/WireContract.h"

#include <QList>
#include <QString>

#include <optional>

// EngineSlotCount (from the wire contract) is the number of engine slots: the
// grid of the main window, the lines of Profiles.dat and App.ini, the count
// text and the update's name check all follow it.

// The engine's name on the wire: its caption with every blank turned into "_".
QString WireName(const QString &caption);

// A slot's tick state. Only Ticked counts as selected and is submitted;
// Greyed comes only from App.ini, which writes the three as 0, 1 and 2.
enum class TickState { Clear = 0, Ticked = 1, Greyed = 2 };

// The state App.ini writes as this number; nothing for any other number.
std::optional<TickState> TickStateFromNumber(int number);
// The number App.ini writes for the state.
int TickStateNumber(TickState state);

// One engine slot: its caption (the engine's display name) and its tick state.
struct EngineSlot
{
    QString caption;
    TickState tickState = TickState::Ticked;

    QString wireName() const { return WireName(caption); }
    bool isSelected() const { return tickState == TickState::Ticked; }
};
