/*
 * Builds the options as a stack of rows and keeps a copy of the settings, values, that holds what
 * is in effect rather than what is being typed. A handler reads its control, updates that copy and
 * calls changed(), which passes the whole copy to onChange. The texts for senders and the hold
 * limit are also checked on every edit, which only rewrites the message below them; their commit
 * methods store them later. The nested window runs the commits before it hides, because hiding
 * leads to the deletion of the window and this content. Starting at login stays outside this path:
 * it is read from and written to the system directly.
 */
#include "panel/OptionsDialog.h"

#include "engine/ListenTarget.h"
#include "panel/ListenStatus.h"
#include "panel/PortText.h"
#include "system/StartAtLogin.h"

namespace
{
constexpr int margin = 12;
constexpr int captionHeight = 22;
constexpr int controlHeight = 26;
constexpr int gapBetweenOptions = 14;

// Alpha comes first in this value, so the leading FF makes the text fully opaque.
constexpr juce::uint32 errorColour = 0xFFFF7B7B;
} // namespace

//==============================================================================
/** The window of the dialog: it puts the typed list into effect when it is closed, and
    goes away with the component it was opened from. */
class OptionsDialog::Window final : public juce::DialogWindow, private juce::ComponentListener
{
public:
    // Follows the owner as its listener, so that the window cannot outlive the component it was
    // opened from.
    Window (juce::Component& ownerToFollow, std::unique_ptr<OptionsDialog> content)
        : juce::DialogWindow (
              "Options",
              ownerToFollow.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), true)
        , owner (&ownerToFollow)
    {
        setUsingNativeTitleBar (true);
        setResizable (false, false);
        // The window owns the content from here on and takes its size from it. The centring below
        // uses that size, so it has to come after this call.
        setContentOwned (content.release(), true);
        centreAroundComponent (&ownerToFollow, getWidth(), getHeight());
        owner->addComponentListener (this);
    }

    ~Window() override
    {
        // Null when componentBeingDeleted() has already unregistered this listener; the owner must
        // not be touched then.
        if (owner != nullptr)
            owner->removeComponentListener (this);
    }

    void closeButtonPressed() override { close(); }

    // Escape ends the dialog just as the close button does: typed texts are committed, not
    // discarded.
    bool escapeKeyPressed() override
    {
        close();
        return true;
    }

private:
    void close()
    {
        if (auto* options = dynamic_cast<OptionsDialog*> (getContentComponent()))
        {
            // These run while the content still exists. Each one returns early when its value is
            // unchanged, so a text already committed by Enter is not reported a second time here.
            options->commitAllowedSenders();
            options->commitReplyPort();
            options->commitHoldLimit();
        }

        setVisible (false); // ends the modal state, which deletes the window
    }

    void componentBeingDeleted (juce::Component&) override
    {
        // The owner is still valid during this call, so the listener is removed now. Clearing the
        // pointer keeps the destructor, which runs inside the delete, from removing it again.
        // Nothing may use a member after that delete.
        owner->removeComponentListener (this);
        owner = nullptr;
        delete this;
    }

    // Not owned; null once the owner has announced its deletion.
    juce::Component* owner;
};

