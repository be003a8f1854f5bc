#pragma once

#include <memory>
#include <string>
#include <vector>

/** A real X client for tests: a focused window with a title that records the key events
    it receives, with their keysym, modifier state and typed text. */
class KeyRecorderWindow
{
public:
    // The X modifier masks the events carry (X's own headers would clash with JUCE's names).
    static constexpr unsigned int shiftMask = 1, controlMask = 4, altMask = 8, altGrMask = 128;

    struct Event
    {
        bool press = false;
        std::string keysym;
        unsigned int modifiers = 0; // ShiftMask, ControlMask, Mod1Mask (Alt), Mod5Mask (AltGr)
        std::string text;
        std::string typedKeysym; // of a press: what the key typed with its modifiers (EuroSign)

        bool operator== (const Event& other) const
        {
            return press == other.press && keysym == other.keysym && modifiers == other.modifiers;
        }
    };

    explicit KeyRecorderWindow (const std::string& title);
    ~KeyRecorderWindow();

    bool isReady() const;

    /** Collects events until this many have arrived or the time is up. */
    std::vector<Event> waitForEvents (size_t count, int timeoutMilliseconds = 3000);

    /** Gives the window the input focus again. */
    void focus();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

std::string describe (const std::vector<KeyRecorderWindow::Event>& events);
