#include "panel/MainComponent.h"

#include "panel/ListenStatus.h"
#include "panel/LocalAddresses.h"
#include "panel/PortText.h"
#include "panel/SettingsFormat.h"
#include "panel/SettingsLoading.h"
#include "panel/TableLoading.h"

namespace
{
constexpr int controlColumnWidth = 110;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 30;

constexpr juce::uint32 fieldOutlineColour = 0xFFFFFAF0;

const char* const windowTitleTooltip =
    "Keypress only will be executed it the window that is currently focussed (in the foreground) contains "
    "this "
    "in its title.\n\t\t\t\t\t\t\t\tE.g. enter \"PowerPoint\" if you only want to send keypresses if "
    "Microsoft "
    "Powerpoint is currently active.\n\t\t\t\t\t\t\t\tKeep field empty to disable this functionality.";

bool textEditorHasFocus()
{
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}

/** A command as the menu-less panel knows it: its names and its default key. */
struct CommandInfo
{
    juce::CommandID id;
    const char* name;
    const char* description;
    const char* category;
    int key;
    bool withCommandModifier;
};

const CommandInfo commandInfos[] = {
    {MainComponent::addRowCommand, "Add", "Add a new row", "Table", 'n', true},
    {MainComponent::deleteRowsCommand, "Delete", "Remove the selected rows", "Table",
     juce::KeyPress::deleteKey, false},
    {MainComponent::copyRowsCommand, "Copy", "Duplicate the selected rows", "Table", 'd', true},
    {MainComponent::applyCommand, "Apply", "Apply the changes made to the table", "Table", 's', true},
    {MainComponent::exportCommand, "Export", "Save the table to a file", "Table", 'e', true},
    {MainComponent::importCommand, "Import", "Load the table from a file", "Table", 'i', true},
    {MainComponent::monitorCommand, "Monitor", "Show the monitor window", "View", 'm', true},
    {MainComponent::learnCommand, "Learn", "Fill the selected row from the next message", "Table", 'l', true},
    {MainComponent::cancelLearningCommand, "Cancel Learn", "Stop waiting for a message to learn", "Table",
     juce::KeyPress::escapeKey, false},
};
} // namespace

//==============================================================================
MainComponent::MainComponent (Session& sessionToUse, Settings& settingsToUse,
                              std::unique_ptr<TableFileChooser> fileChooser)
    : session (sessionToUse)
    , settings (settingsToUse)
{
    // An applied table that cannot be read is reported (and can be reset) before the editor
    // reads the same file.
    TableLoading::offerReset (session.getTable());

    oscKeyTable = std::make_unique<OscKeyTable>();
    addAndMakeVisible (*oscKeyTable);
    tableActions = std::make_unique<TableActions> (*oscKeyTable, session.getTable(), std::move (fileChooser));
    learning = std::make_unique<Learning> (session.getDispatcher(), *oscKeyTable);
    learning->onStatusChanged = [this] { learnStatusChanged(); };
    listening.onChange = [this] { listeningChanged(); };

    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 1300);

    setSize (1100, 500);

    setUpButton (addButton, "addButton", "Add", "Add a new row to the Mirvane translation table (Ctrl+N)",
                 [this] { oscKeyTable->addRow(); });
    setUpButton (deleteButton, "deleteButton", "Delete",
                 "Remove the selected row from the Mirvane translation table (Delete)",
                 [this] { oscKeyTable->deleteSelectedRows(); });
    setUpButton (copyButton, "copyButton", "Copy",
                 "Duplicate the selected row in the Mirvane translation table (Ctrl+D)",
                 [this] { oscKeyTable->duplicateSelectedRows(); });
    setUpButton (myIpsButton, "myIpsButton", "My IPs", "Show the IP adress(es) that are assigned to this PC",
                 [this] { showLocalAddresses(); });
    setUpButton (hideButton, "hideButton", "Hide in Tray",
                 "Hide Window. To show it again click icon in system tray!",
                 [this]
                 {
                     if (onHideRequested != nullptr)
                         onHideRequested();
                 });
    setUpButton (applyButton, "applyButton", "Apply",
                 "Apply changes made to the Mirvane translation table (Ctrl+S)",
                 [this] { tableActions->apply(); });
    setUpButton (exportButton, "exportButton", "Export", "Save the translations settings to a file (Ctrl+E)",
                 [this] { tableActions->exportTable(); });
    setUpButton (importButton, "importButton", "Import",
                 "Load the translations settings from a file (Ctrl+I)",
                 [this] { tableActions->importTable(); });
    setUpButton (monitorButton, "monitorButton", "Monitor",
                 "Show the messages received and what became of them (Ctrl+M)", [this] { showMonitor(); });
    setUpButton (optionsButton, "optionsButton", "Options",
                 "Where Mirvane listens and who may send keystrokes to it", [this] { showOptions(); });

    statusTip.setComponentID ("statusTip");
    statusTip.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusTip);

    setUpField (oscPortLabel, "OSC Port", oscPortField, "oscPortField", "OSC Input Port");
    oscPortField.onTextChange = [this] { listening.setPortText (oscPortField.getText()); };
    setUpField (windowTitleLabel, "Window Title", windowTitleField, "windowTitleField", windowTitleTooltip);
    windowTitleField.onTextChange = [this]
    { session.getDispatcher().setTitleFilter (windowTitleField.getText()); };

    setUpStrip();

    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    addKeyListener (commandManager.getKeyMappings());
    setWantsKeyboardFocus (true);

    SettingsLoading::offerReset (settings);
    applySettings();

    startTimerHz (pollsPerSecond);
}

