#pragma once

#include <memory>
#include <string>
#include <vector>

/** A focused X window that takes every key the program types, so a test sees exactly what
    a user's window would get. Key events are read as they come, without waiting. */
class KeySink
{
public:
    struct Event
    {
        bool press = false;
        std::string keysym;
    };

    KeySink();
    ~KeySink();

    bool isReady() const;

    /** Gives the window the input focus; true when it has it. */
    bool focus();

    /** True when a top-level window whose name begins with this text is mapped. */
    bool isWindowShown (const std::string& namePrefix);

    /** Appends the key events that have arrived, waiting at most this long for the first. */
    void collect (std::vector<Event>& events, int waitMilliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
