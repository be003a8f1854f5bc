// The focused window's title on a wlroots compositor (a headless sway) that stops answering:
// the read ends when interrupted, a stopping thread does not wait, and the record of a key held
// back says the title was unreadable, not empty.

#include "engine/Dispatcher.h"
#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"
#include "panel/MonitorText.h"
#include "support/HeadlessSway.h"
#include "support/OscWire.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/** How long a title read waits for a compositor that does not answer. */
constexpr auto titleWait = 2000ms;

using WaylandTitles = OnHeadlessSway;

/** A thread of the kind that reads titles for key presses, asked to exit before it reads. */
class StoppingThread final : public juce::Thread
{
public:
    explicit StoppingThread (FocusedTitleSource& source)
        : juce::Thread ("stopping reader")
        , titles (source)
    {
    }

    void run() override
    {
        signalThreadShouldExit();
        const auto began = Clock::now();
        title = titles.read();
        took = Clock::now() - began;
    }

    FocusedTitleSource& titles;
    std::optional<juce::String> title{"not read"};
    Clock::duration took{};
};
} // namespace

TEST_F (WaylandTitles, AnInterruptEndsATitleReadTheCompositorDoesNotAnswer)
{
    const auto titles = createWaylandTitleSource();
    ASSERT_NE (titles, nullptr);
    EXPECT_EQ (titles->read(), std::optional<juce::String> ("")) << "no window has the focus";

    sway.pause();
    std::optional<juce::String> title{"not read"};
    Clock::time_point endedAt;
    std::thread reader (
        [&]
        {
            title = titles->read();
            endedAt = Clock::now();
        });

    std::this_thread::sleep_for (200ms);
    const auto interruptedAt = Clock::now();
    titles->interruptWaits();
    reader.join();

    // Ended by the interrupt: the read would otherwise have waited 1.8 s more.
    const auto afterInterrupt =
        std::chrono::duration_cast<std::chrono::milliseconds> (endedAt - interruptedAt);
    EXPECT_EQ (title, std::nullopt);
    EXPECT_LT (afterInterrupt, titleWait / 2);
    std::cout << "The title read ended " << afterInterrupt.count() << " ms after the interrupt.\n";

    // The interrupt ended that read only: once sway answers again, the next one is answered.
    sway.resume();
    EXPECT_EQ (titles->read(), std::optional<juce::String> (""));
}

TEST_F (WaylandTitles, AThreadAskedToExitDoesNotWaitForATitle)
{
    const auto titles = createWaylandTitleSource();
    ASSERT_NE (titles, nullptr);
    sway.pause();

    StoppingThread thread (*titles);
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    EXPECT_EQ (thread.title, std::nullopt);
    EXPECT_LT (thread.took, titleWait / 2);
}

TEST_F (WaylandTitles, AKeyHeldBackForATitleTheCompositorDoesNotTellIsRecordedAsUnreadable)
{
    const auto attempt = tryVirtualKeyboardRoute();
    ASSERT_NE (attempt.platform, nullptr) << attempt.whyNot;

    TestConfig::writeText (TestConfig::getTableFile(),
                           TestConfig::makeTable ({TableFixture::Row ("/go", 'x')}));
    AppliedTable table;
    Dispatcher dispatcher (*attempt.platform, table);
    dispatcher.setReady (true);
    dispatcher.setRecording (true);
    dispatcher.setTitleFilter ("Slides");

    const auto keyOutcome = [&dispatcher]
    {
        const auto datagram = OscWire::message ("/go");
        dispatcher.handleDatagram (datagram.data(), datagram.size(), {0x7f000001, 9000});
        const auto records = dispatcher.takeRecords();
        return records.size() == 1 ? MonitorText::linesFor (records.front()).front().outcome : juce::String();
    };

    // No window has the focus: its title is read as empty, which lacks the filter's text.
    EXPECT_EQ (keyOutcome(), "held back by the title filter, title read \"\": x (row 1)");

    // sway stops answering: the title cannot be read, which the record says.
    sway.pause();
    EXPECT_EQ (keyOutcome(), "held back by the title filter, title unreadable: x (row 1)");
    EXPECT_EQ (dispatcher.getCounters().keysHeldBack, 2u);
}
