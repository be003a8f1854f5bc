/*
 * Builds the main window's content and joins the controls to the objects that do the work. Edits
 * in the port field and the options go to Listening, the title filter goes straight to the
 * dispatcher, and changes come back through callbacks that refresh the labels, the status square
 * and the monitor. A timer polls what has no callback here: the counters, Learn, the key route and
 * the advertisement. The constructor's order matters, since several steps use objects made by
 * earlier ones. Settings are read once at the start, and stored and saved in the destructor.
 */
#include "panel/MainComponent.h"

#include "panel/ListenStatus.h"
#include "panel/LocalAddresses.h"
#include "panel/PanelSettings.h"
#include "panel/SettingsLoading.h"
#include "panel/TableLoading.h"

namespace
{
// The table leaves this much width free at the right. With buttons 100 wide, a margin of 10 pixels
// remains beside them.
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

// The ids count up from the first, so deleteRowsCommand is 0x4d02 and cancelLearningCommand
// 0x4d09. Each must stay unique, because the command manager tells commands apart by id alone.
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

void setUpButton (juce::Component& parent, juce::TextButton& button, const juce::String& id,
                  const juce::String& caption, const juce::String& tooltip, std::function<void()> action)
{
    button.setComponentID (id);
    button.setButtonText (caption);
    button.setTooltip (tooltip);
    button.onClick = std::move (action);
    parent.addAndMakeVisible (button);
}

void setUpField (juce::Component& parent, juce::Label& caption, const juce::String& captionText,
                 juce::Label& field, const juce::String& id, const juce::String& tooltip)
{
    caption.setText (captionText, juce::dontSendNotification);
    // An attached caption follows its field and sits above it, so resized never places captions;
    // it only leaves a gap of 30 pixels above each field for them.
    caption.attachToComponent (&field, false);
    parent.addAndMakeVisible (caption);

    field.setComponentID (id);
    // One click starts editing. The last false means that leaving the field keeps what was typed
    // instead of discarding it.
    field.setEditable (true, false, false);
    field.setTooltip (tooltip);
    field.setColour (juce::Label::outlineColourId, juce::Colour (fieldOutlineColour));
    parent.addAndMakeVisible (field);
}

bool textEditorHasFocus()
{
    // A label being edited shows a TextEditor of its own, so this also holds for the port and
    // title fields while the user types in them. With nothing focused the cast gives null and the
    // answer is false.
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}

} // namespace

