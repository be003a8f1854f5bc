/*
 * Counts, per virtual key, how many held strokes want it down, and turns presses and releases into
 * events only where a count leaves or reaches zero. Entries are appended as keys go down and
 * erased as they go up, so the vector keeps the order of going down, which releaseEverything walks
 * backwards. The counts change while a list is built, whether or not that list is then delivered.
 */
#include "engine/KeyLedger.h"

namespace
{
bool isModifierKey (std::uint16_t virtualKey)
{
    return virtualKey == KeyEvents::vkShift || virtualKey == KeyEvents::vkControl ||
           virtualKey == KeyEvents::vkMenu || virtualKey == KeyEvents::vkAltGr ||
           virtualKey == KeyEvents::vkLeftWin;
}
} // namespace

// The reference lasts until counts next grows or shrinks, so callers use it within one expression.
KeyLedger::Down& KeyLedger::entryOf (std::uint16_t virtualKey, std::uint32_t extended)
{
    for (auto& entry : counts)
        if (entry.key == virtualKey)
            return entry;

    counts.push_back ({virtualKey, 0, extended});
    return counts.back();
}

void KeyLedger::forget (std::uint16_t virtualKey)
{
    for (auto entry = counts.begin(); entry != counts.end(); ++entry)
    {
        if (entry->key == virtualKey)
        {
            counts.erase (entry);
            return;
        }
    }
}

bool KeyLedger::isDown (std::uint16_t virtualKey) const
{
    for (const auto& entry : counts)
        if (entry.key == virtualKey)
            return entry.holders > 0;

    return false;
}

KeyLedger::KeyEventList KeyLedger::press (const KeyEvents::KeyStroke& stroke)
{
    KeyEventList list;

    auto pressKey = [&] (std::uint16_t key, std::uint32_t flags)
    {
        // Two strokes that both use Shift: the first takes holders from 0 to 1 and adds the event,
        // the second takes it from 1 to 2 and adds none.
        if (entryOf (key, flags).holders++ == 0)
            list.add (key, flags);
    };

    for (int i = 0; i < stroke.numModifiers; ++i)
        pressKey (stroke.modifiers[(size_t) i], KeyEvents::modifierFlagsOf (stroke.modifiers[(size_t) i]));

    pressKey (stroke.key, stroke.flags);
    return list;
}

KeyLedger::KeyEventList KeyLedger::release (const KeyEvents::KeyStroke& stroke)
{
    KeyEventList list;

    auto releaseKey = [&] (std::uint16_t key, std::uint32_t flags)
    {
        if (--entryOf (key, flags).holders > 0)
            return false;

        forget (key);
        list.add (key, KeyEvents::keyUpFlag | flags);
        return true;
    };

    const bool keyWentUp = releaseKey (stroke.key, stroke.flags);

    for (int i = stroke.numModifiers; --i >= 0;)
        releaseKey (stroke.modifiers[(size_t) i], KeyEvents::modifierFlagsOf (stroke.modifiers[(size_t) i]));

    // No Space goes out while another stroke keeps the key down. It follows the modifiers' key-ups
    // so that the stroke's own Shift does not change it.
    if (keyWentUp && stroke.spaceAfter)
    {
        list.add (KeyEvents::vkSpace, 0);
        list.add (KeyEvents::vkSpace, KeyEvents::keyUpFlag);
    }

    return list;
}

KeyLedger::KeyEventList KeyLedger::repeat (const KeyEvents::KeyStroke& stroke)
{
    KeyEventList list;
    list.add (stroke.key, KeyEvents::keyUpFlag | stroke.flags);
    list.add (stroke.key, stroke.flags);
    return list;
}

KeyLedger::KeyEventList KeyLedger::tap (const KeyEventList& events) const
{
    if (counts.empty())
        return events;

    KeyEventList list;

    for (const auto& event : events)
    {
        const bool isUp = (event.flags & KeyEvents::keyUpFlag) != 0;

        // With Shift held, a tap of Shift+A shrinks from four events to two: A down and A up. A
        // held key that is no modifier keeps its down event and loses the up, which belongs to the
        // stroke holding it.
        if (isDown (event.virtualKey) && (isUp || isModifierKey (event.virtualKey)))
            continue;

        list.add (event.virtualKey, event.flags);
    }

    return list;
}

std::vector<KeyEvents::KeyEvent> KeyLedger::releaseEverything()
{
    std::vector<KeyEvents::KeyEvent> events;

    for (const bool modifiers : {false, true})
        for (auto entry = counts.rbegin(); entry != counts.rend(); ++entry)
            if (isModifierKey (entry->key) == modifiers)
                events.push_back ({entry->key, KeyEvents::keyUpFlag | entry->extended});

    counts.clear();
    return events;
}
