// The Windows tray watch: the notification area is part of every shell, and the framework adds
// the icon again by itself when the shell restarts, so there is never anything to follow.

#include "system/TrayWatch.h"

namespace
{
class WindowsTrayWatch final : public TrayWatch
{
public:
    juce::uint64 getCurrentTray() override { return 1; }
};
} // namespace

std::unique_ptr<TrayWatch> createTrayWatch()
{
    return std::make_unique<WindowsTrayWatch>();
}
