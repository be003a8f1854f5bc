#pragma once

#include "engine/Dispatcher.h"
#include "engine/OscInput.h"
#include "engine/OscKeyTranslator.h"
#include "engine/platform/Platform.h"
#include "engine/SenderFilter.h"
#include "panel/MonitorWindow.h"
#include "panel/OptionsDialog.h"
#include "table/OscKeyTable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The content of the main window: the table editor, the column of controls, and the
    engine they set up (the applied table, the dispatcher and the OSC input, whose thread
    turns datagrams into keys without waiting on this one). */
class MainComponent final : public juce::Component,
                            public juce::ChangeBroadcaster,
                            public juce::ApplicationCommandTarget,
                            private juce::Timer
{
public:
    /** When the panel is part of a window still being built, pass handleInputAtOnce false and
        call startHandlingInput once everything is up: what arrives before is dropped. */
    explicit MainComponent (std::unique_ptr<Platform> platformToUse = createPlatform(),
                            bool handleInputAtOnce = true);

    /** From now on received datagrams turn into keys. */
    void startHandlingInput() { dispatcher.setReady (true); }
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    void loadSettings();
    void saveSettings();

    /** Writes the edited table to the table file and reloads the applied copy from it. */
    void applyTable();

    void importTable();
    void exportTable();

    /** What Import does once a file has been chosen. */
    void importTableFrom (const juce::File& chosenFile);

    /** What Export does once a file has been chosen (the table file is already written). */
    void exportTableTo (const juce::File& chosenFile);

    void showLocalAddresses();

    /** Opens the "Options" window: where the port listens and who may send. */
    void showOptions();

    /** Puts new options into effect at once: a new listen address rebinds the port, a new
        list of allowed senders filters the next datagram. */
    void applyOptions (const OptionsDialog::Values& values);
    const OptionsDialog::Values& getOptions() const { return options; }
    /** Opens the monitor window (creating it the first time) and brings it to the front. */
    void showMonitor();
    MonitorWindow* getMonitorWindow() { return monitorWindow.get(); }

    /** Learn: with one row selected, the next message received fills that row of the edited
        copy. Asking again while learning cancels. */
    void toggleLearning();
    void cancelLearning();
    bool isLearning() const { return learningRow >= 0; }
    juce::String getLearnStatus() const { return learnStatusLabel.getText(); }
    /** The notice about how keys leave the program; empty when there is none. */
    juce::String getKeyRouteNotice() const { return keyRouteNoticeLabel.getText(); }

    /** Appends a row filled from the message, as Learn fills one. */
    void addRowFrom (const OscMessage& message);

    //==============================================================================
    enum CommandIds
    {
        addRowCommand = 0x4d01,
        deleteRowsCommand,
        copyRowsCommand,
        applyCommand,
        exportCommand,
        importCommand,
        monitorCommand,
        learnCommand,
        cancelLearningCommand
    };

    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void parentHierarchyChanged() override;

    //==============================================================================
    bool isReceiverConnected() const { return isConnected; }
    OscKeyTable& getTable() { return *oscKeyTable; }
    OscKeyTranslator& getTranslator() { return translator; }
    Dispatcher& getDispatcher() { return dispatcher; }

    /** The status square beside the port field, and what its tooltip says. */
    juce::Rectangle<int> getStatusSquareBounds() const;
    juce::String getStatusTooltip() { return statusTip.getTooltip(); }
    /** Its colour now: red when not listening, green when idle, a short flash of lighter
        green for a datagram and amber for a malformed one. */
    juce::Colour getStatusColour() const;

    /** How often the activity light and Learn look at the dispatcher. */
    static constexpr int pollsPerSecond = 20;
    static constexpr int flashMilliseconds = 150;

private:
    void setUpButton (juce::TextButton& button, const juce::String& id, const juce::String& caption,
                      const juce::String& tooltip, std::function<void()> action);
    void setUpField (juce::Label& caption, const juce::String& captionText, juce::Label& field,
                     const juce::String& id, const juce::String& tooltip);
    void reconnect();
    void updateStatusTooltip();
    void timerCallback() override;
    void pollActivity();
    void pollLearning();
    void setLearnStatus (const juce::String& text);
    void fillRow (int rowNumber, const OscMessage& message);
    bool deleteKeyIsForTheTable() const;

    /** The monitor window's place, as the settings keep it. */
    juce::String getMonitorBoundsSetting() const;
    void setMonitorBoundsSetting (const juce::String& text);

    /** What the settings file held at start, names this version does not use included:
        saveSettings writes them back. */
    juce::StringPairArray settingsValues{false};
    std::unique_ptr<OscKeyTable> oscKeyTable;
    bool isConnected = false;
    OptionsDialog::Values options;
    juce::String listenAddressProblem; // why the listen address cannot be used, as of the last bind
    std::unique_ptr<Platform> platform;
    const Platform::KeyRoute keyRoute; // chosen at start, never changes
    OscKeyTranslator translator;
    Dispatcher dispatcher{*platform, translator};
    OscInput oscInput{[this] (const void* data, size_t size, const SenderAddress& sender)
                      { dispatcher.handleDatagram (data, size, sender); }};
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::ApplicationCommandManager commandManager;

    juce::TextButton addButton, deleteButton, copyButton, myIpsButton, applyButton, exportButton,
        importButton, hideButton, optionsButton, monitorButton;
    juce::Label oscPortLabel, oscPortField, windowTitleLabel, windowTitleField, versionLabel,
        learnStatusLabel, keyRouteNoticeLabel;

    std::unique_ptr<MonitorWindow> monitorWindow;
    juce::String monitorBounds; // from the settings, until the window exists
    juce::Component::SafePointer<juce::Component> keyListenerHost;

    int learningRow = -1;

    enum class Activity
    {
        idle,
        message,
        malformed
    };

    Activity activity = Activity::idle;
    juce::uint32 flashEnd = 0;
    juce::uint64 lastReceived = 0, lastMalformed = 0;

    /** Carries the status square's tooltip; the square itself is painted by the panel. */
    struct StatusTip final : public juce::Component, public juce::SettableTooltipClient
    {
    };
    StatusTip statusTip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
