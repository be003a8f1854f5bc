/*
 * Checks how the panel's settings travel between the settings file and the running program: they
 * are read when a panel is made and written when it ends. A test prepares the file through
 * TestConfig, gives an AlertAnswerer its answers, makes the panel, and looks at the fields or at
 * the session behind them. It then ends the panel with panel.reset() or closePanel() and reads the
 * file back with storedValue, so a value checked before that step would still be the old one.
 * Making a panel again in the same test plays the part of the next start of the program.
 */
#include "panel/PortText.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/PanelFixture.h"

namespace
{
// Reads the value from the disk, not from the panel, so it shows what the next start will find.
// Failures come back as texts in angle brackets: a name that is not in the file gives "<missing>",
// which cannot be mistaken for a name stored with an empty value.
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

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class SettingsTest : public PanelFixture
{
};

TEST_F (SettingsTest, FirstStartUsesTheDefaultsAndWritesThemAtExit)
{
    // The defaults can be seen only without a file; one left over from another test would make the
    // checks below meaningless.
    ASSERT_FALSE (TestConfig::getSettingsFile().exists());

    makePanel();
    EXPECT_EQ (portField().getText(), "8001");
    EXPECT_EQ (titleField().getText(), "");

    // Destroying the panel is what writes the file, so the stored values can be read only after
    // this line.
    panel.reset();
    EXPECT_EQ (storedValue ("osc_in_port"), "8001");
    EXPECT_EQ (storedValue ("window_title"), "");
}

TEST_F (SettingsTest, FieldsAreSavedAtExitAndRestoredAtTheNextStart)
{
    struct Case
    {
        const char* portText;
        const char* titleText;
        const char* storedPort;
        const char* restoredPort;
    };

    // The port is stored as the number read from the start of the text, so "9124abc" becomes
    // "9124" and an empty field becomes "0". The title is stored as typed, with the spaces around
    // "  Keynote  " kept.
    const Case cases[] = {
        {"9123", "PowerPoint", "9123", "9123"},
        {"9124abc", "  Keynote  ", "9124", "9124"},
        {"", "", "0", "0"},
    };

    for (const auto& c : cases)
    {
        // From the second case on, this panel starts with what the case before stored; both fields
        // are set again, so nothing of it reaches the checks.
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

TEST_F (SettingsTest, AnUnreadableSettingsFileIsOfferedForReset)
{
    // The two contents fail at different points: the first is no XML at all, the second is
    // well-formed XML whose root tag is not PROPERTIES.
    for (const auto* content : {"this is not xml at all", R"(<?xml version="1.0"?><SETTINGS/>)"})
    {
        // A free port chosen for this pass, stored at the end to show that saving works again
        // after a reset.
        const int port = Network::findFreePort();
        TestConfig::writeText (TestConfig::getSettingsFile(), content);

        AlertAnswerer answerer;
        // The answer has to be given before makePanel(), because the alert comes up while the
        // panel starts.
        answerer.answerWith ("Reset File");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u) << content;
        const auto& alert = answerer.getSeenAlerts()[0];
        EXPECT_EQ (alert.title, "Error");
        EXPECT_EQ (alert.message, invalidSettingsMessage);
        EXPECT_EQ (alert.buttons, juce::StringArray ({"Reset File", "OK"}));
        EXPECT_TRUE (alert.isWarning);

        // The file must be gone already here, while the panel is still running; the file read at
        // the end of the pass is a new one written at exit.
        EXPECT_FALSE (TestConfig::getSettingsFile().exists()) << "reset deletes the file";
        EXPECT_EQ (portField().getText(), "8001");

        portField().setText (juce::String (port), juce::sendNotification);
        panel.reset();
        EXPECT_EQ (storedValue ("osc_in_port"), juce::String (port));
    }
}

TEST_F (SettingsTest, OkKeepsTheUnreadableFileUntilExit)
{
    TestConfig::writeText (TestConfig::getSettingsFile(), "garbage");

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    makePanel();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    // After "OK" the bad file stays untouched while the panel runs on the default values; the exit
    // below is what replaces it.
    EXPECT_EQ (TestConfig::getSettingsFile().loadFileAsString(), "garbage");
    EXPECT_EQ (portField().getText(), "8001");
    EXPECT_EQ (titleField().getText(), "");

    panel.reset();
    EXPECT_EQ (storedValue ("osc_in_port"), "8001");
}

TEST_F (SettingsTest, AMissingSettingsFileShowsNoAlert)
{
    AlertAnswerer answerer;
    makePanel();
    // Runs the message loop for a moment, so that an alert put off until after the start would
    // still be seen.
    MessageLoop::runFor (100);
    EXPECT_TRUE (answerer.getSeenAlerts().empty());
}

TEST_F (SettingsTest, ASettingsFileTheParserCannotTakeIsOfferedForResetAndKeptOnOk)
{
    // 5000 opening tags nested in each other and none closed: the root tag is the right one, but
    // the depth is more than the parser is expected to take.
    std::string deep;

    for (int i = 0; i < 5000; ++i)
        deep += "<PROPERTIES>";

    // The byte 0xFF in the first content can never occur in valid UTF-8. The contents are
    // therefore held as std::string and written as raw bytes, since passing them through a
    // juce::String could change them.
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

        // Compared as bytes for the same reason: loading the file as text might turn the 0xFF into
        // something else and hide a change.
        juce::MemoryBlock kept;
        TestConfig::getSettingsFile().loadFileAsData (kept);
        EXPECT_EQ (kept, juce::MemoryBlock (content.data(), content.size())) << "kept on disk until exit";

        panel.reset();
        EXPECT_EQ (storedValue ("osc_in_port"), "8001") << "replaced by a valid file at exit";
    }
}

TEST_F (SettingsTest, ResetFileKeepsTheUnreadableSettingsFileAsABackup)
{
    const auto folder = TestConfig::getDataFolder();

    // The second pass finds the backup of the first still in the folder, so its own must take the
    // next free name, with ".1" in it. The order of the two names matters.
    for (const auto* backupName : {"Mirvane.stgs.bak", "Mirvane.stgs.1.bak"})
    {
        // The content carries the name of the expected backup, so the two passes write different
        // texts and one backup cannot pass for the other.
        const juce::String content = "osc_in_port=9000 (" + juce::String (backupName) + ")";
        TestConfig::writeText (TestConfig::getSettingsFile(), content);

        AlertAnswerer answerer;
        answerer.answerWith ("Reset File");
        makePanel();

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].message, invalidSettingsMessage);
        EXPECT_EQ (answerer.getSeenAlerts()[0].buttons, juce::StringArray ({"Reset File", "OK"}));
        EXPECT_FALSE (TestConfig::getSettingsFile().exists());
        EXPECT_EQ (folder.getChildFile (backupName).loadFileAsString(), content) << backupName;

