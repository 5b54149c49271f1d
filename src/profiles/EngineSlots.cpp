#include "profiles/EngineSlots.h"

#include "profiles/Selection.h"

EngineSlots::EngineSlots()
    : m_slots(EngineSlotCount, EngineSlot {placeholderCaption(), TickState::Ticked})
{
}

QStringList EngineSlots::captions() const
{
    QStringList captions;
    for (const EngineSlot &slot : m_slots)
        captions.append(slot.caption);
    return captions;
}

QList<TickState> EngineSlots::tickStates() const
{
    QList<TickState> ticks;
    for (const EngineSlot &slot : m_slots)
        ticks.append(slot.tickState);
    return ticks;
}

void EngineSlots::setCaptions(const QStringList &captions)
{
    for (int slot = 0; slot < captions.size() && slot < count(); ++slot) {
        m_slots[slot].caption = captions.at(slot);
        if (slot == 0)
            m_hasProfile = true;
    }
}

bool EngineSlots::setTickState(int slot, TickState state)
{
    if (!contains(slot))
        return false;
    m_slots[slot].tickState = state;
    return true;
}

void EngineSlots::setAllTickStates(TickState state)
{
    for (EngineSlot &slot : m_slots)
        slot.tickState = state;
}

int EngineSlots::selectedCount() const { return CountSelected(tickStates()); }
