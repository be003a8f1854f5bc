// The program under Wine: its windows must keep repainting (Windows' own desktop needs none of
// this, and there the test is skipped).

#include "engine/platform/WineSupport.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class PaintCounter final : public juce::Component
{
public:
    int paints = 0;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkslategrey);
    }
};
} // namespace

TEST (WindowsWine, WindowsRepaintAfterTheirFirstPicture)
{
    if (! WineSupport::isRunningUnderWine())
        GTEST_SKIP() << "not running under Wine";

    WineSupport::startRepaintingUnderWine();

    PaintCounter window;
    window.setSize (300, 200);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return window.paints > 0; }));

    for (int change = 0; change < 3; ++change)
    {
        const auto before = window.paints;
        window.repaint();
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return window.paints > before; }, 2000)) << change;
    }
}
