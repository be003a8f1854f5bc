#include "support/Network.h"
#include "support/PanelFixture.h"

namespace
{
juce::String storedValue (const juce::String& key)
{
    auto xml = juce::XmlDocument::parse (TestConfig::getSettingsFile());

    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return "<no settings file>";

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == key)
            return value->getStringAttribute ("val");

    return "<missing>";
}

const char* const invalidSettingsMessage = "Invalid settings file. Try to import or reset the file.";
} // namespace

TEST_F (PanelFixture, FirstStartUsesTheDefaultsAndWritesThemAtExit)
{
    ASSERT_FALSE (TestConfig::getSettingsFile().exists());

    makePanel();
    EXPECT_EQ (portField().getText(), "8001");
    EXPECT_EQ (titleField().getText(), "");

    panel.reset();
    EXPECT_EQ (storedValue ("osc_in_port"), "8001");
    EXPECT_EQ (storedValue ("window_title"), "");
}

TEST_F (PanelFixture, FieldsAreSavedAtExitAndRestoredAtTheNextStart)
{
    struct Case
    {
        const char* portText;
        const char* titleText;
        const char* storedPort;
        const char* restoredPort;
    };

    const Case cases[] = {
        {"9123", "PowerPoint", "9123", "9123"},
        {"9124abc", "  Keynote  ", "9124", "9124"},
        {"", "", "0", "0"},
    };

    for (const auto& c : cases)
    {
        makePanel();
        portField().setText (c.portText, juce::sendNotification);
        titleField().setText (c.titleText, juce::sendNotification);
        panel.reset();

        EXPECT_EQ (storedValue ("osc_in_port"), c.storedPort) << c.portText;
        EXPECT_EQ (storedValue ("window_title"), c.titleText) << c.titleText;

        makePanel();
        EXPECT_EQ (portField().getText(), c.restoredPort);
        EXPECT_EQ (titleField().getText(), c.titleText);
        panel.reset();
    }
}

TEST_F (PanelFixture, AnUnreadableSettingsFileIsOfferedForReset)
{
    for (const auto* content : {"this is not xml at all", R"(<?xml version="1.0"?><SETTINGS/>)"})
    {
        const int port = Network::findFreePort();
        TestConfig::writeText (TestConfig::getSettingsFile(), content);

        AlertAnswerer answerer;
        answerer.answerWith ("Reset File");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u) << content;
        const auto& alert = answerer.getSeenAlerts()[0];
        EXPECT_EQ (alert.title, "Error");
        EXPECT_EQ (alert.message, invalidSettingsMessage);
        EXPECT_EQ (alert.buttons, juce::StringArray ({"Reset File", "OK"}));
        EXPECT_TRUE (alert.isWarning);

        EXPECT_FALSE (TestConfig::getSettingsFile().exists()) << "reset deletes the file";
        EXPECT_EQ (portField().getText(), "8001");

        portField().setText (juce::String (port), juce::sendNotification);
        panel.reset();
        EXPECT_EQ (storedValue ("osc_in_port"), juce::String (port));
    }
}

TEST_F (PanelFixture, OkKeepsTheUnreadableFileUntilExit)
{
    TestConfig::writeText (TestConfig::getSettingsFile(), "garbage");

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    makePanel();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_EQ (TestConfig::getSettingsFile().loadFileAsString(), "garbage");
    EXPECT_EQ (portField().getText(), "8001");
    EXPECT_EQ (titleField().getText(), "");

    panel.reset();
    EXPECT_EQ (storedValue ("osc_in_port"), "8001");
}

TEST_F (PanelFixture, AMissingSettingsFileShowsNoAlert)
{
    AlertAnswerer answerer;
    makePanel();
    MessageLoop::runFor (100);
    EXPECT_TRUE (answerer.getSeenAlerts().empty());
}

TEST_F (PanelFixture, ASettingsFileTheParserCannotTakeIsOfferedForResetAndKeptOnOk)
{
    std::string deep;

    for (int i = 0; i < 5000; ++i)
        deep += "<PROPERTIES>";

    for (const auto& content :
         {std::string ("<PROPERTIES><VALUE name=\"osc_in_port\" val=\"9\xFF\"/></PROPERTIES>"), deep})
    {
        TestConfig::getSettingsFile().getParentDirectory().createDirectory();
        TestConfig::getSettingsFile().replaceWithData (content.data(), content.size());

        AlertAnswerer answerer;
        answerer.answerWith ("OK");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].message, invalidSettingsMessage);
        EXPECT_EQ (portField().getText(), "8001");

        juce::MemoryBlock kept;
        TestConfig::getSettingsFile().loadFileAsData (kept);
        EXPECT_EQ (kept, juce::MemoryBlock (content.data(), content.size())) << "kept on disk until exit";

        panel.reset();
        EXPECT_EQ (storedValue ("osc_in_port"), "8001") << "replaced by a valid file at exit";
    }
}
