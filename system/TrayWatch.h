#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Follows the desktop's system tray, which can go away and come back while the program runs:
    a panel restarts, or a tray starts after the program.

    One implementation per platform lives beside this file.
*/
class TrayWatch
{
public:
    virtual ~TrayWatch() = default;

    /** The tray the desktop has now: 0 when there is none, and a new value each time another
        tray takes over, also a restarted one. Cheap enough to ask a few times a second. */
    virtual juce::uint64 getCurrentTray() = 0;
};

/** The tray watch of the system this program was built for. */
std::unique_ptr<TrayWatch> createTrayWatch();
