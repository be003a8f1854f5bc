#pragma once

#include <juce_core/juce_core.h>

/** Mounts for tests of failed writes, made in the test process's own mount namespace (see
    ReliabilityMain.cpp), so nothing is seen outside it and everything goes with the process. */
namespace ScopedMount
{
/** True when this process could enter a mount namespace of its own. */
bool areAvailable();

/** A mount over a folder, undone when it goes away. */
class Mount
{
public:
    /** A tmpfs of this many bytes over the folder (created when missing). */
    static std::unique_ptr<Mount> smallDisk (const juce::File& folder, int64_t bytes);

    /** The folder, as it is, made read-only in place. */
    static std::unique_ptr<Mount> readOnly (const juce::File& folder);

    ~Mount();

    /** Fills the disk with a file so that at most this many bytes stay free. */
    bool leaveFree (int64_t bytes);

private:
    explicit Mount (const juce::File& f)
        : folder (f)
    {
    }

    juce::File folder;
};
} // namespace ScopedMount
