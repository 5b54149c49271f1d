#include "profiles/EngineSlot.h"

QString WireName(const QString &caption)
{
    QString wire = caption;
    wire.replace(QLatin1Char(' '), QLatin1Char('_'));
    return wire;
}

std::optional<TickState> TickStateFromNumber(int number)
{
    switch (number) {
    case 0: return TickState::Clear;
    case 1: return TickState::Ticked;
    case 2: return TickState::Greyed;
    default: return std::nullopt;
    }
}

int TickStateNumber(TickState state) { return static_cast<int>(state); }
