// Wine support for the Windows build: see WineSupport.h.

#include "engine/platform/WineSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
/** Hands the repaints that the framework has collected to Windows and paints them, for
    every window of the program, about sixty times a second. */
class RepaintFlusher final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    RepaintFlusher() { startTimer (intervalMilliseconds); }

    ~RepaintFlusher() override
    {
        stopTimer();
        instance = nullptr;
    }

    static void start()
    {
        if (instance == nullptr)
            instance = new RepaintFlusher();
    }

private:
    static constexpr int intervalMilliseconds = 16;
    static inline RepaintFlusher* instance = nullptr;

    void timerCallback() override
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();
    }

    JUCE_DECLARE_NON_COPYABLE (RepaintFlusher)
};
} // namespace

namespace WineSupport
{
bool isRunningUnderWine()
{
    static const bool underWine = []
    {
        const auto ntdll = GetModuleHandleW (L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
    }();

    return underWine;
}

void startRepaintingUnderWine()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isRunningUnderWine())
        RepaintFlusher::start();
}
} // namespace WineSupport
