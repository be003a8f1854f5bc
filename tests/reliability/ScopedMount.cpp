#include "ScopedMount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace ScopedMount
{
namespace
{
bool& available()
{
    static bool value = false;
    return value;
}
} // namespace

bool areAvailable()
{
    return available();
}

bool enterOwnMountNamespace(); // ReliabilityMain.cpp calls this before anything else runs

bool enterOwnMountNamespace()
{
    available() =
        unshare (CLONE_NEWNS) == 0 && mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return available();
}

std::unique_ptr<Mount> Mount::smallDisk (const juce::File& folder, int64_t bytes)
{
    folder.createDirectory();
    const auto options = "size=" + juce::String (bytes);

    if (mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) != 0)
        return nullptr;

    return std::unique_ptr<Mount> (new Mount (folder));
}

std::unique_ptr<Mount> Mount::readOnly (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toRawUTF8();

    if (mount (path, path, nullptr, MS_BIND, nullptr) != 0)
        return nullptr;

    std::unique_ptr<Mount> result (new Mount (folder));

    if (mount ("none", path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return nullptr;

    return result;
}

Mount::~Mount()
{
    umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
}

bool Mount::leaveFree (int64_t bytes)
{
    struct statvfs info
    {
    };

    if (statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    const auto freeBytes = (int64_t) info.f_bavail * (int64_t) info.f_frsize;
    const auto fill = freeBytes - bytes;

    if (fill <= 0)
        return true;

    juce::FileOutputStream out (folder.getChildFile ("filler"));
    juce::MemoryBlock block ((size_t) fill, true);
    out.write (block.getData(), block.getSize());
    out.flush();
    return true;
}
} // namespace ScopedMount
