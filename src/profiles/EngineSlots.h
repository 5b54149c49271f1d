#pragma once

#include "profiles/EngineSlot.h"

#include <QList>
#include <QString>
#include <QStringList>

// The engine slots as values: EngineSlotCount slots, each with its caption,
// wire name and tick state. Before a profile has named the engines every slot
// reads "Search Engine" and is ticked. A slot outside the model is refused,
// never reached.
class EngineSlots
{
public:
    EngineSlots();

    int count() const { return int(m_slots.size()); }
    bool contains(int slot) const { return slot >= 0 && slot < count(); }
    // The slot's values; an empty, clear slot for one outside the model.
    EngineSlot at(int slot) const
    {
        return contains(slot) ? m_slots.at(slot) : EngineSlot {QString(), TickState::Clear};
    }
    const QList<EngineSlot> &values() const { return m_slots; }
    QStringList captions() const;
    QList<TickState> tickStates() const;

    // True once a profile has given the first slot its caption.
    bool hasProfile() const { return m_hasProfile; }
    // Captions of slots 0.. as read from a profile; more than the slots are dropped.
    void setCaptions(const QStringList &captions);
    // False (and nothing changes) for a slot outside the model.
    bool setTickState(int slot, TickState state);
    void setAllTickStates(TickState state);
    // The slots whose tick state is Ticked.
    int selectedCount() const;

    // The caption of a slot no profile has named.
    static QString placeholderCaption() { return QStringLiteral("Search Engine"); }

private:
    QList<EngineSlot> m_slots;
    bool m_hasProfile = false;
};