        panel.reset();
        EXPECT_EQ (storedValue ("osc_in_port"), "8001");
    }
}

TEST_F (SettingsTest, AnUnreadableSettingsFileLeftByOkIsKeptAsABackupAtExit)
{
    TestConfig::writeText (TestConfig::getSettingsFile(), "garbage");

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    makePanel();
    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_FALSE (TestConfig::getDataFolder().getChildFile ("Mirvane.stgs.bak").exists())
        << "not before exit";

    // Saving at exit has to move the bad file aside before it writes the new one, otherwise
    // "garbage" would be lost.
    panel.reset();
    EXPECT_EQ (storedValue ("osc_in_port"), "8001");
    EXPECT_EQ (TestConfig::getDataFolder().getChildFile ("Mirvane.stgs.bak").loadFileAsString(), "garbage");

    // A readable file is simply written over.
    makePanel();
    // The file is valid by now, so this exit must leave no second backup; one made at every exit
    // would appear as "Mirvane.stgs.1.bak".
    panel.reset();
    EXPECT_FALSE (TestConfig::getDataFolder().getChildFile ("Mirvane.stgs.1.bak").exists());
}

TEST_F (SettingsTest, NamesThisVersionDoesNotUseAreKeptInTheSettingsFile)
{
    // Two of the names have no field that this test touches. The "&" in the last value must also
    // survive being escaped and read back as XML.
    TestConfig::writeSettings (
        {{"window_x", "120"}, {"osc_in_port", "9125"}, {"allowed_senders", "127.0.0.1 & 127.0.0.2"}});

    makePanel();
    EXPECT_EQ (portField().getText(), "9125");
    // Changes one value, so that the file written at exit differs from the one read and the other
    // names must be carried over into it.
    portField().setText ("9126", juce::sendNotification);
    panel.reset();

    EXPECT_EQ (storedValue ("window_x"), "120");
    EXPECT_EQ (storedValue ("osc_in_port"), "9126");
    EXPECT_EQ (storedValue ("allowed_senders"), "127.0.0.1 & 127.0.0.2");
    EXPECT_EQ (storedValue ("window_title"), "");
}

