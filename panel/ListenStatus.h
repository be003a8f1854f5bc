#pragma once

#include "engine/OscInput.h"
#include "engine/platform/Platform.h"
#include "engine/SenderFilter.h"
#include "system/ZeroconfAdvertiser.h"

#include <optional>

/** What the status square beside the port field tells in its tooltip: where the program
    listens and who may send, or why the port is closed. */
namespace ListenStatus
{
struct State
{
    /** The port the port field names (PortText::parse), if any. */
    std::optional<int> port;
    /** The stored listen address: empty for every local address. */
    juce::String listenAddress;
    /** ListenAddress::whyNotUsable for that address: empty when it can be used. */
    juce::String addressProblem;
    /** Whether the port is open. */
    bool isOpen = false;
    SenderFilter senders;
    /** How keys leave the program. */
    Platform::KeyRoute keyRoute;

    /** The open port's receive buffer in bytes: what the system granted (0 when not known)
        and what the program asked for. */
    struct ReceiveBuffer
    {
        int granted = 0;
        int asked = 0;
    };

    ReceiveBuffer receiveBuffer;

    /** What keys sent now would meet (Platform::getRouteState). */
    Delivery routeState = Delivery::sent;

    /** Whether OSC over TCP listens too, or why it could not. */
    OscInput::TcpState tcp = OscInput::TcpState::off;
    /** Whether the options let the open port be advertised, and what the advertiser says. */
    bool advertise = true;
    ZeroconfAdvertiser::Status advertisement{};
};

/** "Listening on port 8001, all addresses. Anyone may send.", or "Port closed: ..." with
    the reason; whether OSC over TCP listens too, or why it could not; the open port's receive buffer; "Keys cannot be delivered now: route paused."
    while the route cannot deliver them; then how keys leave the program. */
juce::String tooltip (const State& state);

/** What the network is told about the open port: "Advertised on the network as "Mirvane on
    studio".", or "Not advertised on the network: ..." with the reason; empty while the port
    is closed. */
juce::String describeAdvertisement (const State& state);
/** "Also OSC over TCP on port 8001.", or why TCP does not listen; empty when it is off. */
juce::String describeTcp (int port, OscInput::TcpState tcp);

/** "Receive buffer: 4 MB.", or what was granted when that is less than asked and what it
    means; empty when not known. */
juce::String describeReceiveBuffer (const State::ReceiveBuffer& buffer);

/** "208 KB", "4 MB", "1.5 MB" */
juce::String describeSize (int bytes);

/** "Keys go out through XTest (X11).", with the route's notice and the routes not taken. */
juce::String describeKeyRoute (const Platform::KeyRoute& route);

/** "Anyone may send.", "Only 192.168.1.50 and 192.168.1.0/24 may send." or "Nobody may send: ..." */
juce::String whoMaySend (const SenderFilter& senders);
} // namespace ListenStatus
