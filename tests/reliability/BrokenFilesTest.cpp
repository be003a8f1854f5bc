// Table and settings files broken in every way a crash, a disk, another tool or a hostile
// download can leave them. Each must raise its alert (or, where the file is simply not
// there, none), the program must keep running, and nothing that should be kept is lost:
// after "OK" the broken table file stays byte for byte as it was, and a broken settings
// file never touches the table, nor a broken table the settings.

#include "support/AlertAnswerer.h"
#include "support/PanelFixture.h"

namespace
{
const char* const tableAlert = "OSC/Key translation file invalid! Try to reset file.";
const char* const settingsAlert = "Invalid settings file. Try to import or reset the file.";

const juce::String goRow (TableFixture::rowText ({"/go", 'x'}));

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

juce::MemoryBlock textBytes (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock randomBytes (int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block ((size_t) size);

    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);

    return block;
}

/** Elements nested this deep around the valid sections: the parser must not run out of stack. */
juce::String deeplyNested (const juce::String& inner, int depth)
{
    return juce::String::repeatedString ("<a>", depth) + inner + juce::String::repeatedString ("</a>", depth);
}

juce::MemoryBlock utf16 (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) 0xFEFF);

    for (auto c : text)
        out.writeShort ((short) c);

    return out.getMemoryBlock();
}

struct BrokenFile
{
    const char* what;
    juce::MemoryBlock content;
};

std::vector<BrokenFile> brokenTables()
{
    const auto valid = TestConfig::makeTable (goRow);

    return {
        {"an empty file", {}},
        {"text that is not XML", textBytes ("Mirvane table, please type x on /go")},
        {"a table cut off half way", textBytes (valid.substring (0, valid.length() / 2))},
        {"random bytes", randomBytes (4096, 1)},
        {"zero bytes", juce::MemoryBlock (4096, true)},
        {"the sections without HEADER",
         textBytes ("<R><OSC_TO_KEY><DATA>" + juce::String (goRow) + "</DATA></OSC_TO_KEY></R>")},
        {"the sections without DATA", textBytes ("<R><OSC_TO_KEY><HEADER/></OSC_TO_KEY></R>")},
        {"a settings file in place of the table",
         textBytes (R"(<?xml version="1.0"?><PROPERTIES><VALUE name="osc_in_port" val="1"/></PROPERTIES>)")},
        {"a table in UTF-16 with a byte order mark, cut short",
         [&]
         {
             auto block = utf16 (valid);
             block.setSize (block.getSize() / 2);
             return block;
         }()},
        {"elements nested 100000 deep", textBytes (deeplyNested ("", 100000))},
        {"an unclosed element nested 100000 deep", textBytes (juce::String::repeatedString ("<a>", 100000))},
        {"an attribute of 4 MB without its closing quote",
         textBytes ("<R><OSC_TO_KEY><HEADER/><DATA><ITEM description=\"" +
                    juce::String::repeatedString ("x", 4 << 20))},
    };
}

std::vector<BrokenFile> brokenSettings()
{
    return {
        {"text that is not XML", textBytes ("osc_in_port=9000")},
        {"XML with another root", textBytes (R"(<?xml version="1.0"?><SETTINGS/>)")},
        {"settings cut off half way",
         textBytes (R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES><VALUE name="osc_in_port" va)")},
        {"random bytes", randomBytes (4096, 2)},
        {"zero bytes", juce::MemoryBlock (512, true)},
        {"elements nested 100000 deep", textBytes (deeplyNested ("", 100000))},
        {"an unclosed element nested 100000 deep", textBytes (juce::String::repeatedString ("<a>", 100000))},
        {"values nested 100000 deep",
         textBytes ("<PROPERTIES>" + deeplyNested ("", 100000) + "</PROPERTIES>")},
    };
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& content)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    file.create(); // replaceWithData() would delete the file for empty content

    if (content.getSize() > 0)
        file.replaceWithData (content.getData(), content.getSize());
}
} // namespace

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class BrokenFilesTest : public PanelFixture
{
};

