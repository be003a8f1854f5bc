// Files that could make the program loop for ever as it starts: a watchdog ends the test
// process with a failure when the panel has not been built after 20 seconds (for files of a
// few bytes), since a reader that loops cannot be stopped any other way.

#include "support/AlertAnswerer.h"
#include "support/PanelFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
/** Runs the step on this thread while a watchdog waits for it. */
void expectToReturn (const std::string& what, const std::function<void()>& step)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (! finished.wait_for (lock, std::chrono::seconds (20), [&] { return done; }))
            {
                std::fprintf (stderr, "FAILED: %s: the program did not come back (it hangs)\n", what.c_str());
                std::fflush (nullptr);
                std::_Exit (1);
            }
        });

    step();

    {
        std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }

    finished.notify_all();
    watchdog.join();
}

const juce::String goRow (TableFixture::rowText ({"/go", 'x'}));

// Text after a processing instruction inside the document element; the last of each hides
// it behind a quote in a broken tag.
const char* const hangingTables[] = {"<a>x<?p?>y",
                                     "<OSC_KEY_TRANSLATION>x<?xml version=\"1.0\"?>y</OSC_KEY_TRANSLATION>",
                                     "<OSC_KEY_TRANSLATION><ITEM\"<?x?>\"/>x"};
const char* const hangingSettings[] = {
    "<PROPERTIES>x<?p?>y", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/>\n<?xml version=\"1.0\"?>x</PROPERTIES>",
    "<PROPERTIES><VALUE\"<?x?>\"/>x"};
} // namespace

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class HangingFilesTest : public PanelFixture
{
};

TEST_F (HangingFilesTest, NoTableFileHangsTheProgram)
{
    for (const auto* text : hangingTables)
    {
        SCOPED_TRACE (text);
        TestConfig::writeText (TestConfig::getTableFile(), text);
        AlertAnswerer answerer;
        answerer.answerWith ("OK");

        expectToReturn (text, [&] { makePanel(); });

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u) << "the file is reported as invalid";
        EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), text);
        panel.reset();
    }
}

TEST_F (HangingFilesTest, NoSettingsFileHangsTheProgram)
{
    for (const auto* text : hangingSettings)
    {
        SCOPED_TRACE (text);
        TestConfig::getDataFolder().deleteRecursively();
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
        TestConfig::writeText (TestConfig::getSettingsFile(), text);
        AlertAnswerer answerer;
        answerer.answerWith ("OK");

        expectToReturn (text, [&] { makePanel(); });

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u) << "the file is reported as invalid";
        EXPECT_EQ (portField().getText(), "8001");
        panel.reset();
    }
}

TEST_F (HangingFilesTest, InstructionsWhereXmlAllowsThemAreSkipped)
{
    // Before the root, inside elements (one before text), and after the root: a usable table.
    const auto table =
        TestConfig::makeTable (juce::String ("<?editor keep?>\n") + goRow + "\n<?p?>")
            .replace ("<OSC_KEY_TRANSLATION>", "<?editor one?>\n<OSC_KEY_TRANSLATION><?p?>text") +
        "<?after?>";
    TestConfig::writeText (TestConfig::getTableFile(), table);
    AlertAnswerer answerer;

    expectToReturn ("instructions in a table", [&] { makePanel(); });

    EXPECT_TRUE (answerer.getSeenAlerts().empty());
    EXPECT_EQ (session->getTable().getNumRows(), 1);
    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), table) << "read, not rewritten";
    panel.reset();
}
