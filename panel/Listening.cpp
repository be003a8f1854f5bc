/*
 * Turns the port text and the options into one open or closed OSC input and keeps the network
 * advertisement in step with it. setPortText and applyOptions each store their part; both can lead
 * to reopen, which decides, binds or closes, and then calls updateAdvertisement. onChange tells
 * the panel that something changed, and the panel then asks for the tooltip, which is put together
 * from the stored state at that moment.
 */
#include "panel/Listening.h"

#include "panel/ListenAddress.h"
#include "panel/ListenStatus.h"
#include "panel/PortText.h"

Listening::Listening (Session& sessionToUse, ZeroconfAdvertiser& advertiserToUse)
    : session (sessionToUse)
    , advertiser (advertiserToUse)
{
}

Listening::~Listening()
{
    // Withdrawn first, so that the network is not told of a port that has already closed.
    advertiser.withdraw();
    session.getInput().close();
}

void Listening::setPortText (const juce::String& text)
{
    port = PortText::parse (text);
    reopen();
}

void Listening::applyOptions (const OptionsDialog::Values& values)
{
    // The framing counts only while TCP listens.
    const bool portChanged = values.listenAddress != options.listenAddress || values.tcp != options.tcp ||
                             (values.tcp && values.tcpFraming != options.tcpFraming);
    // Both comparisons need the old options, so they come before the assignment below.
    const bool advertisingChanged = values.advertise != options.advertise;
    options = values;

    auto& dispatcher = session.getDispatcher();

    dispatcher.getKeyPlayer().setHoldLimit (options.holdLimitSeconds);
    dispatcher.setAllowedSenders (options.allowedSenders);
    dispatcher.setAnswers (options.replyPort, options.replySent);

    if (portChanged)
    {
        // reopen updates the advertisement and calls onChange itself; going on from here would do
        // both twice.
        reopen();
        return;
    }

    if (advertisingChanged)
        updateAdvertisement();

    if (onChange != nullptr)
        onChange();
}

void Listening::reopen()
{
    // Whoever held keys down through the port before may never send their release here.
    session.getDispatcher().getKeyPlayer().releaseAll (KeyDecision::Release::portChanged);

    auto& input = session.getInput();
    // Asked again at each bind, because the machine's addresses can change in between.
    listenAddressProblem =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false));

    if (port && listenAddressProblem.isEmpty())
        input.open (*port, options.listenAddress, {options.tcp, options.tcpFraming});
    else
        input.close();

    // Comes after the bind, whose outcome decides isOpen and the TCP state it reads.
    updateAdvertisement();

    if (onChange != nullptr)
        onChange();
}

void Listening::updateAdvertisement()
{
    // _osc._tcp only while TCP listens on the port, not when it was asked for and could not.
    if (isOpen() && options.advertise)
        advertiser.advertise ({*port, session.getInput().getTcpState() == OscInput::TcpState::listening});
    else
        advertiser.withdraw();
}

void Listening::checkAdvertisement()
{
    const auto status = advertiser.getStatus();

    // The panel asks several times a second; without this, onChange would run each time.
    if (status == advertisement)
        return;

    advertisement = status;

    if (onChange != nullptr)
        onChange();
}

juce::String Listening::getStatusTooltip() const
{
    ListenStatus::State state;
    state.port = port;
    state.listenAddress = options.listenAddress;
    state.addressProblem = listenAddressProblem;
    state.isOpen = isOpen();
    state.tcp = session.getInput().getTcpState();
    state.senders = options.allowedSenders;
    state.keyRoute = session.getKeyRoute();
    state.receiveBuffer = {session.getInput().getReceiveBufferBytes(), OscInput::wantedReceiveBufferBytes};
    state.routeState = routeState;
    state.advertise = options.advertise;
    state.advertisement = advertisement;
    return ListenStatus::tooltip (state);
}

void Listening::setRouteState (Delivery state)
{
    if (state == routeState)
        return;

    routeState = state;

    if (onChange != nullptr)
        onChange();
}
