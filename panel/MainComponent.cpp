#include "panel/MainComponent.h"

#include "panel/LearnedRow.h"
#include "panel/ListenAddress.h"
#include "panel/ListenStatus.h"
#include "panel/LocalAddresses.h"
#include "panel/PortText.h"
#include "panel/SettingsFile.h"
#include "panel/SettingsFormat.h"
#include "panel/TableLoading.h"
#include "panel/TableTransfer.h"
#include "table/Alerts.h"

namespace
{
constexpr int controlColumnWidth = 110;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 30;

constexpr juce::uint32 fieldOutlineColour = 0xFFFFFAF0;
constexpr juce::uint32 connectedColour = 0xFF228B22;
constexpr juce::uint32 disconnectedColour = 0xFFCD5C5C;
constexpr juce::uint32 receivedColour = 0xFF90EE90;  // light green: a datagram arrived
constexpr juce::uint32 malformedColour = 0xFFFFBF00; // amber: a malformed one arrived

const char* const windowTitleTooltip =
    "Keypress only will be executed it the window that is currently focussed (in the foreground) contains "
    "this "
    "in its title.\n\t\t\t\t\t\t\t\tE.g. enter \"PowerPoint\" if you only want to send keypresses if "
    "Microsoft "
    "Powerpoint is currently active.\n\t\t\t\t\t\t\t\tKeep field empty to disable this functionality.";

juce::File desktopFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

void showInvalidPath (const juce::String& message)
{
    Alerts::runWarning ("Invalid path", message, {{"OK", 0}});
}

const juce::String learningText = juce::CharPointer_UTF8 ("Learning: send a message\xe2\x80\xa6");
const char* const learnNeedsOneRowText = "Learn: select one row of the table first";

bool textEditorHasFocus()
{
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}
} // namespace

//==============================================================================
MainComponent::MainComponent (std::unique_ptr<Platform> platformToUse, bool handleInputAtOnce)
    : platform (std::move (platformToUse))
    , keyRoute (platform->getKeyRoute())
{
    TableLoading::offerReset (translator);

    oscKeyTable = std::make_unique<OscKeyTable>();
    addAndMakeVisible (*oscKeyTable);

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
                 "Hide Window. To show it again click icon in system tray!", [this] { sendChangeMessage(); });
    setUpButton (applyButton, "applyButton", "Apply",
                 "Apply changes made to the Mirvane translation table (Ctrl+S)", [this] { applyTable(); });
    setUpButton (exportButton, "exportButton", "Export", "Save the translations settings to a file (Ctrl+E)",
                 [this] { exportTable(); });
    setUpButton (importButton, "importButton", "Import",
                 "Load the translations settings from a file (Ctrl+I)", [this] { importTable(); });
    setUpButton (monitorButton, "monitorButton", "Monitor",
                 "Show the messages received and what became of them (Ctrl+M)", [this] { showMonitor(); });

    setUpButton (optionsButton, "optionsButton", "Options",
                 "Where Mirvane listens and who may send keystrokes to it", [this] { showOptions(); });

    statusTip.setComponentID ("statusTip");
    statusTip.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusTip);

    setUpField (oscPortLabel, "OSC Port", oscPortField, "oscPortField", "OSC Input Port");
    oscPortField.onTextChange = [this] { reconnect(); };
    setUpField (windowTitleLabel, "Window Title", windowTitleField, "windowTitleField", windowTitleTooltip);
    windowTitleField.onTextChange = [this] { dispatcher.setTitleFilter (windowTitleField.getText()); };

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
    keyRouteNoticeLabel.setComponentID ("keyRouteNotice");
    keyRouteNoticeLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    keyRouteNoticeLabel.setJustificationType (juce::Justification::bottomLeft);
    keyRouteNoticeLabel.setColour (juce::Label::textColourId, juce::Colours::darkorange);
    keyRouteNoticeLabel.setText (keyRoute.notice, juce::dontSendNotification);
    keyRouteNoticeLabel.setTooltip (ListenStatus::describeKeyRoute (keyRoute));
    addChildComponent (keyRouteNoticeLabel);
    keyRouteNoticeLabel.setVisible (keyRoute.notice.isNotEmpty());

    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    addKeyListener (commandManager.getKeyMappings());
    setWantsKeyboardFocus (true);

    loadSettings();

    // Only now is everything the key path reads in place; what arrived before is dropped.
    if (handleInputAtOnce)
        startHandlingInput();

    startTimerHz (pollsPerSecond);
}