//==============================================================================
OptionsDialog::OptionsDialog (const Values& current, const juce::Array<juce::IPAddress>& localAddresses)
    : values (current)
    , listenChoices (ListenAddress::choices (current.listenAddress, localAddresses))
{
    listenAddressCaption.setText ("Listen on", juce::dontSendNotification);
    addRow (listenAddressCaption, captionHeight);

    listenAddressBox.setComponentID ("listenAddressBox");
    listenAddressBox.setTooltip (
        "The address of this computer that the OSC port is opened on, or a multicast "
        "group to join, typed in (239.1.2.3, or 239.1.2.3@192.168.1.20 for one "
        "interface)");
    listenAddressBox.setEditableText (true);

    for (size_t i = 0; i < listenChoices.size(); ++i)
    {
        // Item ids start at 1 because a ComboBox uses 0 for "nothing selected". The item at index
        // i stays paired with listenChoices[i], which listenAddressChosen() relies on.
        listenAddressBox.addItem (listenChoices[i].caption, (int) i + 1);

        if (listenChoices[i].value == current.listenAddress)
            listenAddressBox.setSelectedItemIndex ((int) i, juce::dontSendNotification);
    }

    listenAddressBox.onChange = [this] { listenAddressChosen(); };
    addRow (listenAddressBox, controlHeight);

    addCheckBox (tcpBox, "tcpBox", "Listen for OSC over TCP too",
                 "Lighting desks and other senders that connect over TCP reach the same port "
                 "number on the same address (not on a multicast group)",
                 current.tcp, [this] { tcpClicked(); });

    tcpFramingBox.setComponentID ("tcpFramingBox");
    tcpFramingBox.setTooltip ("How each packet is marked off on a TCP connection");
    // The id is the framing's number plus one, again to keep clear of 0; tcpFramingChosen()
    // subtracts the one.
    tcpFramingBox.addItem ("Recognise from the first byte", 1 + (int) OscStream::Framing::recognise);
    tcpFramingBox.addItem ("Size prefix (OSC 1.0)", 1 + (int) OscStream::Framing::sizePrefix);
    tcpFramingBox.addItem ("SLIP (OSC 1.1)", 1 + (int) OscStream::Framing::slip);
    tcpFramingBox.setSelectedId (1 + (int) current.tcpFraming, juce::dontSendNotification);
    tcpFramingBox.setEnabled (current.tcp);
    tcpFramingBox.onChange = [this] { tcpFramingChosen(); };
    addRow (tcpFramingBox, controlHeight);

    allowedSendersCaption.setText ("Allowed senders", juce::dontSendNotification);
    addRow (allowedSendersCaption, captionHeight, gapBetweenOptions);

    allowedSendersEditor.setComponentID ("allowedSendersEditor");
    allowedSendersEditor.setTooltip ("Messages from any other sender are dropped");
    allowedSendersEditor.setTextToShowWhenEmpty ("Anyone may send", juce::Colours::grey);
    // Enter still calls onReturnKey, but neither key stops at the field: Escape goes on to the
    // window, which closes the dialog.
    allowedSendersEditor.setEscapeAndReturnKeysConsumed (false);
    allowedSendersEditor.setText (current.allowedSendersText, juce::dontSendNotification);
    allowedSendersEditor.onTextChange = [this] { allowedSendersTyped(); };
    allowedSendersEditor.onReturnKey = [this] { commitAllowedSenders(); };
    allowedSendersEditor.onFocusLost = [this] { commitAllowedSenders(); };
    addRow (allowedSendersEditor, controlHeight);

    allowedSendersHelp.setText ("Addresses and ranges, separated by commas or spaces, for example "
                                "192.168.1.50, 192.168.1.0/24. Leave empty to let anyone send.",
                                juce::dontSendNotification);
    allowedSendersHelp.setFont (juce::Font (13.0f));
    addRow (allowedSendersHelp, 36);

    allowedSendersMessage.setComponentID ("allowedSendersMessage");
    allowedSendersMessage.setFont (juce::Font (13.0f));
    addRow (allowedSendersMessage, 54);
    // Setting the text above sent no notification, so the message has to be filled in once by
    // hand. It reads values, which the initialiser list has already set.
    allowedSendersTyped();

    answersCaption.setText ("Answers to /mirvane/ping go to port", juce::dontSendNotification);
    addRow (answersCaption, captionHeight, gapBetweenOptions);

    replyPortEditor.setComponentID ("replyPortEditor");
    replyPortEditor.setTooltip ("The port on the sender's computer that answers go to");
    replyPortEditor.setTextToShowWhenEmpty ("The port the message came from", juce::Colours::grey);
    // Five digits are enough for the highest port, 65535.
    replyPortEditor.setInputRestrictions (5, "0123456789");
    replyPortEditor.setEscapeAndReturnKeysConsumed (false);
    // Port 0 is shown as an empty field, so the hint about the port the message came from appears
    // in its place.
    replyPortEditor.setText (current.replyPort != 0 ? juce::String (current.replyPort) : juce::String(),
                             juce::dontSendNotification);
    replyPortEditor.onReturnKey = [this] { commitReplyPort(); };
    replyPortEditor.onFocusLost = [this] { commitReplyPort(); };
    addRow (replyPortEditor, controlHeight);

    addCheckBox (replySentBox, "replySentBox", "Answer each message that sent keys with /mirvane/sent",
                 "The answer names the row that sent the keys: its number and description", current.replySent,
                 [this] { replySentClicked(); });

    holdLimitCaption.setText ("Release held keys after (seconds)", juce::dontSendNotification);
    addRow (holdLimitCaption, captionHeight, gapBetweenOptions);

    holdLimitEditor.setComponentID ("holdLimitEditor");
    holdLimitEditor.setTooltip (
        "A key held by a Hold or Repeat row goes up after this long even when its release "
        "never comes: a sender can go away without one");
    holdLimitEditor.setEscapeAndReturnKeysConsumed (false);
    holdLimitEditor.setText (juce::String (current.holdLimitSeconds), juce::dontSendNotification);
    holdLimitEditor.onTextChange = [this] { holdLimitTyped(); };
    holdLimitEditor.onReturnKey = [this] { commitHoldLimit(); };
    holdLimitEditor.onFocusLost = [this] { commitHoldLimit(); };
    addRow (holdLimitEditor, controlHeight);

    holdLimitMessage.setComponentID ("holdLimitMessage");
    holdLimitMessage.setFont (juce::Font (13.0f));
    addRow (holdLimitMessage, 36);
    // Fills in the first message, as for the allowed senders.
    holdLimitTyped();

    addCheckBox (
        advertiseBox, "advertiseBox", "Advertise on the network (Zeroconf)",
        "While the port is open, OSC apps on tablets and phones on this network list "
        "Mirvane by its name, without typing in its address and port",
        current.advertise, [this] { advertiseClicked(); }, gapBetweenOptions);

    addCheckBox (
        startAtLoginBox, "startAtLoginBox", "Start Mirvane when I log in",
        "Starts Mirvane hidden in the tray each time you log in", StartAtLogin::isEnabled(),
        [this] { startAtLoginClicked(); }, gapBetweenOptions);

    // Comes after the last addRow(): the height is the sum of the rows, and the resized() that
    // this causes places them. The window then takes this size.
    setSize (idealWidth, getIdealHeight());
}

