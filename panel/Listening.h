#pragma once

#include "engine/Session.h"
#include "panel/OptionsDialog.h"

#include <juce_core/juce_core.h>

#include <optional>

/** Where the OSC port listens and who may send: the port the panel's field names, the
    options, and the rule that turns them into an open or a closed port, with what the status
    square beside the port field says about it. */
class Listening final
{
public:
    explicit Listening (Session& sessionToUse);
    /** Closes the port it opened. */
    ~Listening();

    /** Opens the port the text names on the listen address; closes it when the text names no
        port or the address cannot be used. Keys held down go up either way. */
    void setPortText (const juce::String& text);

    /** Puts new options into effect at once: a new listen address reopens the port, a new
        list of allowed senders filters the next datagram, turning TCP on or off or a new framing
        reopens the port, a new hold limit counts for the keys
        held now, and where answers go applies to the next datagram's answers. */
    void applyOptions (const OptionsDialog::Values& values);
    const OptionsDialog::Values& getOptions() const noexcept { return options; }

    bool isOpen() const noexcept { return session.getInput().isOpen(); }

    /** What the status square's tooltip says now. */
    juce::String getStatusTooltip() const;

    /** What keys sent now would meet, for the tooltip; a change is told through onChange. */
    void setRouteState (Delivery state);

    /** The port opened or closed, or what the tooltip says changed. */
    std::function<void()> onChange;

private:
    void reopen();

    Session& session;
    std::optional<int> port;
    OptionsDialog::Values options;
    juce::String listenAddressProblem; // why the listen address cannot be used, as of the last bind
    Delivery routeState = Delivery::sent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Listening)
};