MainComponent::~MainComponent()
{
    stopTimer();
    oscInput.disconnect();
    saveSettings();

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

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    g.setColour (getStatusColour());
    g.fillRect (getStatusSquareBounds());
}

juce::Colour MainComponent::getStatusColour() const
{
    if (! isConnected)
        return juce::Colour (disconnectedColour);

    switch (activity)
    {
        case Activity::message:
            return juce::Colour (receivedColour);
        case Activity::malformed:
            return juce::Colour (malformedColour);
        case Activity::idle:
            break;
    }

    return juce::Colour (connectedColour);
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
void MainComponent::reconnect()
{
    const auto port = PortText::parse (oscPortField.getText());
    listenAddressProblem =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false));

    if (port && listenAddressProblem.isEmpty())
    {
        isConnected = oscInput.connect (*port, options.listenAddress);
    }
    else
    {
        oscInput.disconnect();
        isConnected = false;
    }

    updateStatusTooltip();
    repaint (getStatusSquareBounds());
}

void MainComponent::updateStatusTooltip()
{
    ListenStatus::State state;
    state.port = PortText::parse (oscPortField.getText());
    state.listenAddress = options.listenAddress;
    state.addressProblem = listenAddressProblem;
    state.isOpen = isConnected;
    state.senders = options.allowedSenders;
    state.keyRoute = keyRoute;
    statusTip.setTooltip (ListenStatus::tooltip (state));
}

void MainComponent::showOptions()
{
    OptionsDialog::show (*this, options, juce::IPAddress::getAllAddresses (false),
                         [this] (const OptionsDialog::Values& values) { applyOptions (values); });
}

void MainComponent::applyOptions (const OptionsDialog::Values& values)
{
    const bool rebind = values.listenAddress != options.listenAddress;
    options = values;

    if (options.allowedSenders.allowsEveryone())
        dispatcher.setSenderTest (nullptr);
    else
        dispatcher.setSenderTest ([senders = options.allowedSenders] (juce::uint32 address)
                                  { return senders.allows (address); });

    if (rebind)
        reconnect();
    else
        updateStatusTooltip();
}

//==============================================================================
void MainComponent::loadSettings()
{
    const auto file = SettingsFile::getFile();
    const auto values = SettingsFile::read (file);

    if (! values)
    {
        const auto result =
            Alerts::runWarning ("Error", "Invalid settings file. Try to import or reset the file.",
                                {{"Reset File", 1}, {"OK", 0}});

        // The unreadable file is kept under a backup name; without that copy it stays, and
        // the alert comes back as long as the file is there.
        if (result == 1)
        {
            if (TableDocument::keepBackupCopy (file))
                file.deleteFile();

            loadSettings();
            return;
        }
    }

    settingsValues = values.value_or (SettingsFile::Values (false));
    const auto allUsersValues =
        SettingsFile::read (SettingsFile::getAllUsersFile()).value_or (SettingsFile::Values (false));

    const auto valueOf = [&] (const juce::String& name, const juce::String& defaultValue)
    {
        const SettingsFile::Values* sources[] = {&settingsValues, &allUsersValues};

        for (const auto* found : sources)
            if (found->containsKey (name))
                return (*found)[name];

        return defaultValue;
    };

    // Who may send and where to listen come first: the port field binds as it is set.
    OptionsDialog::Values stored;
    stored.listenAddress = valueOf (SettingsFormat::Name::listenAddress, {});
    stored.allowedSendersText = valueOf (SettingsFormat::Name::allowedSenders, {});

    if (SenderFilter::parse (stored.allowedSendersText, stored.allowedSenders).failed())
        stored.allowedSenders = SenderFilter::nobody(); // a list that cannot be read lets nobody in

    applyOptions (stored);

    oscPortField.setText (PortText::toStored (valueOf (SettingsFormat::Name::port, "8001")),
                          juce::sendNotification);
    windowTitleField.setText (valueOf (SettingsFormat::Name::windowTitle, {}), juce::sendNotification);
    setMonitorBoundsSetting (valueOf (SettingsFormat::Name::monitorBounds, {}));
}