TEST_F (SettingsTest, SettingsFilesOfEveryFormTheFrameworkWritesAreRead)
{
    struct Case
    {
        const char* what;
        juce::PropertiesFile::StorageFormat format;
    };

    const Case cases[] = {
        {"XML", juce::PropertiesFile::storeAsXML},
        {"binary", juce::PropertiesFile::storeAsBinary},
        {"compressed binary", juce::PropertiesFile::storeAsCompressedBinary},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A PropertiesFile loads the file it finds, so the one written by the case before is
        // removed first.
        TestConfig::getSettingsFile().deleteFile();
        TestConfig::getDataFolder().createDirectory();

        juce::PropertiesFile::Options options;
        options.storageFormat = c.format;
        // A negative delay turns off saving by timer, which leaves the writing to the save() call
        // below.
        options.millisecondsBeforeSaving = -1;

        {
            // The inner block ends this object before the panel starts, so the two never work on
            // the file at the same time.
            juce::PropertiesFile written (TestConfig::getSettingsFile(), options);
            written.setValue ("osc_in_port", "9127");
            written.setValue ("window_title", "Impress <b>");
            ASSERT_TRUE (written.save());
        }

        AlertAnswerer answerer;
        makePanel();
        EXPECT_TRUE (answerer.getSeenAlerts().empty());
        EXPECT_EQ (portField().getText(), "9127");
        EXPECT_EQ (titleField().getText(), "Impress <b>");
        panel.reset();
    }
}

TEST_F (SettingsTest, ARestartRestoresThePortThatWasInEffect)
{
    // Whatever the field held, the next start listens where this run listened, or nowhere
    // when this run did not listen.
    const auto port = juce::String (Network::findFreePort());

    // Texts around one free port: leading zeros, signs, spaces, letters, and numbers such as "0"
    // and "70000". The list does not say which of them are ports; the expected result comes from
    // PortText::parse, so the test checks that the panel and the parser agree.
    for (const auto& text : {"000" + port, "0000000000" + port, " +" + port + " ", port + "abc", port + " 1",
                             juce::String(), juce::String ("0"), juce::String ("000"), juce::String ("70000"),
                             "-" + port, "abc" + port, "++" + port, "+ " + port})
    {
        SCOPED_TRACE ("\"" + text + "\"");
        makePanel();
        portField().setText (text, juce::sendNotification);
        const auto inEffect = PortText::parse (text);
        ASSERT_EQ (panel->getListening().isOpen(), inEffect.has_value());
        panel.reset();

        makePanel();
        // Compares the parsed ports and not the texts, because the restored field may be spelled
        // differently: a port typed with leading zeros need not come back with them.
        EXPECT_EQ (PortText::parse (portField().getText()), inEffect);
        EXPECT_EQ (panel->getListening().isOpen(), inEffect.has_value());
        panel.reset();
    }
}

