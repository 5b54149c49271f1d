#include "profiles/EngineSlots.h"

#include "profiles/Selection.h"

EngineSlots::EngineSlots()
    : m_slots(EngineSlotCount, EngineSlot {placeholderCaption(), 1})
{
}

QStringList EngineSlots::captions() const
{
    QStringList captions;
    for (const EngineSlot &slot : m_slots)
        captions.append(slot.caption);
    return captions;
}

QList<int> EngineSlots::tickStates() const
{
    QList<int> ticks;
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

bool EngineSlots::setTickState(int slot, int state)
{
    if (!contains(slot) || state < 0 || state > 2)
        return false;
    m_slots[slot].tickState = state;
    return true;
}

void EngineSlots::setAllTickStates(int state)
{
    for (int slot = 0; slot < count(); ++slot)
        setTickState(slot, state);
}

int EngineSlots::selectedCount() const { return CountSelected(tickStates()); }
