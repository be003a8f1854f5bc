#pragma once

#include <juce_core/juce_core.h>

/** Runs Debian's openbox on the test display while it lives, for behaviour that needs a
    window manager (minimising, the active-window property). */
class ScopedWindowManager
{
public:
    ScopedWindowManager();
    ~ScopedWindowManager();

    bool isRunning() const { return running; }

private:
    int processId = 0;
    bool running = false;
};