TEST_F (SettingsTest, TheHoldLimitIsReadFromTheSettingsFileAndPutIntoEffect)
{
    // Each pair holds the stored text and the limit it leads to. No value, "0" and "soon" all give
    // the default of 30, while "12" and "3600" are taken as they are.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 30}, {"12", 12}, {"0", 30}, {"soon", 30}, {"3600", 3600}};

    for (const auto& [stored, inEffect] : cases)
    {
        SCOPED_TRACE (stored != nullptr ? stored : "missing");

        // The port is "0" in both branches, so the cases differ only in the hold limit.
        if (stored != nullptr)
            TestConfig::writeSettings ({{"osc_in_port", "0"}, {"hold_limit_s", stored}});
        else
            TestConfig::writeSettings ({{"osc_in_port", "0"}});

        makePanel();
        EXPECT_EQ (session->getDispatcher().getKeyPlayer().getHoldLimit(), inEffect);
        closePanel();
        // The limit in effect is written back, not the text that was read: after "soon" the file
        // holds "30".
        EXPECT_EQ (storedValue ("hold_limit_s"), juce::String (inEffect));
    }
}

TEST_F (SettingsTest, ANewPortReleasesTheKeysHeldDown)
{
    // One row that holds the key 't' for as long as "/talk" is pressed, which gives the test a key
    // that stays down.
    TestConfig::writeText (
        TestConfig::getTableFile(),
        TestConfig::makeTable ({TableFixture::Row ("/talk", 't').withAction (TableFormat::Action::hold)}));
    const int port = Network::findFreePort();
    writeSettings (juce::String (port), "");
    makePanel();
    ASSERT_TRUE (session->getInput().isOpen());

    // An OSC message with the integer 1 as its argument presses the key. No message with a release
    // follows, so only the program itself can let it go.
    const auto press = OscWire::message ("/talk", ",i", OscWire::int32 (1));
    session->getDispatcher().handleDatagram (press.data(), press.size(), {0x7f000001, 9000});
    ASSERT_EQ (session->getDispatcher().getKeyPlayer().getNumHeld(), 1u);

    portField().setText (juce::String (Network::findFreePort()), juce::sendNotification);
    // The release may come only once the message loop runs, so the test waits for it and does not
    // check at once.
    ASSERT_TRUE (
        MessageLoop::runUntil ([this] { return session->getDispatcher().getKeyPlayer().getNumHeld() == 0; }));
    // The player's count alone would also fall to 0 if it just forgot the key; this shows that the
    // key-up reached the platform.
    EXPECT_TRUE (platform->keysLeftDown().empty());

    // Pressed again on the new port and left down, so that closing the panel is what must release
    // it.
    session->getDispatcher().handleDatagram (press.data(), press.size(), {0x7f000001, 9000});
    closePanel();
    EXPECT_TRUE (platform->keysLeftDown().empty()) << "the end of the program releases what is held";
}

TEST_F (SettingsTest, TheAdvertisementIsOnUnlessTheSettingsFileTurnsItOff)
{
    // Files written before the option existed have no value: they advertise.
    const std::pair<const char*, bool> cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"off", true}};
    // The cases share one port, so closePanel() has to free it before the next case can listen;
    // the assertion on isOpen() below would show it if not.
    const int port = Network::findFreePort();

    for (const auto& [stored, advertised] : cases)
    {
        SCOPED_TRACE (stored != nullptr ? stored : "missing");

        if (stored != nullptr)
            TestConfig::writeSettings ({{"osc_in_port", std::to_string (port)}, {"zeroconf", stored}});
        else
            TestConfig::writeSettings ({{"osc_in_port", std::to_string (port)}});

        makePanel();
        ASSERT_TRUE (panel->getListening().isOpen());
        EXPECT_EQ (panel->getListening().getOptions().advertise, advertised);
        EXPECT_EQ (advertiser->current(),
                   advertised ? std::optional<ZeroconfAdvertiser::Service> ({port, false}) : std::nullopt);
        closePanel();
        // The choice in effect is written back as "1" or "0". Only "0" turns the advertisement
        // off, so "off" counts as on and is replaced by "1".
        EXPECT_EQ (storedValue ("zeroconf"), advertised ? "1" : "0");
    }
}
