#include "panel/Listening.h"

#include "panel/ListenAddress.h"
#include "panel/ListenStatus.h"
#include "panel/PortText.h"

Listening::Listening (Session& sessionToUse)
    : session (sessionToUse)
{
}

Listening::~Listening()
{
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
    options = values;

    auto& dispatcher = session.getDispatcher();

    dispatcher.getKeyPlayer().setHoldLimit (options.holdLimitSeconds);
    dispatcher.setAllowedSenders (options.allowedSenders);
    dispatcher.setAnswers (options.replyPort, options.replySent);

    if (portChanged)
        reopen();
    else if (onChange != nullptr)
        onChange();
}

void Listening::reopen()
{
    // Whoever held keys down through the port before may never send their release here.
    session.getDispatcher().getKeyPlayer().releaseAll (KeyDecision::Release::portChanged);

    auto& input = session.getInput();
    listenAddressProblem =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false));

    if (port && listenAddressProblem.isEmpty())
        input.open (*port, options.listenAddress, {options.tcp, options.tcpFraming});
    else
        input.close();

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