MainComponent::~MainComponent()
{
    stopTimer();
    storeSettings();
    settings.save();

    if (keyListenerHost != nullptr)
        keyListenerHost->removeKeyListener (commandManager.getKeyMappings());

    monitorWindow = nullptr;
}

void MainComponent::setUpButton (juce::TextButton& button, const juce::String& id,
                                 const juce::String& caption, const juce::String& tooltip,
                                 std::function<void()> action)
{
    button.setComponentID (id);
    button.setButtonText (caption);
    button.setTooltip (tooltip);
    button.onClick = std::move (action);
    addAndMakeVisible (button);
}

void MainComponent::setUpField (juce::Label& caption, const juce::String& captionText, juce::Label& field,
                                const juce::String& id, const juce::String& tooltip)
{
    caption.setText (captionText, juce::dontSendNotification);
    caption.attachToComponent (&field, false);
    addAndMakeVisible (caption);

    field.setComponentID (id);
    field.setEditable (true, false, false);
    field.setTooltip (tooltip);
    field.setColour (juce::Label::outlineColourId, juce::Colour (fieldOutlineColour));
    addAndMakeVisible (field);
}

void MainComponent::setUpStrip()
{
    versionLabel.setComponentID ("versionLabel");
    versionLabel.setText ("Mirvane " MIRVANE_VERSION " - FREEWARE", juce::dontSendNotification);
    versionLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    versionLabel.setJustificationType (juce::Justification::bottomRight);
    addAndMakeVisible (versionLabel);

    learnStatusLabel.setComponentID ("learnStatusLabel");
    learnStatusLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    learnStatusLabel.setJustificationType (juce::Justification::bottomLeft);
    addAndMakeVisible (learnStatusLabel);

    // What the user must know about how keys leave the program (keys that reach only some
    // programs of the desktop), for as long as the program runs; Learn's status takes its
    // place while it has something to say.
    const auto& keyRoute = session.getKeyRoute();
    keyRouteNoticeLabel.setComponentID ("keyRouteNotice");
    keyRouteNoticeLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    keyRouteNoticeLabel.setJustificationType (juce::Justification::bottomLeft);
    keyRouteNoticeLabel.setColour (juce::Label::textColourId, juce::Colours::darkorange);
    keyRouteNoticeLabel.setText (keyRoute.notice, juce::dontSendNotification);
    keyRouteNoticeLabel.setTooltip (ListenStatus::describeKeyRoute (keyRoute));
    addChildComponent (keyRouteNoticeLabel);
    keyRouteNoticeLabel.setVisible (keyRoute.notice.isNotEmpty());
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    g.setColour (light.getColour());
    g.fillRect (getStatusSquareBounds());
}

