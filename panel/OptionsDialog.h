#pragma once

#include "engine/KeyPlayer.h"
#include "engine/OscStream.h"
#include "engine/SenderFilter.h"
#include "panel/ListenAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

/** The content of the "Options" window: where the port listens, whether OSC over TCP listens
    too and how its connections frame packets, who may send, where answers go, how long a key
    may stay down (the hold limit), whether the port is advertised on the network, and whether
    Mirvane starts when the user
    logs in (read from the system each time the window opens).

    A choice in the listen-address list, the TCP box and the framing list take effect at once. The list of allowed senders
    and the hold limit are checked as they are typed (the message below each says what is
    wrong, or for the senders who may send) and take effect when Enter is pressed, the field
    is left or the window is closed; a text that is not valid then is not used, and the value
    before it stays in effect. The reply port takes effect the same way; the boxes for answering
    sent keys and for the advertisement at once.

    The options are stacked in rows, top to bottom; a new option is a member and one more
    addRow call in the constructor. */
class OptionsDialog final : public juce::Component
{
public:
    struct Values
    {
        /** The stored listen address: empty for every local address. */
        juce::String listenAddress;
        /** The allowed senders as the user wrote them, and the filter they describe. */
        juce::String allowedSendersText;
        SenderFilter allowedSenders;
        /** The port answers go to on the sender's computer; 0 for the port it sent from. */
        int replyPort = 0;
        /** Whether each row that sent keys is answered with /mirvane/sent. */
        bool replySent = false;
        /** Held keys go up after this many seconds without their release. */
        int holdLimitSeconds = KeyPlayer::defaultHoldLimitSeconds;
        /** Whether OSC over TCP listens on the same port and address too. */
        bool tcp = false;
        /** How TCP connections frame their packets. */
        OscStream::Framing tcpFraming = OscStream::Framing::recognise;
        /** Whether the open port is advertised on the local network (Zeroconf). */
        bool advertise = true;
    };

    static constexpr int minHoldLimitSeconds = 1;
    static constexpr int maxHoldLimitSeconds = 3600;

    /** The framing a stored number gives: "1" the size prefix, "2" SLIP, anything else
        recognised from the first byte. */
    static OscStream::Framing readTcpFraming (const juce::String& text);

    /** The hold limit a text gives (stored or typed): whole seconds within the bounds, spaces
        around allowed; nothing for anything else. */
    static std::optional<int> readHoldLimit (const juce::String& text);

    OptionsDialog (const Values& current, const juce::Array<juce::IPAddress>& localAddresses);

    /** Opens the dialog in a modal window centred on owner. The window deletes itself when
        it is closed or when owner is deleted; onChange is called with the new values each
        time one of them takes effect. */
    static juce::DialogWindow* show (juce::Component& owner, const Values& current,
                                     const juce::Array<juce::IPAddress>& localAddresses,
                                     std::function<void (const Values&)> onChange);

    /** Called with the new values when either of them takes effect. */
    std::function<void (const Values&)> onChange;

    /** The values in effect. */
    const Values& getValues() const { return values; }

    /** Puts the typed list of allowed senders into effect when it is valid and new. */
    void commitAllowedSenders();

    /** Puts the typed reply port into effect when it is new (a text that names no port
        answers to the sender's port). */
    void commitReplyPort();
    /** Puts the typed hold limit into effect when it is valid and new. */
    void commitHoldLimit();

    /** The height that shows every row. */
    int getIdealHeight() const;

    void resized() override;

    static constexpr int idealWidth = 440;

private:
    class Window;

    void addRow (juce::Component& component, int height, int gapAbove = 0);
    void addCheckBox (juce::ToggleButton& box, const char* componentId, const char* text, const char* tooltip,
                      bool on, std::function<void()> clicked, int gapAbove = 0);
    void listenAddressChosen();
    void allowedSendersTyped();
    void holdLimitTyped();
    void startAtLoginClicked();
    void replySentClicked();
    void tcpClicked();
    void tcpFramingChosen();
    void advertiseClicked();
    void changed();

    Values values;
    std::vector<ListenAddress::Choice> listenChoices;

    struct Row
    {
        juce::Component* component;
        int height;
        int gapAbove;
    };
    std::vector<Row> rows;

    juce::Label listenAddressCaption, allowedSendersCaption, allowedSendersHelp, allowedSendersMessage,
        answersCaption, holdLimitCaption, holdLimitMessage;
    juce::ComboBox listenAddressBox, tcpFramingBox;
    juce::TextEditor allowedSendersEditor, replyPortEditor, holdLimitEditor;
    juce::ToggleButton tcpBox, replySentBox, advertiseBox, startAtLoginBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsDialog)
};
