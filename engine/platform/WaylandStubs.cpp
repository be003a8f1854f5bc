// Routes not built yet; each moves to a file of its own.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

#if ! MIRVANE_HAVE_LIBEI
// Built where neither the system nor the build tree has libei's headers.
WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory&)
{
    return {nullptr, "not built"};
}
#endif