juce::DialogWindow* OptionsDialog::show (juce::Component& owner, const Values& current,
                                         const juce::Array<juce::IPAddress>& localAddresses,
                                         std::function<void (const Values&)> onChange)
{
    auto content = std::make_unique<OptionsDialog> (current, localAddresses);
    // Set after construction, so building the controls cannot report a change to the caller.
    content->onChange = std::move (onChange);

    auto* window = new Window (owner, std::move (content));
    window->setVisible (true);
    // The last argument has the window deleted when its modal state ends. The caller therefore
    // gets a pointer it does not own and which dangles after the dialog is closed.
    window->enterModalState (true, nullptr, true);
    return window;
}

// Does not go through changed(), since this choice is not part of Values and is kept by the
// system.
void OptionsDialog::startAtLoginClicked()
{
    StartAtLogin::setEnabled (startAtLoginBox.getToggleState());

    // The box shows what the system has now, also when it refused the change.
    startAtLoginBox.setToggleState (StartAtLogin::isEnabled(), juce::dontSendNotification);
}

//==============================================================================
void OptionsDialog::addRow (juce::Component& component, int height, int gapAbove)
{
    // The row keeps a plain pointer; the components passed in are members of this dialog and live
    // as long as the rows do. The order of the calls is the order on screen.
    rows.push_back ({&component, height, gapAbove});
    addAndMakeVisible (component);
}

void OptionsDialog::addCheckBox (juce::ToggleButton& box, const char* componentId, const char* text,
                                 const char* tooltip, bool on, std::function<void()> clicked, int gapAbove)
{
    box.setComponentID (componentId);
    box.setButtonText (text);
    box.setTooltip (tooltip);
    // Set without notification and before onClick, so showing the current value does not count as
    // a click.
    box.setToggleState (on, juce::dontSendNotification);
    box.onClick = std::move (clicked);
    addRow (box, controlHeight, gapAbove);
}

// Must add up the same parts that resized() takes away. With the rows of the constructor the
// heights come to 448, the five gaps of 14 to 70 and the two margins to 24, which gives 542.
int OptionsDialog::getIdealHeight() const
{
    int height = 2 * margin;

    for (const auto& row : rows)
        height += row.gapAbove + row.height;

    return height;
}

void OptionsDialog::resized()
{
    auto area = getLocalBounds().reduced (margin);

    for (const auto& row : rows)
    {
        area.removeFromTop (row.gapAbove);
        row.component->setBounds (area.removeFromTop (row.height));
    }
}

//==============================================================================
void OptionsDialog::listenAddressChosen()
{
    const auto index = listenAddressBox.getSelectedItemIndex();
    juce::String chosen;

    if (index >= 0 && index < (int) listenChoices.size())
    {
        chosen = listenChoices[(size_t) index].value;
    }
    else
    {
        // Typed in: a multicast group is taken; anything else shows what is in effect again.
        const auto typed = listenAddressBox.getText().trim();
        const auto target = ListenTarget::read (typed);

        if (! target.has_value() || ! target->isGroup)
        {
            // Selects the choice in effect without notification, so that restoring it does not
            // call this method again.
            for (size_t i = 0; i < listenChoices.size(); ++i)
                if (listenChoices[i].value == values.listenAddress)
                    listenAddressBox.setSelectedItemIndex ((int) i, juce::dontSendNotification);

            if (ListenTarget::read (values.listenAddress).value_or (ListenTarget::Target{}).isGroup)
                listenAddressBox.setText (values.listenAddress, juce::dontSendNotification);

            return;
        }

        chosen = typed;
    }

    if (chosen == values.listenAddress)
        return;

    values.listenAddress = chosen;
    changed();
}