void MainComponent::saveSettings()
{
    settingsValues.set (SettingsFormat::Name::port, PortText::toStored (oscPortField.getText()));
    settingsValues.set (SettingsFormat::Name::windowTitle, windowTitleField.getText());
    settingsValues.set (SettingsFormat::Name::listenAddress, options.listenAddress);
    settingsValues.set (SettingsFormat::Name::allowedSenders, options.allowedSendersText);

    if (const auto bounds = getMonitorBoundsSetting(); bounds.isNotEmpty())
        settingsValues.set (SettingsFormat::Name::monitorBounds, bounds);

    // A file left unreadable ("OK" at start) is kept under a backup name before it is
    // written over. When that copy or the write fails, the old file stays as it was and this
    // run's values are lost.
    const auto file = SettingsFile::getFile();

    if (SettingsFile::read (file) || TableDocument::keepBackupCopy (file))
        SettingsFile::write (file, settingsValues);
}

//==============================================================================
void MainComponent::applyTable()
{
    oscKeyTable->saveData();
    TableLoading::reload (translator);
}

void MainComponent::importTable()
{
    juce::FileChooser chooser ("Open Translation Table File", desktopFolder(), "*.xml", true, false, nullptr);

    if (chooser.browseForFileToOpen())
        importTableFrom (chooser.getResult());
}

void MainComponent::importTableFrom (const juce::File& chosenFile)
{
    switch (TableTransfer::checkImportSource (chosenFile))
    {
        case TableTransfer::ImportCheck::notAFile:
            showInvalidPath (
                "Sorry, can't read settings from this file. Please select a file on this PC, network "
                "folders are not supported.");
            return;

        case TableTransfer::ImportCheck::invalidTable:
            Alerts::runWarning ("Error",
                                "Sorry, this file is not a valid translation table. Nothing was imported.",
                                {{"OK", 0}});
            return;

        case TableTransfer::ImportCheck::accepted:
            break;
    }

    TableTransfer::copyOverTableFile (chosenFile);
    oscKeyTable->loadData();
    oscKeyTable->table.updateContent();
    TableLoading::reload (translator);
}

void MainComponent::exportTable()
{
    oscKeyTable->saveData();

    juce::FileChooser chooser ("Save Translation Table File", desktopFolder(), "*.xml", true, false, nullptr);

    if (chooser.browseForFileToSave (true))
        exportTableTo (chooser.getResult());
}

void MainComponent::exportTableTo (const juce::File& chosenFile)
{
    if (! TableTransfer::canExportTo (chosenFile))
    {
        showInvalidPath (
            "Sorry, can't save settings to this file. Please select a location on this PC, network "
            "folders are not supported.");
        return;
    }

    TableTransfer::copyTableFileTo (chosenFile);
}

void MainComponent::showLocalAddresses()
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, "My IPs",
                                       LocalAddresses::describe (juce::IPAddress::getAllAddresses (false)),
                                       {}, nullptr);
}

//==============================================================================
void MainComponent::showMonitor()
{
    if (monitorWindow == nullptr)
    {
        monitorWindow =
            std::make_unique<MonitorWindow> (dispatcher, ListenStatus::describeKeyRoute (keyRoute));
        monitorWindow->setBoundsText (monitorBounds);
        monitorWindow->addKeyListener (commandManager.getKeyMappings());

        auto& monitor = monitorWindow->getMonitor();
        monitor.onLearn = [this] { toggleLearning(); };
        monitor.onAddRow = [this] (const OscMessage& message) { addRowFrom (message); };
        monitor.setLearnStatus (learnStatusLabel.getText());
    }

    monitorWindow->open();
}

juce::String MainComponent::getMonitorBoundsSetting() const
{
    return monitorWindow != nullptr ? monitorWindow->getBoundsText() : monitorBounds;
}

void MainComponent::setMonitorBoundsSetting (const juce::String& text)
{
    monitorBounds = text;

    if (monitorWindow != nullptr)
        monitorWindow->setBoundsText (text);
}

//==============================================================================
void MainComponent::toggleLearning()
{
    if (isLearning())
    {
        cancelLearning();
        return;
    }

    if (oscKeyTable->table.getNumSelectedRows() != 1)
    {
        setLearnStatus (learnNeedsOneRowText);
        return;
    }

    learningRow = oscKeyTable->table.getSelectedRow();
    dispatcher.startLearning();
    setLearnStatus (learningText);
}

void MainComponent::cancelLearning()
{
    dispatcher.stopLearning();
    learningRow = -1;
    setLearnStatus ({});
}