TEST_F (BrokenFilesTest, ABrokenTableRaisesItsAlertAndOkKeepsTheFileAsItWas)
{
    for (const auto& broken : brokenTables())
    {
        SCOPED_TRACE (broken.what);
        TestConfig::getDataFolder().deleteRecursively();
        writeBytes (TestConfig::getTableFile(), broken.content);
        writeSettings ("9123", "Title");

        AlertAnswerer answerer;
        answerer.answerWith ("OK");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].message, tableAlert);
        EXPECT_EQ (session->getTable().getNumRows(), 0);

        // Apply with nothing to apply, then exit: the broken file is still all there.
        answerer.answerWith ("OK");
        panel->getTableActions().apply();
        panel.reset();

        const auto after = bytesOf (TestConfig::getTableFile());

        if (after != broken.content)
        {
            // A tree that parsed (without its sections) may be written back in the program's
            // layout; it must still hold everything it held.
            const auto before = juce::XmlDocument::parse (broken.content.toString());
            const auto written = juce::XmlDocument::parse (after.toString());
            ASSERT_NE (before, nullptr) << "a file that did not parse was overwritten";
            ASSERT_NE (written, nullptr);
            EXPECT_TRUE (before->isEquivalentTo (written.get(), false));
        }

        // The settings of this run were written as usual.
        makePanel();
        EXPECT_EQ (portField().getText(), "9123");
        EXPECT_EQ (titleField().getText(), "Title");
        panel.reset();
    }
}

TEST_F (BrokenFilesTest, ResetFileReplacesABrokenTableWithTheDefault)
{
    for (const auto& broken : brokenTables())
    {
        SCOPED_TRACE (broken.what);
        TestConfig::getDataFolder().deleteRecursively();
        writeBytes (TestConfig::getTableFile(), broken.content);

        AlertAnswerer answerer;
        answerer.answerWith ("Reset File");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_TRUE (TableDocument::isValidTableFile (TestConfig::getTableFile()));
        EXPECT_EQ (session->getTable().getNumRows(), 1);
        panel.reset();
    }
}

TEST_F (BrokenFilesTest, ABrokenSettingsFileRaisesItsAlertAndLeavesTheTableAlone)
{
    for (const auto& broken : brokenSettings())
    {
        for (const char* answer : {"OK", "Reset File"})
        {
            SCOPED_TRACE (juce::String (broken.what) + ", " + answer);
            TestConfig::getDataFolder().deleteRecursively();
            TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
            writeBytes (TestConfig::getSettingsFile(), broken.content);
            const auto tableBefore = bytesOf (TestConfig::getTableFile());

            AlertAnswerer answerer;
            answerer.answerWith (answer);
            makePanel();

            ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
            EXPECT_EQ (answerer.getSeenAlerts()[0].message, settingsAlert);
            EXPECT_EQ (portField().getText(), "8001");
            EXPECT_EQ (session->getTable().getNumRows(), 1);

            portField().setText ("9124", juce::sendNotification);
            panel.reset();

            EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore);

            // At exit a readable file replaced the broken one: the next start has no alert.
            AlertAnswerer next;
            makePanel();
            EXPECT_TRUE (next.getSeenAlerts().empty());
            EXPECT_EQ (portField().getText(), "9124");
            panel.reset();
        }
    }
}

TEST_F (BrokenFilesTest, FoldersNamedLikeTheFilesAreLeftAlone)
{
    // A folder where the table file belongs: no table and no alert. One where the settings
    // file belongs: the settings alert, which comes back after "Reset File" as long as the
    // folder cannot be deleted. Whatever the folders hold is kept.
    TestConfig::getTableFile().createDirectory();
    TestConfig::getSettingsFile().createDirectory();
    TestConfig::writeText (TestConfig::getTableFile().getChildFile ("keep.txt"), "mine");
    TestConfig::writeText (TestConfig::getSettingsFile().getChildFile ("keep.txt"), "mine too");

    AlertAnswerer answerer;
    answerer.answerWith ("Reset File");
    answerer.answerWith ("OK");
    makePanel();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 2u);
    EXPECT_EQ (answerer.getSeenAlerts()[0].message, settingsAlert);
    EXPECT_EQ (answerer.getSeenAlerts()[1].message, settingsAlert);
    EXPECT_EQ (session->getTable().getNumRows(), 0);
    EXPECT_EQ (portField().getText(), "8001");

    panel->getTableActions().apply();
    panel.reset();

    EXPECT_EQ (TestConfig::getTableFile().getChildFile ("keep.txt").loadFileAsString(), "mine");
    EXPECT_EQ (TestConfig::getSettingsFile().getChildFile ("keep.txt").loadFileAsString(), "mine too");
}
