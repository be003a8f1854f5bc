#include "panel/MainComponent.h"

#include "panel/ListenAddress.h"
#include "panel/ListenStatus.h"
#include "panel/LocalAddresses.h"
#include "panel/PortText.h"
#include "panel/SettingsFile.h"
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
} // namespace

//==============================================================================
MainComponent::MainComponent (std::unique_ptr<Platform> platformToUse, bool handleInputAtOnce)
    : platform (std::move (platformToUse))
{
    TableLoading::offerReset (translator);

    oscKeyTable = std::make_unique<OscKeyTable>();
    addAndMakeVisible (*oscKeyTable);

    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 1300);

    setSize (1100, 500);

    setUpButton (addButton, "addButton", "Add", "Add a new row to the Mirvane translation table",
                 [this] { oscKeyTable->addRow(); });
    setUpButton (deleteButton, "deleteButton", "Delete",
                 "Remove the selected row from the Mirvane translation table",
                 [this] { oscKeyTable->deleteSelectedRows(); });
    setUpButton (copyButton, "copyButton", "Copy",
                 "Duplicate the selected row in the Mirvane translation table",
                 [this] { oscKeyTable->duplicateSelectedRows(); });
    setUpButton (myIpsButton, "myIpsButton", "My IPs", "Show the IP adress(es) that are assigned to this PC",
                 [this] { showLocalAddresses(); });
    setUpButton (hideButton, "hideButton", "Hide in Tray",
                 "Hide Window. To show it again click icon in system tray!", [this] { sendChangeMessage(); });
    setUpButton (applyButton, "applyButton", "Apply", "Apply changes made to the Mirvane translation table",
                 [this] { applyTable(); });
    setUpButton (exportButton, "exportButton", "Export", "Save the translations settings to a file",
                 [this] { exportTable(); });
    setUpButton (importButton, "importButton", "Import", "Load the translations settings from a file",
                 [this] { importTable(); });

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

    loadSettings();

    // Only now is everything the key path reads in place; what arrived before is dropped.
    if (handleInputAtOnce)
        startHandlingInput();
}

MainComponent::~MainComponent()
{
    oscInput.disconnect();
    saveSettings();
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

    g.setColour (juce::Colour (isConnected ? connectedColour : disconnectedColour));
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

    // The strip below the table, left of the version line, holds the smaller windows' buttons.
    optionsButton.setBounds (5, oscKeyTable->getBottom() + 1, 70, 18);
}

//==============================================================================
void MainComponent::reconnect()
{
    const auto port = PortText::parse (oscPortField.getText());
    const bool addressUsable =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false))
            .isEmpty();

    if (port && addressUsable)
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
    state.addressProblem =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false));
    state.isOpen = isConnected;
    state.senders = options.allowedSenders;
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
    stored.listenAddress = valueOf ("listen_address", {});
    stored.allowedSendersText = valueOf ("allowed_senders", {});

    if (SenderFilter::parse (stored.allowedSendersText, stored.allowedSenders).failed())
        stored.allowedSenders = SenderFilter::nobody(); // a list that cannot be read lets nobody in

    applyOptions (stored);

    oscPortField.setText (PortText::toStored (valueOf ("osc_in_port", "8001")), juce::sendNotification);
    windowTitleField.setText (valueOf ("window_title", {}), juce::sendNotification);
}

void MainComponent::saveSettings()
{
    settingsValues.set ("osc_in_port", PortText::toStored (oscPortField.getText()));
    settingsValues.set ("window_title", windowTitleField.getText());
    settingsValues.set ("listen_address", options.listenAddress);
    settingsValues.set ("allowed_senders", options.allowedSendersText);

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
