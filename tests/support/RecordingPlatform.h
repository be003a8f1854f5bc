#pragma once

#include "engine/platform/Platform.h"
#include "support/FakeKeyboardLayout.h"

#include <algorithm>
#include <mutex>
#include <string>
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

        /** How often the keys sent were handed on (Platform::flush). */
        int numFlushes() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return flushes;
        }

        int titleReads() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return reads;
        }

        /** The keys that the blocks sent so far leave down, in the order they went down. */
        std::vector<std::uint16_t> keysLeftDown() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            std::vector<std::uint16_t> down;

            for (const auto& block : blocks)
            {
                for (const auto& event : block)
                {
                    const auto found = std::find (down.begin(), down.end(), event.virtualKey);

                    if ((event.flags & KeyEvents::keyUpFlag) != 0 && found != down.end())
                        down.erase (found);
                    else if ((event.flags & KeyEvents::keyUpFlag) == 0 && found == down.end())
                        down.push_back (event.virtualKey);
                }
            }

            return down;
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

        /** Plays a title that cannot be read this time (no answer in time, a lost connection). */
        void setTitleUnreadableNow (bool unreadable)
        {
            const std::lock_guard<std::mutex> guard (lock);
            titleUnreadableNow = unreadable;
        }

        /** What the route answers from now on: sent (and recorded), or why not (nothing recorded). */
        void setDelivery (Delivery answer)
        {
            const std::lock_guard<std::mutex> guard (lock);
            delivery = answer;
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
        bool titleReadable = true, titleUnreadableNow = false;
        Delivery delivery = Delivery::sent;
        Platform::KeyRoute keyRoute;
        int reads = 0;
        int flushes = 0;
    };

    explicit RecordingPlatform (std::shared_ptr<Shared> sharedState)
        : shared (std::move (sharedState))
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);

        if (shared->delivery == Delivery::sent)
            shared->blocks.emplace_back (events.begin(), events.end());

        return shared->delivery;
    }

    void flush() override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        ++shared->flushes;
    }

    std::optional<juce::String> getForegroundWindowTitle() override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        ++shared->reads;

        if (shared->titleUnreadableNow)
            return std::nullopt;

        return shared->foregroundTitle;
    }

    Delivery getRouteState() const override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        return shared->delivery == Delivery::routePaused || shared->delivery == Delivery::routeLost
                   ? shared->delivery
                   : Delivery::sent;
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

    /** Blocks as a test reads them: each event "+" (down) or "-" (up) and the key (Ctrl,
        Shift, Alt, AltGr, a letter or digit, or its virtual key in hex), blocks separated by
        " | ": "+Ctrl +A | -A -Ctrl". */
    static std::string describe (const std::vector<Block>& blocks)
    {
        std::string text;

        for (const auto& block : blocks)
        {
            if (! text.empty())
                text += " | ";

            for (size_t i = 0; i < block.size(); ++i)
            {
                const auto key = block[i].virtualKey;
                text += (i > 0 ? " " : "") +
                        std::string ((block[i].flags & KeyEvents::keyUpFlag) != 0 ? "-" : "+");

                if (key == KeyEvents::vkControl)
                    text += "Ctrl";
                else if (key == KeyEvents::vkShift)
                    text += "Shift";
                else if (key == KeyEvents::vkMenu)
                    text += "Alt";
                else if (key == KeyEvents::vkAltGr)
                    text += "AltGr";
                else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
                    text += (char) key;
                else
                    text += "0x" + juce::String::toHexString ((int) key).toStdString();
            }
        }

        return text;
    }

private:
    std::shared_ptr<Shared> shared;
    FakeKeyboardLayout layout;
};
