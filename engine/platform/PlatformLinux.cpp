// Chooses the Linux platform layer for the session the program runs in.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

#include <cstdlib>

std::unique_ptr<Platform> createPlatform (PlatformMemory memory)
{
    const auto* waylandDisplay = std::getenv ("WAYLAND_DISPLAY");

    if (waylandDisplay == nullptr || *waylandDisplay == 0)
        return createX11Platform();

    auto chosen = WaylandRoutes::choose (
        [&memory] (WaylandRoutes::Route route) -> WaylandRoutes::Attempt
        {
            switch (route)
            {
                case WaylandRoutes::Route::libei:
                    return tryLibeiRoute (memory);
                case WaylandRoutes::Route::virtualKeyboard:
                    return tryVirtualKeyboardRoute();
                case WaylandRoutes::Route::uinput:
                    return tryUinputRoute();
                case WaylandRoutes::Route::xtest:
                    return {createX11Platform(), {}};
            }

            return {};
        });

    return chosen != nullptr ? std::move (chosen) : createX11Platform (WaylandRoutes::xtestNotice);
}
