// Routes not built yet; each moves to a file of its own.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory&)
{
    return {nullptr, "not built"};
}

