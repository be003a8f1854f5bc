#pragma once

#include "engine/KeyEvents.h"

#include <cstdint>
#include <vector>

/** The keys the program holds down, counted: a key (or modifier) that two held strokes press
    goes down with the first and up with the last, so releasing one stroke never lifts what
    another still holds. Every list it gives is what to send; the caller sends it and keeps
    the ledger with it (the threads that send keys share one, under their lock). */
class KeyLedger final
{
public:
    using KeyEventList = KeyEvents::KeyEventList;

    /** The events that press the stroke: its modifiers in order, then its key, each only
        when it is not down already. */
    KeyEventList press (const KeyEvents::KeyStroke& stroke);

    /** The events that release a stroke pressed before: its key, then its modifiers in the
        reverse order, each only when no other stroke keeps it down; Space after a dead key. */
    KeyEventList release (const KeyEvents::KeyStroke& stroke);

    /** The events of one repeat of a held stroke: its key up and down again. */
    static KeyEventList repeat (const KeyEvents::KeyStroke& stroke);

    /** A tap's events (KeyEvents::tapEvents) as they may go out while strokes are held: the
        same events while nothing is; otherwise without the modifiers that are down (neither
        pressed again nor lifted) and without lifting a key that is down. */
    KeyEventList tap (const KeyEventList& events) const;

    /** The events that lift everything down: the keys, then the modifiers, each in the reverse
        order of going down (no Space after a dead key). The ledger is empty afterwards. */
    std::vector<KeyEvents::KeyEvent> releaseEverything();

    bool isDown (std::uint16_t virtualKey) const;
    bool isEmpty() const noexcept { return counts.empty(); }

private:
    struct Down
    {
        std::uint16_t key = 0;
        int holders = 0;
        std::uint32_t extended = 0; // the flags it went down with (extended, or a character)
    };

    Down& entryOf (std::uint16_t virtualKey, std::uint32_t extended);
    void forget (std::uint16_t virtualKey);

    std::vector<Down> counts; // the keys down, in the order they went down
};