juce::Rectangle<int> MainComponent::getStatusSquareBounds() const
{
    const auto field = oscPortField.getBounds();
    return {field.getRight() + 7, field.getY(), field.getHeight(), field.getHeight()};
}

void MainComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int x = width - controlColumnWidth;

    oscKeyTable->setBounds (0, 0, width - controlColumnWidth, height - 20);

    auto placeBelow = [x] (juce::Component& component, const juce::Component& above, int gap, int w, int h)
    { component.setBounds (x, above.getBottom() + gap, w, h); };

    addButton.setBounds (x, 20, buttonWidth, buttonHeight);
    placeBelow (deleteButton, addButton, 10, buttonWidth, buttonHeight);
    placeBelow (copyButton, deleteButton, 10, buttonWidth, buttonHeight);
    placeBelow (applyButton, copyButton, 25, buttonWidth, buttonHeight);
    placeBelow (exportButton, applyButton, 10, buttonWidth, buttonHeight);
    placeBelow (importButton, exportButton, 10, buttonWidth, buttonHeight);
    placeBelow (oscPortField, importButton, 30, 70, 20);
    placeBelow (windowTitleField, oscPortField, 30, 100, 20);

    statusTip.setBounds (getStatusSquareBounds());
    myIpsButton.setBounds (x, height - 110, buttonWidth, buttonHeight);
    hideButton.setBounds (x, height - 70, buttonWidth, buttonHeight);
    versionLabel.setBounds (5, oscKeyTable->getBottom(), width - 10, 16);

    // The strip below the table, left of the version line, holds the smaller windows' buttons
    // and what Learn is doing.
    optionsButton.setBounds (5, oscKeyTable->getBottom() + 1, 70, 18);
    monitorButton.setBounds (optionsButton.getRight() + 5, optionsButton.getY(), 70, 18);
    learnStatusLabel.setBounds (monitorButton.getRight() + 10, oscKeyTable->getBottom(),
                                (width - 10) / 2 - monitorButton.getRight(), 16);
    // Up to the version line's text at the right.
    keyRouteNoticeLabel.setBounds (learnStatusLabel.getX(), learnStatusLabel.getY(),
                                   width - 190 - learnStatusLabel.getX(), 16);
}

//==============================================================================
void MainComponent::applySettings()
{
    // Who may send and where to listen come first: the port field opens the port as it is set.
    OptionsDialog::Values stored;
    stored.listenAddress = settings.get (SettingsFormat::Name::listenAddress);
    stored.allowedSendersText = settings.get (SettingsFormat::Name::allowedSenders);

    if (SenderFilter::parse (stored.allowedSendersText, stored.allowedSenders).failed())
        stored.allowedSenders = SenderFilter::nobody(); // a list that cannot be read lets nobody in

    listening.applyOptions (stored);

    oscPortField.setText (PortText::toStored (settings.get (SettingsFormat::Name::port, "8001")),
                          juce::sendNotification);
    windowTitleField.setText (settings.get (SettingsFormat::Name::windowTitle), juce::sendNotification);
    monitorBounds = settings.get (SettingsFormat::Name::monitorBounds);
}

void MainComponent::storeSettings()
{
    const auto& options = listening.getOptions();
    settings.set (SettingsFormat::Name::port, PortText::toStored (oscPortField.getText()));
    settings.set (SettingsFormat::Name::windowTitle, windowTitleField.getText());
    settings.set (SettingsFormat::Name::listenAddress, options.listenAddress);
    settings.set (SettingsFormat::Name::allowedSenders, options.allowedSendersText);

    if (monitorWindow != nullptr)
        monitorBounds = monitorWindow->getBoundsText();

    if (monitorBounds.isNotEmpty())
        settings.set (SettingsFormat::Name::monitorBounds, monitorBounds);
}

void MainComponent::listeningChanged()
{
    light.setOpen (listening.isOpen());
    statusTip.setTooltip (listening.getStatusTooltip());
    repaint (getStatusSquareBounds());
}

