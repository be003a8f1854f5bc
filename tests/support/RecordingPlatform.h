#pragma once

#include "engine/platform/Platform.h"

#include <map>
#include <vector>

/** A platform layer that records the key presses it is asked to inject and reports a
    foreground title the test chooses. Its keyboard layout knows a few keys: US punctuation, é and €. */
class RecordingPlatform final : public Platform
{
public:
    struct Shared
    {
        std::vector<std::vector<KeyEvents::KeyEvent>> sentBlocks;
        juce::String foregroundTitle;
        int titleReads = 0;
    };

    explicit RecordingPlatform (std::shared_ptr<Shared> sharedState)
        : shared (std::move (sharedState))
    {
    }

    void sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        shared->sentBlocks.emplace_back (events.begin(), events.end());
    }

    juce::String getForegroundWindowTitle() override
    {
        ++shared->titleReads;
        return shared->foregroundTitle;
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        static const std::map<char32_t, KeyEvents::LayoutKey> keys{
            {U'.', {0xBE, 0}},
            {U',', {0xBC, 0}},
            {U'!', {0x31, KeyEvents::shiftBit}},
            {U'\u00E9', {0xDE, 0}},
            {U'\u20AC', {0x45, KeyEvents::altGrBit}},
        };

        if (auto found = keys.find (character); found != keys.end())
            return found->second;

        return std::nullopt;
    }

private:
    std::shared_ptr<Shared> shared;
};
