#pragma once

#include "engine/platform/Platform.h"

#include <memory>

typedef struct _GCancellable GCancellable;

/** The desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop) on the session
    bus, asked for a keyboard to emulate through libei. */
namespace RemoteDesktopPortal
{
/** The name the portal's restore token is kept under through PlatformMemory: the settings
    files of earlier starts hold it under this name. */
constexpr auto restoreTokenKey = "portal_restore_token";

/** A session of the portal with a keyboard the user approved. The session lasts as long as
    this object. */
class Session
{
public:
    virtual ~Session() = default;
};

/** How long the portal may take. */
struct Waits
{
    int answerSeconds = 30;    // a call that asks nobody
    int approvalSeconds = 120; // the user's answer in the desktop's dialog
};

/** Asks the desktop for a keyboard to emulate, with the restore token kept in the memory (the
    token the portal gives back is written there); the desktop may ask the user. Another thread
    may call the question off. */
class Question final
{
public:
    explicit Question (Waits waitsToUse = {});
    ~Question();

    /** Waits for the desktop's answer: the session and the descriptor of the input-emulation
        connection, or null with why not. */
    std::unique_ptr<Session> ask (const PlatformMemory& memory, int& eisFd, juce::String& whyNot);

    /** Makes ask() return soon, at once when it has not begun; the desktop's dialog goes away
        with it. Any thread may call it. */
    void stop();

private:
    const Waits waits;
    GCancellable* const cancellable;

    JUCE_DECLARE_NON_COPYABLE (Question)
};
} // namespace RemoteDesktopPortal
