// The libei route of a build made where neither the system nor the build tree had libei's
// headers.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory&)
{
    return {nullptr, "this build of the program has no libei support"};
}

WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory& memory, const RemoteDesktopPortal::Waits&)
{
    return tryLibeiRoute (memory);
}