void MainComponent::learnStatusChanged()
{
    const auto& text = learning->getStatus();
    learnStatusLabel.setText (text, juce::dontSendNotification);
    keyRouteNoticeLabel.setVisible (session.getKeyRoute().notice.isNotEmpty() && text.isEmpty());

    if (monitorWindow != nullptr)
        monitorWindow->getMonitor().setLearnStatus (text);
}

void MainComponent::timerCallback()
{
    if (light.update (session.getDispatcher().getCounters(), juce::Time::getMillisecondCounter()))
        repaint (getStatusSquareBounds());

    learning->poll();
}

//==============================================================================
void MainComponent::showOptions()
{
    OptionsDialog::show (*this, listening.getOptions(), juce::IPAddress::getAllAddresses (false),
                         [this] (const OptionsDialog::Values& values) { listening.applyOptions (values); });
}

void MainComponent::showLocalAddresses()
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, "My IPs",
                                       LocalAddresses::describe (juce::IPAddress::getAllAddresses (false)),
                                       {}, nullptr);
}

void MainComponent::showMonitor()
{
    if (monitorWindow == nullptr)
    {
        auto& dispatcher = session.getDispatcher();
        monitorWindow = std::make_unique<MonitorWindow> (
            dispatcher, ListenStatus::describeKeyRoute (session.getKeyRoute()));
        monitorWindow->setBoundsText (monitorBounds);
        monitorWindow->addKeyListener (commandManager.getKeyMappings());

        auto& monitor = monitorWindow->getMonitor();
        monitor.onActiveChanged = [&dispatcher] (bool isActive) { dispatcher.setRecording (isActive); };
        monitor.onLearn = [this] { learning->toggle(); };
        monitor.onAddRow = [this] (const OscMessage& message) { learning->addRowFrom (message); };
        monitor.setLearnStatus (learning->getStatus());
    }

    monitorWindow->open();
}

//==============================================================================
bool MainComponent::deleteKeyIsForTheTable() const
{
    if (textEditorHasFocus())
        return false; // it deletes text

    if (monitorWindow == nullptr)
        return true;

    // In the monitor it means nothing: its lines are not table rows.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return ! monitorWindow->isParentOf (focused) && focused != monitorWindow.get() &&
           ! (focused == nullptr && monitorWindow->isActiveWindow());
}

void MainComponent::parentHierarchyChanged()
{
    // Keys reach the window itself when nothing in it has the focus: listen there too.
    auto* topLevel = getTopLevelComponent();

    if (topLevel == keyListenerHost.getComponent())
        return;

    if (keyListenerHost != nullptr)
        keyListenerHost->removeKeyListener (commandManager.getKeyMappings());

    keyListenerHost = topLevel != this ? topLevel : nullptr;

    if (keyListenerHost != nullptr)
        keyListenerHost->addKeyListener (commandManager.getKeyMappings());
}

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (const auto& info : commandInfos)
        commands.add (info.id);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    for (const auto& info : commandInfos)
    {
        if (info.id != commandID)
            continue;

        result.setInfo (info.name, info.description, info.category, 0);
        result.addDefaultKeypress (info.key,
                                   info.withCommandModifier ? juce::ModifierKeys::commandModifier : 0);
    }

    if (commandID == deleteRowsCommand)
        result.setActive (deleteKeyIsForTheTable());
    else if (commandID == cancelLearningCommand)
        result.setActive (learning->isLearning());
}

bool MainComponent::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case addRowCommand:
            oscKeyTable->addRow();
            return true;
        case deleteRowsCommand:
            oscKeyTable->deleteSelectedRows();
            return true;
        case copyRowsCommand:
            oscKeyTable->duplicateSelectedRows();
            return true;
        case applyCommand:
            tableActions->apply();
            return true;
        case exportCommand:
            tableActions->exportTable();
            return true;
        case importCommand:
            tableActions->importTable();
            return true;
        case monitorCommand:
            showMonitor();
            return true;
        case learnCommand:
            learning->toggle();
            return true;
        case cancelLearningCommand:
            learning->cancel();
            return true;
        default:
            return false;
    }
}
