// A kill -9 in the middle of Apply: the table file must be the old table or the new one,
// complete, never a torn mix. The program under test is this test binary started with
// --apply-loop (see ApplyLoop.h), killed at a random moment of a random Apply.

#include "ApplyLoop.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

namespace
{
/** How many kills; MIRVANE_KILL_ROUNDS asks for more (scripts/fuzz does). */
int numberOfRounds()
{
    const auto requested =
        juce::SystemStats::getEnvironmentVariable ("MIRVANE_KILL_ROUNDS", {}).getIntValue();
    return requested > 0 ? requested : 20;
}

/** Reads the child's output up to the line "applied N" with N at least `wanted`; returns the
    last N seen, or -1 when the output ended first with no such line. */
int readUntilApplied (juce::ChildProcess& child, juce::String& pending, int wanted)
{
    int last = 0;

    for (;;)
    {
        while (pending.containsChar ('\n'))
        {
            const auto line = pending.upToFirstOccurrenceOf ("\n", false, false);
            pending = pending.fromFirstOccurrenceOf ("\n", false, false);

            if (line.startsWith ("applied "))
                last = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }

        if (last >= wanted)
            return last;

        char buffer[256];
        const int n = child.readProcessOutput (buffer, sizeof (buffer));

        if (n <= 0)
            return last > 0 ? last : -1;

        pending += juce::String (buffer, (size_t) n);
    }
}

int countTemporaryFiles()
{
    return TestConfig::getDataFolder().getNumberOfChildFiles (juce::File::findFiles, "*temp*");
}
} // namespace

TEST (KillDuringApplyTest, TheTableFileIsAlwaysTheOldOrTheNewTable)
{
    const auto tableFile = TestConfig::getTableFile();
    TestConfig::writeText (tableFile, ApplyLoop::makeTable (0));
    ASSERT_EQ (ApplyLoop::generationOf (tableFile), 0);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::mt19937 random (20240601);
    const int rounds = numberOfRounds();
    int killedMidWrite = 0;

    for (int round = 0; round < rounds; ++round)
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray{self, ApplyLoop::argument}));

        // Wait for a random number of Applies, then kill at a random moment of the next one.
        juce::String pending;
        int last = readUntilApplied (child, pending, std::uniform_int_distribution<int> (1, 3) (random));
        ASSERT_GT (last, 0) << "the apply loop ended by itself in round " << round;
        std::this_thread::sleep_for (
            std::chrono::microseconds (std::uniform_int_distribution<int> (0, 60000) (random)));
        ASSERT_TRUE (child.kill());
        child.waitForProcessToFinish (10000);

        // What it reported before it died: the last Apply that returned.
        const auto rest = readUntilApplied (child, pending, std::numeric_limits<int>::max());
        last = std::max (last, rest);

        // Whatever Apply was interrupted, the file holds one whole generation: the last one
        // reported, or the one being written when the kill came.
        const int after = ApplyLoop::generationOf (tableFile);
        EXPECT_TRUE (after == last || after == last + 1)
            << "round " << round << ": the table file holds generation " << after << " after generation "
            << last << " was applied (-1: torn or unreadable)";

        killedMidWrite += after == last ? 1 : 0;

        if (after < 0)
            break;

        // The next round starts again from generation 0.
        TestConfig::writeText (tableFile, ApplyLoop::makeTable (0));
    }

    std::printf ("%d kills, %d of them before the Apply under way had replaced the file; %d temporary files "
                 "left beside the table\n",
                 rounds, killedMidWrite, countTemporaryFiles());
}
