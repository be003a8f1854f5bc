#pragma once

#include "engine/OscInput.h"
#include "engine/OscKeyTranslator.h"
#include "engine/platform/Platform.h"
#include "table/OscKeyTable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

/** The content of the main window: the table editor, the column of controls, the OSC
    receiver and the engine it drives. */
class MainComponent final : public juce::Component, public juce::ChangeBroadcaster
{
public:
    explicit MainComponent (std::unique_ptr<Platform> platformToUse = createPlatform());
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** Matches one received message and sends its key presses. */
    void oscMessageReceived (const juce::OSCMessage& message);

    void sendKeyPress (const juce::KeyPress& keyPress);
    bool foregroundTitleContains (const juce::String& filterText);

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

    //==============================================================================
    bool isReceiverConnected() const { return isConnected; }
    OscKeyTable& getTable() { return *oscKeyTable; }
    OscKeyTranslator& getTranslator() { return translator; }

    /** The status square beside the port field. */
    juce::Rectangle<int> getStatusSquareBounds() const;

private:
    void setUpButton (juce::TextButton& button, const juce::String& id, const juce::String& caption,
                      const juce::String& tooltip, std::function<void()> action);
    void setUpField (juce::Label& caption, const juce::String& captionText, juce::Label& field,
                     const juce::String& id, const juce::String& tooltip);
    void reconnect();

    /** What the settings file held at start, names this version does not use included:
        saveSettings writes them back. */
    juce::StringPairArray settingsValues{false};
    std::unique_ptr<OscKeyTable> oscKeyTable;
    OscInput oscInput;
    bool isConnected = false;
    std::unique_ptr<Platform> platform;
    OscKeyTranslator translator;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    juce::TextButton addButton, deleteButton, copyButton, myIpsButton, applyButton, exportButton,
        importButton, hideButton;
    juce::Label oscPortLabel, oscPortField, windowTitleLabel, windowTitleField, versionLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
