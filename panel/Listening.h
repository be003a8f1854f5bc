#pragma once

#include "engine/Session.h"
#include "panel/OptionsDialog.h"
#include "system/ZeroconfAdvertiser.h"

#include <juce_core/juce_core.h>

#include <optional>

/** Where the OSC port listens and who may send: the port the panel's field names, the
    options, and the rule that turns them into an open or a closed port, with what the status
    square beside the port field says about it. While the port is open (and the options let
    it), the advertiser tells the local network about it. */
class Listening final
{
public:
    Listening (Session& sessionToUse, ZeroconfAdvertiser& advertiserToUse);
    /** Closes the port it opened and withdraws its advertisement. */
    ~Listening();

    /** Opens the port the text names on the listen address; closes it when the text names no
        port or the address cannot be used. Keys held down go up either way. */
    void setPortText (const juce::String& text);

    /** Puts new options into effect at once: a new listen address reopens the port, a new
        list of allowed senders filters the next datagram, turning TCP on or off or a new framing
        reopens the port, a new hold limit counts for the keys held now, where answers go
        applies to the next datagram's answers, and the advertisement is withdrawn or made. */
    void applyOptions (const OptionsDialog::Values& values);
    const OptionsDialog::Values& getOptions() const noexcept { return options; }

    bool isOpen() const noexcept { return session.getInput().isOpen(); }

    /** What the status square's tooltip says now. */
    juce::String getStatusTooltip() const;

    /** What keys sent now would meet, for the tooltip; a change is told through onChange. */
    void setRouteState (Delivery state);

    /** Reads what the advertiser tells the network, for the tooltip; a change is told through
        onChange. The advertiser's state changes on a thread of its own, so the panel asks. */
    void checkAdvertisement();

    /** The port opened or closed, or what the tooltip says changed. */
    std::function<void()> onChange;

private:
    void reopen();
    void updateAdvertisement();

    Session& session;
    ZeroconfAdvertiser& advertiser;
    std::optional<int> port;
    OptionsDialog::Values options;
    juce::String listenAddressProblem; // why the listen address cannot be used, as of the last bind
    Delivery routeState = Delivery::sent;
    ZeroconfAdvertiser::Status advertisement; // as last read

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Listening)
};
