#pragma once

#include "engine/AppliedTable.h"
#include "engine/Dispatcher.h"
#include "engine/OscInput.h"
#include "engine/platform/Platform.h"

#include <memory>

/** The engine of a running program, built in one place: the platform layer, the applied
    table, the dispatcher that turns datagrams into keys (with its key player, which each new
    table tells which held keys to release), and the OSC input whose thread hands every
    datagram to that dispatcher. The application builds it before any window and hands
    it to the panel by reference; it is taken apart in the reverse order, the port first.

    Datagrams are dropped until setReady(true): the application says when its window is up. */
class Session final
{
public:
    explicit Session (std::unique_ptr<Platform> platformToUse);
    ~Session();

    Platform& getPlatform() noexcept { return *platform; }
    /** How keys leave the program now: it may change while the program runs (a route the
        desktop approved later takes the keys). */
    Platform::KeyRoute getKeyRoute() const { return platform->getKeyRoute(); }
    AppliedTable& getTable() noexcept { return table; }
    Dispatcher& getDispatcher() noexcept { return dispatcher; }
    OscInput& getInput() noexcept { return input; }

    /** From now on received datagrams turn into keys. */
    void setReady (bool isReady) noexcept { dispatcher.setReady (isReady); }

    /** The end of the program: closes the port and releases every key held down, modifiers
        last. No key goes out afterwards. Called by the destructor too, and by the application
        before it quits (a session that ends may not wait for the rest). */
    void stopKeys();

private:
    std::unique_ptr<Platform> platform;
    AppliedTable table;
    Dispatcher dispatcher{*platform, table};
    OscInput input{dispatcher};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Session)
};