//==============================================================================
MainComponent::MainComponent (Session& sessionToUse, Settings& settingsToUse, ZeroconfAdvertiser& advertiser,
                              std::unique_ptr<TableFileChooser> fileChooser)
    : session (sessionToUse)
    , settings (settingsToUse)
    , listening (sessionToUse, advertiser)
{
    // An applied table that cannot be read is reported (and can be reset) before the editor
    // reads the same file.
    TableLoading::offerReset (session.getTable());

    // Made before TableActions and Learning, which are both handed a reference to it.
    oscKeyTable = std::make_unique<OscKeyTable>();
    addAndMakeVisible (*oscKeyTable);
    tableActions = std::make_unique<TableActions> (*oscKeyTable, session.getTable(), std::move (fileChooser));
    learning = std::make_unique<Learning> (session.getDispatcher(), *oscKeyTable);
    // learnStatusChanged dereferences monitor, which is made further down, so Learn's status must
    // not change before then.
    learning->onStatusChanged = [this] { learnStatusChanged(); };
    listening.onChange = [this] { listeningChanged(); };

    // Without a parent the tooltip window sits on the desktop, so tips can reach beyond the
    // panel's edges. They appear after 1.3 seconds.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 1300);

    // Calls resized at once, which dereferences oscKeyTable, so the table has to exist by now. The
    // buttons and fields are plain members and can be placed before they are set up.
    setSize (1100, 500);

    setUpButton (*this, addButton, "addButton", "Add",
                 "Add a new row to the Mirvane translation table (Ctrl+N)",
                 [this] { oscKeyTable->addRow(); });
    setUpButton (*this, deleteButton, "deleteButton", "Delete",
                 "Remove the selected row from the Mirvane translation table (Delete)",
                 [this] { oscKeyTable->deleteSelectedRows(); });
    setUpButton (*this, copyButton, "copyButton", "Copy",
                 "Duplicate the selected row in the Mirvane translation table (Ctrl+D)",
                 [this] { oscKeyTable->duplicateSelectedRows(); });
    setUpButton (*this, myIpsButton, "myIpsButton", "My IPs",
                 "Show the IP adress(es) that are assigned to this PC", [this] { showLocalAddresses(); });
    setUpButton (*this, hideButton, "hideButton", "Hide in Tray",
                 "Hide Window. To show it again click icon in system tray!",
                 [this]
                 {
                     if (onHideRequested != nullptr)
                         onHideRequested();
                 });
    setUpButton (*this, applyButton, "applyButton", "Apply",
                 "Apply changes made to the Mirvane translation table (Ctrl+S)",
                 [this] { tableActions->apply(); });
    setUpButton (*this, exportButton, "exportButton", "Export",
                 "Save the translations settings to a file (Ctrl+E)",
                 [this] { tableActions->exportTable(); });
    setUpButton (*this, importButton, "importButton", "Import",
                 "Load the translations settings from a file (Ctrl+I)",
                 [this] { tableActions->importTable(); });
    setUpButton (*this, monitorButton, "monitorButton", "Monitor",
                 "Show the messages received and what became of them (Ctrl+M)", [this] { showMonitor(); });
    setUpButton (*this, optionsButton, "optionsButton", "Options",
                 "Where Mirvane listens and who may send keystrokes to it", [this] { showOptions(); });

    addAndMakeVisible (statusSquare);

    setUpField (*this, oscPortLabel, "OSC Port", oscPortField, "oscPortField", "OSC Input Port");
    oscPortField.onTextChange = [this] { listening.setPortText (oscPortField.getText()); };
    setUpField (*this, windowTitleLabel, "Window Title", windowTitleField, "windowTitleField",
                windowTitleTooltip);
    windowTitleField.onTextChange = [this]
    { session.getDispatcher().setTitleFilter (windowTitleField.getText()); };

    setUpStrip();

    // Has to run before the monitor is made: getCommandManager dereferences commands, which is
    // created here.
    setUpCommands();
    setWantsKeyboardFocus (true);
    monitor = std::make_unique<MonitorControl> (session.getDispatcher(), *learning, getCommandManager());
    // Needs both learning and monitor, since it reads the status of one and passes the route's
    // description to the other.
    showKeyRoute (session.getKeyRoute());

    // Comes before applySettings reads the same settings, so that a reset already counts in this
    // run.
    SettingsLoading::offerReset (settings);
    applySettings();

    // Fills in the route state and the advertisement now, instead of a quarter of a second later
    // at the timer's first check.
    checkKeyRoute();
    startTimerHz (pollsPerSecond);
}

MainComponent::~MainComponent()
{
    // The timer stops first because its callback uses the objects taken down here. The monitor
    // goes last because storeSettings still asks it for its bounds. It is reset by hand while the
    // other members are alive, and deleteKeyIsForTheTable allows for the null pointer.
    stopTimer();
    storeSettings();
    settings.save();
    monitor = nullptr;
}

