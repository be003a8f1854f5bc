#pragma once

#include "engine/platform/Platform.h"
#include "support/FakeKeyboardLayout.h"

#include <mutex>
#include <vector>

/** A platform layer that records the key presses it is asked to inject and reports a
    foreground title the test chooses. Its keyboard layout knows a few keys: US punctuation, é and €.

    The program uses it from its input thread while the test reads it: the shared state is
    locked. */
class RecordingPlatform final : public Platform
{
public:
    using Block = std::vector<KeyEvents::KeyEvent>;

    class Shared
    {
    public:
        std::vector<Block> sentBlocks() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return blocks;
        }

        size_t numSentBlocks() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return blocks.size();
        }

        int titleReads() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return reads;
        }

        /** Forgets the blocks sent and the titles read so far. */
        void clear()
        {
            const std::lock_guard<std::mutex> guard (lock);
            blocks.clear();
            reads = 0;
        }

        void setForegroundTitle (const juce::String& title)
        {
            const std::lock_guard<std::mutex> guard (lock);
            foregroundTitle = title;
        }

        /** Plays a desktop that does not tell the focused window's title. */
        void setTitleReadable (bool readable)
        {
            const std::lock_guard<std::mutex> guard (lock);
            titleReadable = readable;
        }

        /** The route the platform reports (set before the panel is built). */
        void setKeyRoute (const Platform::KeyRoute& route)
        {
            const std::lock_guard<std::mutex> guard (lock);
            keyRoute = route;
        }

    private:
        friend class RecordingPlatform;

        mutable std::mutex lock;
        std::vector<Block> blocks;
        juce::String foregroundTitle;
        bool titleReadable = true;
        Platform::KeyRoute keyRoute;
        int reads = 0;
    };

    explicit RecordingPlatform (std::shared_ptr<Shared> sharedState)
        : shared (std::move (sharedState))
    {
    }

    void sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->blocks.emplace_back (events.begin(), events.end());
    }

    juce::String getForegroundWindowTitle() override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        ++shared->reads;
        return shared->foregroundTitle;
    }

    bool canReadForegroundTitle() const override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        return shared->titleReadable;
    }

    KeyRoute getKeyRoute() const override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        return shared->keyRoute;
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        return layout.findKeyForCharacter (character);
    }

private:
    std::shared_ptr<Shared> shared;
    FakeKeyboardLayout layout;
};
