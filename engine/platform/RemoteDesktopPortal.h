#pragma once

#include "engine/platform/Platform.h"

#include <memory>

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

/** Asks the desktop for a keyboard to emulate, with the restore token kept in the memory
    (the token the portal gives back is written there); the desktop may ask the user, who has
    2 minutes to approve. The session and the descriptor of the input-emulation connection,
    or null with why not. */
std::unique_ptr<Session> openSession (const PlatformMemory& memory, int& eisFd, juce::String& whyNot);
} // namespace RemoteDesktopPortal