void MainComponent::setUpStrip()
{
    versionLabel.setComponentID ("versionLabel");
    versionLabel.setText ("Mirvane " MIRVANE_VERSION " - FREEWARE", juce::dontSendNotification);
    versionLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    versionLabel.setJustificationType (juce::Justification::bottomRight);
    // It spans the strip for its text at the right: clicks on the strip's buttons go through it.
    versionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (versionLabel);

    learnStatusLabel.setComponentID ("learnStatusLabel");
    learnStatusLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    learnStatusLabel.setJustificationType (juce::Justification::bottomLeft);
    addAndMakeVisible (learnStatusLabel);

    // What the user must know about how keys leave the program (keys that reach only some
    // programs of the desktop, an approval the desktop has not given yet), for as long as it
    // holds; Learn's status takes its place while it has something to say.
    keyRouteNoticeLabel.setComponentID ("keyRouteNotice");
    keyRouteNoticeLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    keyRouteNoticeLabel.setJustificationType (juce::Justification::bottomLeft);
    keyRouteNoticeLabel.setColour (juce::Label::textColourId, juce::Colours::darkorange);
    // Added hidden. showKeyRoute and learnStatusChanged decide when it is seen.
    addChildComponent (keyRouteNoticeLabel);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// As wide as the port field is high, 7 pixels to its right. It reads the field's current bounds,
// so the field must be placed before this is called.
juce::Rectangle<int> MainComponent::getStatusSquareBounds() const
{
    const auto field = oscPortField.getBounds();
    return {field.getRight() + 7, field.getY(), field.getHeight(), field.getHeight()};
}

// The controls from Add to the title field hang from the top, while My IPs and Hide in Tray are
// measured from the bottom, so the space between the two groups grows and shrinks with the window.
// At the starting height of 500 the title field ends at 365 and My IPs begins at 390, which leaves
// 25 pixels.
void MainComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int x = width - controlColumnWidth;

    oscKeyTable->setBounds (0, 0, width - controlColumnWidth, height - 20);

    // Reads the bottom edge of the component above, so the calls below must go from top to bottom;
    // out of order, a control would be placed by its neighbour's old position.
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

    statusSquare.setBounds (getStatusSquareBounds());
    myIpsButton.setBounds (x, height - 110, buttonWidth, buttonHeight);
    hideButton.setBounds (x, height - 70, buttonWidth, buttonHeight);
    versionLabel.setBounds (5, oscKeyTable->getBottom(), width - 10, 16);

    // The strip below the table, left of the version line, holds the smaller windows' buttons
    // and what Learn is doing.
    optionsButton.setBounds (5, oscKeyTable->getBottom() + 1, 70, 18);
    monitorButton.setBounds (optionsButton.getRight() + 5, optionsButton.getY(), 70, 18);
    // At a width of 1100 this label runs from 160 to 555, and the key route notice from the same
    // left edge to 910. They may overlap because the notice is hidden while Learn has a status.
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
    const auto stored = PanelSettings::readFrom (settings);
    listening.applyOptions (stored.options);
    // The notification runs onTextChange, so a stored text takes the same path as a typed one. A
    // label notifies only when its text really changes: an empty stored port fires nothing, and
    // the port stays closed.
    oscPortField.setText (stored.port, juce::sendNotification);
    windowTitleField.setText (stored.windowTitle, juce::sendNotification);
    monitor->setBoundsText (stored.monitorBounds);
}

void MainComponent::storeSettings()
{
    // The options come from Listening, which holds the ones last applied. This only fills the
    // settings object; the destructor saves it afterwards.
    PanelSettings{oscPortField.getText(), windowTitleField.getText(), listening.getOptions(),
                  monitor->getBoundsText()}
        .writeTo (settings);
}

void MainComponent::listeningChanged()
{
    statusSquare.setOpen (listening.isOpen());
    statusSquare.setTooltip (listening.getStatusTooltip());
}

void MainComponent::learnStatusChanged()
{
    const auto& text = learning->getStatus();
    learnStatusLabel.setText (text, juce::dontSendNotification);
    // The notice gives way while Learn has a status and returns when that is empty again.
    // showKeyRoute applies the same condition, so the two must be changed together.
    keyRouteNoticeLabel.setVisible (shownKeyRoute.notice.isNotEmpty() && text.isEmpty());

    monitor->setLearnStatus (text);
}

void MainComponent::showKeyRoute (const Platform::KeyRoute& route)
{
    // Kept so that checkKeyRoute can tell a new route from the one on show, and so that
    // learnStatusChanged knows whether there is a notice to bring back.
    shownKeyRoute = route;
    const auto description = ListenStatus::describeKeyRoute (route);
    keyRouteNoticeLabel.setText (route.notice, juce::dontSendNotification);
    keyRouteNoticeLabel.setTooltip (description);
    keyRouteNoticeLabel.setVisible (route.notice.isNotEmpty() && learning->getStatus().isEmpty());
    // Set directly because a new route does not go through Listening's onChange. The tooltip gets
    // the route from the session, not from the argument.
    statusSquare.setTooltip (listening.getStatusTooltip());
    monitor->setKeyRouteText (description);
}

