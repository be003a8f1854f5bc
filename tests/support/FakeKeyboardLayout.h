#pragma once

#include "engine/KeyEvents.h"

#include <map>

/** A keyboard layout for tests, with a few keys of a US and a German layout: punctuation on
    keys of its own and with Shift, é on a key of its own, @ and € with AltGr. Anything else
    it cannot type. */
class FakeKeyboardLayout final : public KeyEvents::KeyboardLayout
{
public:
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        static const std::map<char32_t, KeyEvents::LayoutKey> keys{
            {U'.', {0xBE, 0}},
            {U',', {0xBC, 0}},
            {U'!', {0x31, KeyEvents::shiftBit}},
            {U'(', {0x39, KeyEvents::shiftBit}},
            {U'[', {0xDB, 0}},
            {U'~', {0xC0, KeyEvents::shiftBit}},
            {U'@', {0x151, KeyEvents::altGrBit}}, // as a layout with AltGr hands it out
            {U'\u00E9', {0xDE, 0}},
            {U'\u20AC', {0x45, KeyEvents::altGrBit}},
        };

        if (auto found = keys.find (character); found != keys.end())
            return found->second;

        return std::nullopt;
    }
};
