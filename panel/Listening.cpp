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
    const bool addressChanged = values.listenAddress != options.listenAddress;
    options = values;

    session.getDispatcher().setAllowedSenders (options.allowedSenders);
    session.getDispatcher().setAnswers (options.replyPort, options.replySent);

    if (addressChanged)
        reopen();
    else if (onChange != nullptr)
        onChange();
}

void Listening::reopen()
{
    auto& input = session.getInput();
    listenAddressProblem =
        ListenAddress::whyNotUsable (options.listenAddress, juce::IPAddress::getAllAddresses (false));

    if (port && listenAddressProblem.isEmpty())
        input.open (*port, options.listenAddress);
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
    state.senders = options.allowedSenders;
    state.keyRoute = session.getKeyRoute();
    state.receiveBuffer = {session.getInput().getReceiveBufferBytes(), OscInput::wantedReceiveBufferBytes};
    return ListenStatus::tooltip (state);
}