void MainComponent::setLearnStatus (const juce::String& text)
{
    learnStatusLabel.setText (text, juce::dontSendNotification);
    keyRouteNoticeLabel.setVisible (keyRoute.notice.isNotEmpty() && text.isEmpty());

    if (monitorWindow != nullptr)
        monitorWindow->getMonitor().setLearnStatus (text);
}

void MainComponent::pollLearning()
{
    if (! isLearning())
        return;

    if (const auto message = dispatcher.takeLearnedMessage())
    {
        const int row = learningRow;
        learningRow = -1;
        setLearnStatus ({});
        fillRow (row, *message);
    }
}

void MainComponent::fillRow (int rowNumber, const OscMessage& message)
{
    if (auto* row = oscKeyTable->getRow (rowNumber))
    {
        LearnedRow::fromMessage (message).writeTo (*row);
        oscKeyTable->table.updateContent();
        oscKeyTable->table.repaint();
    }
}

void MainComponent::addRowFrom (const OscMessage& message)
{
    oscKeyTable->addRow();
    const int row = oscKeyTable->getNumRows() - 1;
    fillRow (row, message);
    oscKeyTable->table.selectRow (row);
}

//==============================================================================
void MainComponent::timerCallback()
{
    pollActivity();
    pollLearning();
}

void MainComponent::pollActivity()
{
    const auto counters = dispatcher.getCounters();
    const auto now = juce::Time::getMillisecondCounter();
    const auto before = getStatusColour();

    if (counters.malformed != lastMalformed)
    {
        activity = Activity::malformed;
        flashEnd = now + flashMilliseconds;
    }
    else if (counters.received != lastReceived)
    {
        activity = Activity::message;
        flashEnd = now + flashMilliseconds;
    }
    else if (activity != Activity::idle && (juce::int32) (now - flashEnd) >= 0)
    {
        activity = Activity::idle;
    }

    lastMalformed = counters.malformed;
    lastReceived = counters.received;

    if (getStatusColour() != before)
        repaint (getStatusSquareBounds());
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
    commands.addArray ({addRowCommand, deleteRowsCommand, copyRowsCommand, applyCommand, exportCommand,
                        importCommand, monitorCommand, learnCommand, cancelLearningCommand});
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto command = juce::ModifierKeys::commandModifier;

    switch (commandID)
    {
        case addRowCommand:
            result.setInfo ("Add", "Add a new row", "Table", 0);
            result.addDefaultKeypress ('n', command);
            break;
        case deleteRowsCommand:
            result.setInfo ("Delete", "Remove the selected rows", "Table", 0);
            result.addDefaultKeypress (juce::KeyPress::deleteKey, 0);
            result.setActive (deleteKeyIsForTheTable());
            break;
        case copyRowsCommand:
            result.setInfo ("Copy", "Duplicate the selected rows", "Table", 0);
            result.addDefaultKeypress ('d', command);
            break;
        case applyCommand:
            result.setInfo ("Apply", "Apply the changes made to the table", "Table", 0);
            result.addDefaultKeypress ('s', command);
            break;
        case exportCommand:
            result.setInfo ("Export", "Save the table to a file", "Table", 0);
            result.addDefaultKeypress ('e', command);
            break;
        case importCommand:
            result.setInfo ("Import", "Load the table from a file", "Table", 0);
            result.addDefaultKeypress ('i', command);
            break;
        case monitorCommand:
            result.setInfo ("Monitor", "Show the monitor window", "View", 0);
            result.addDefaultKeypress ('m', command);
            break;
        case learnCommand:
            result.setInfo ("Learn", "Fill the selected row from the next message", "Table", 0);
            result.addDefaultKeypress ('l', command);
            break;
        case cancelLearningCommand:
            result.setInfo ("Cancel Learn", "Stop waiting for a message to learn", "Table", 0);
            result.addDefaultKeypress (juce::KeyPress::escapeKey, 0);
            result.setActive (isLearning());
            break;
        default:
            break;
    }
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
            applyTable();
            return true;
        case exportCommand:
            exportTable();
            return true;
        case importCommand:
            importTable();
            return true;
        case monitorCommand:
            showMonitor();
            return true;
        case learnCommand:
            toggleLearning();
            return true;
        case cancelLearningCommand:
            cancelLearning();
            return true;
        default:
            return false;
    }
}
