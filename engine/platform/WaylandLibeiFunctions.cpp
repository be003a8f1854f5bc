// libei opened with dlopen: every function the route calls, or none.

#include "engine/platform/WaylandLibeiFunctions.h"

#include <dlfcn.h>

#include <cstring>
#include <optional>

// The first call does the lookup and the static keeps its result, so later callers get the same
// pointer, or the same null: a failed load is not tried again while the program runs.
const Libei* loadLibei()
{
    static const std::optional<Libei> loaded = []() -> std::optional<Libei>
    {
        auto* handle = dlopen ("libei.so.1", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return std::nullopt;

        Libei functions;
        bool complete = true;

// The address is copied as bytes because dlsym returns an object pointer, which standard C++ does
// not guarantee can be cast to a function pointer.
#define MIRVANE_LIBEI_RESOLVE(name)                                                                          \
    if (auto* address = dlsym (handle, #name); address != nullptr)                                           \
        std::memcpy (&functions.name, &address, sizeof (address));                                           \
    else                                                                                                     \
        complete = false;

        MIRVANE_LIBEI_FUNCTIONS (MIRVANE_LIBEI_RESOLVE)
#undef MIRVANE_LIBEI_RESOLVE

        if (! complete)
        {
            dlclose (handle);
            return std::nullopt;
        }

        return functions;
    }();

    return loaded ? &*loaded : nullptr;
}