void MainComponent::checkKeyRoute()
{
    const auto routeState = session.getPlatform().getRouteState();
    statusSquare.setRouteState (routeState);
    // This call and the next reach listeningChanged only when their value differs from the last
    // one, so the tooltip is not rebuilt at each check.
    listening.setRouteState (routeState);
    listening.checkAdvertisement();

    if (auto route = session.getKeyRoute(); route != shownKeyRoute)
        showKeyRoute (route);
}

void MainComponent::timerCallback()
{
    // 20 polls divided by 4 checks gives 5, so the route is checked at every fifth tick, once in
    // 250 ms. pollsPerSecond must not fall below routeChecksPerSecond, or the quotient becomes 0
    // and the remainder is undefined.
    if (++ticks % (pollsPerSecond / routeChecksPerSecond) == 0)
        checkKeyRoute();

    statusSquare.update (session.getDispatcher().getCounters());

    learning->poll();
}

//==============================================================================
void MainComponent::showOptions()
{
    // The dialog starts from the options in force and hands back a full set, which takes effect at
    // once but is stored only when the panel is destroyed.
    OptionsDialog::show (*this, listening.getOptions(), juce::IPAddress::getAllAddresses (false),
                         [this] (const OptionsDialog::Values& values) { listening.applyOptions (values); });
}

void MainComponent::showLocalAddresses()
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, "My IPs",
                                       LocalAddresses::describe (juce::IPAddress::getAllAddresses (false)),
                                       {}, nullptr);
}

//==============================================================================
bool MainComponent::deleteKeyIsForTheTable() const
{
    // Decides whether the Delete key may remove rows. Without this test, deleting a character in a
    // field could take the selected rows with it.
    if (textEditorHasFocus())
        return false; // it deletes text

    // monitor is null while the panel is being built and again while it is torn down; the key then
    // counts as the table's.
    return monitor == nullptr || ! monitor->hasFocus(); // in the monitor it means nothing: not table rows
}

void MainComponent::setUpCommands()
{
    // Ctrl on Windows and Linux, Command on macOS.
    const auto command = juce::ModifierKeys::commandModifier;
    // The lambdas capture the table this names, not the local reference, so they still work after
    // this method returns. oscKeyTable must therefore not be replaced later.
    auto& table = *oscKeyTable;

    // Delete and Escape have no modifier and mean something elsewhere too, so their entries end
    // with a condition: Delete asks deleteKeyIsForTheTable, and Escape counts only while Learn is
    // waiting. The other commands give no condition.
    commands = std::make_unique<PanelCommands> (
        *this,
        std::vector<PanelCommands::Command>{
            {addRowCommand, "Add", "Add a new row", "Table", 'n', command, [&table] { table.addRow(); }},
            {deleteRowsCommand,
             "Delete",
             "Remove the selected rows",
             "Table",
             juce::KeyPress::deleteKey,
             {},
             [&table] { table.deleteSelectedRows(); },
             [this] { return deleteKeyIsForTheTable(); }},
            {copyRowsCommand, "Copy", "Duplicate the selected rows", "Table", 'd', command,
             [&table] { table.duplicateSelectedRows(); }},
            {applyCommand, "Apply", "Apply the changes made to the table", "Table", 's', command,
             [this] { tableActions->apply(); }},
            {exportCommand, "Export", "Save the table to a file", "Table", 'e', command,
             [this] { tableActions->exportTable(); }},
            {importCommand, "Import", "Load the table from a file", "Table", 'i', command,
             [this] { tableActions->importTable(); }},
            {monitorCommand, "Monitor", "Show the monitor window", "View", 'm', command,
             [this] { showMonitor(); }},
            {learnCommand, "Learn", "Fill the selected row from the next message", "Table", 'l', command,
             [this] { learning->toggle(); }},
            {cancelLearningCommand,
             "Cancel Learn",
             "Stop waiting for a message to learn",
             "Table",
             juce::KeyPress::escapeKey,
             {},
             [this] { learning->cancel(); },
             [this] { return learning->isLearning(); }},
        });

    // The table's list box takes Delete itself while it has the focus (a click on a row).
    commands->listenBefore (table.table);
}
