#pragma once

#include "engine/Session.h"
#include "panel/Learning.h"
#include "panel/Listening.h"
#include "panel/MonitorControl.h"
#include "panel/PanelCommands.h"
#include "panel/Settings.h"
#include "panel/StatusSquare.h"
#include "panel/TableActions.h"
#include "table/OscKeyTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The content of the main window: the table editor, the column of controls and the strip
    below the table, laid out; the commands and their shortcuts; the status square. What the
    controls do lives in the objects it holds: Listening (the port), TableActions (Apply,
    Import, Export), Learning (Learn), the monitor window. It reads and writes the engine it
    is handed, which it neither builds nor owns. */
class MainComponent final : public juce::Component, private juce::Timer
{
public:
    /** Shows the start-up alerts for a table or settings file that cannot be read, then puts
        the settings into effect (which opens the port and advertises it). */
    MainComponent (Session& sessionToUse, Settings& settingsToUse, ZeroconfAdvertiser& advertiser,
                   std::unique_ptr<TableFileChooser> fileChooser = createSystemFileChooser());
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** "Hide in Tray" was clicked. */
    std::function<void()> onHideRequested;

    //==============================================================================
    void showLocalAddresses();
    /** Opens the "Options" window: where the port listens and who may send. */
    void showOptions();
    /** Opens the monitor window (creating it the first time) and brings it to the front. */
    void showMonitor() { monitor->open(); }
    MonitorWindow* getMonitorWindow() { return monitor->getWindow(); }

    OscKeyTable& getTable() { return *oscKeyTable; }
    TableActions& getTableActions() { return *tableActions; }
    Listening& getListening() { return listening; }
    Learning& getLearning() { return *learning; }

    /** The notice about how keys leave the program; empty when there is none. */
    juce::String getKeyRouteNotice() const { return keyRouteNoticeLabel.getText(); }

    /** The status square beside the port field, and what its tooltip says. */
    juce::Rectangle<int> getStatusSquareBounds() const;
    juce::String getStatusTooltip() { return statusSquare.getTooltip(); }

    /** How often the activity light and Learn look at the dispatcher, and, less often, the
        panel at the key route (which changes when the desktop approves a route later), at
        what keys sent now would meet and at what the network is told about the port. */
    static constexpr int pollsPerSecond = 20;
    static constexpr int routeChecksPerSecond = 4;

    //==============================================================================
    juce::ApplicationCommandManager& getCommandManager() { return commands->getCommandManager(); }
    void parentHierarchyChanged() override { commands->ownerHierarchyChanged(); }

private:
    void setUpStrip();
    void setUpCommands();
    void applySettings();
    void storeSettings();
    void listeningChanged();
    void learnStatusChanged();
    void showKeyRoute (const Platform::KeyRoute& route);
    void checkKeyRoute();
    void timerCallback() override;
    bool deleteKeyIsForTheTable() const;

    Session& session;
    Settings& settings;
    std::unique_ptr<OscKeyTable> oscKeyTable;
    std::unique_ptr<TableActions> tableActions;
    std::unique_ptr<Learning> learning;
    Listening listening;

    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<PanelCommands> commands;

    juce::TextButton addButton, deleteButton, copyButton, myIpsButton, applyButton, exportButton,
        importButton, hideButton, optionsButton, monitorButton;
    juce::Label oscPortLabel, oscPortField, windowTitleLabel, windowTitleField, versionLabel,
        learnStatusLabel, keyRouteNoticeLabel;

    std::unique_ptr<MonitorControl> monitor;

    StatusSquare statusSquare;
    Platform::KeyRoute shownKeyRoute; // what the strip, the tooltips and the monitor say
    int ticks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