// Parses into a local filter, so an unfinished text never alters the one in effect.
void OptionsDialog::allowedSendersTyped()
{
    SenderFilter typed;
    const auto result = SenderFilter::parse (allowedSendersEditor.getText(), typed);

    if (result.wasOk())
    {
        // Drops the error colour, so the label returns to its default text colour.
        allowedSendersMessage.removeColour (juce::Label::textColourId);
        allowedSendersMessage.setText (ListenStatus::whoMaySend (typed), juce::dontSendNotification);
    }
    else
    {
        allowedSendersMessage.setColour (juce::Label::textColourId, juce::Colour (errorColour));
        // Names the senders from values, not from the typed text, because those are the ones still
        // let through.
        allowedSendersMessage.setText (result.getErrorMessage() + " Until it is corrected: " +
                                           ListenStatus::whoMaySend (values.allowedSenders),
                                       juce::dontSendNotification);
    }
}

void OptionsDialog::commitAllowedSenders()
{
    const auto text = allowedSendersEditor.getText();

    // Compares the texts, not the filters: the same list with other spacing counts as new, and the
    // user's own spelling is kept.
    if (text == values.allowedSendersText)
        return;

    SenderFilter typed;

    if (SenderFilter::parse (text, typed).failed())
        return;

    // The text and its filter are replaced together, so that they always describe the same
    // senders.
    values.allowedSendersText = text;
    values.allowedSenders = typed;
    changed();
}

void OptionsDialog::commitReplyPort()
{
    // A text that gives no port becomes 0, the value for answering to the port the message came
    // from. Unlike the other two fields, this one has no text that is refused.
    const auto port = PortText::parse (replyPortEditor.getText()).value_or (0);

    if (port == values.replyPort)
        return;

    values.replyPort = port;
    changed();
}

void OptionsDialog::replySentClicked()
{
    values.replySent = replySentBox.getToggleState();
    changed();
}

void OptionsDialog::advertiseClicked()
{
    values.advertise = advertiseBox.getToggleState();
    changed();
}

void OptionsDialog::tcpClicked()
{
    values.tcp = tcpBox.getToggleState();
    // The framing keeps its value while TCP is off; only its box is disabled.
    tcpFramingBox.setEnabled (values.tcp);
    changed();
}

void OptionsDialog::tcpFramingChosen()
{
    const auto framing = (OscStream::Framing) (tcpFramingBox.getSelectedId() - 1);

    // Id 0 means that nothing is selected, and the cast above would have made -1 of it.
    if (tcpFramingBox.getSelectedId() < 1 || framing == values.tcpFraming)
        return;

    values.tcpFraming = framing;
    changed();
}

// PanelSettings::writeTo() stores the framing as its enum number, so sizePrefix has to be 1 and
// slip 2 for a stored choice to be read back as the same one.
OscStream::Framing OptionsDialog::readTcpFraming (const juce::String& text)
{
    const auto number = text.trim();

    if (number == "1")
        return OscStream::Framing::sizePrefix;

    if (number == "2")
        return OscStream::Framing::slip;

    return OscStream::Framing::recognise;
}

// Call this after values is updated: the receiver gets the complete set, not the one option that
// changed.
void OptionsDialog::changed()
{
    if (onChange != nullptr)
        onChange (values);
}

//==============================================================================
std::optional<int> OptionsDialog::readHoldLimit (const juce::String& text)
{
    const auto digits = text.trim();

    // The length limit keeps the number well within an int before it is converted. "0030" gives
    // 30, while "-5", "1.5" and "000030" are refused here; "0" and "3601" pass and fail the range
    // check below.
    if (digits.isEmpty() || digits.length() > 5 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    const int seconds = digits.getIntValue();

    if (seconds < minHoldLimitSeconds || seconds > maxHoldLimitSeconds)
        return std::nullopt;

    return seconds;
}

// Only reports on the text; values changes in commitHoldLimit(). An invalid text shows the limit
// still in effect.
void OptionsDialog::holdLimitTyped()
{
    if (readHoldLimit (holdLimitEditor.getText()))
    {
        holdLimitMessage.removeColour (juce::Label::textColourId);
        holdLimitMessage.setText (
            "Keys held by Hold and Repeat rows go up after this long without their release.",
            juce::dontSendNotification);
    }
    else
    {
        holdLimitMessage.setColour (juce::Label::textColourId, juce::Colour (errorColour));
        holdLimitMessage.setText ("Whole seconds from " + juce::String (minHoldLimitSeconds) + " to " +
                                      juce::String (maxHoldLimitSeconds) + ". Until it is corrected: " +
                                      juce::String (values.holdLimitSeconds) + " s.",
                                  juce::dontSendNotification);
    }
}

void OptionsDialog::commitHoldLimit()
{
    const auto seconds = readHoldLimit (holdLimitEditor.getText());

    // Compares numbers, not texts: with 30 in effect, "030" changes nothing.
    if (! seconds || *seconds == values.holdLimitSeconds)
        return;

    values.holdLimitSeconds = *seconds;
    changed();
}
