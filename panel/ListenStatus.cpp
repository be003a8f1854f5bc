/*
 * Puts the state of the listening port into sentences for the user. tooltip is the entry point: it
 * gathers one line from each describe function, and a function with nothing to say returns an
 * empty string, which is dropped before joining. The functions only read the state passed in, so
 * the text is as current as that state.
 */
#include "panel/ListenStatus.h"

#include "engine/ListenTarget.h"

namespace ListenStatus
{
namespace
{
juce::String whereAndWho (const State& state)
{
    // The checks run from the most basic cause to the least, and the first that applies is the
    // only one reported. A missing port must be caught here because the port is dereferenced
    // further down.
    if (! state.port.has_value())
        return "Port closed: enter a port from 1 to 65535 in the OSC Port field.";

    if (state.addressProblem.isNotEmpty())
        return "Port closed: " + state.addressProblem;

    const auto port = juce::String (*state.port);
    const auto target = ListenTarget::read (state.listenAddress);
    const bool isGroup = target.has_value() && target->isGroup;

    // A group gets its own text, since joining it can fail even when the port is free.
    if (! state.isOpen && isGroup)
        return "Port closed: port " + port + " cannot be opened or the " +
               ListenTarget::describeGroup (*target) + " cannot be joined.";

    if (! state.isOpen)
        return "Port closed: port " + port + " cannot be opened; another program may be using it.";

    const auto where = state.listenAddress.isEmpty() ? juce::String ("all addresses")
                       : isGroup                     ? ListenTarget::describeGroup (*target)
                                                     : state.listenAddress + " only";

    return "Listening on port " + port + ", " + where + ". " + whoMaySend (state.senders);
}
} // namespace

juce::String describeTcp (int port, OscInput::TcpState tcp)
{
    using TcpState = OscInput::TcpState;

    switch (tcp)
    {
        case TcpState::off:
            // Leaves the switch for the empty return below, so TCP that is off adds no line.
            break;
        case TcpState::listening:
            return "Also OSC over TCP on port " + juce::String (port) + ".";
        case TcpState::portTaken:
            return "No OSC over TCP: TCP port " + juce::String (port) +
                   " cannot be listened on; another program may be using it.";
        case TcpState::notForGroup:
            return "No OSC over TCP: TCP does not listen on a multicast group.";
    }

    return {};
}

juce::String tooltip (const State& state)
{
    juce::StringArray lines{whereAndWho (state)};

    // These lines describe a working socket, so a closed port shows only its reason and the key
    // route.
    if (state.isOpen)
    {
        lines.add (describeTcp (state.port.value_or (0), state.tcp));
        lines.add (describeReceiveBuffer (state.receiveBuffer));
        lines.add (describeAdvertisement (state));
    }

    // Shown whether or not the port is open, because key delivery does not depend on it.
    if (state.routeState != Delivery::sent)
        lines.add (juce::String ("Keys cannot be delivered now: ") + describeDelivery (state.routeState) +
                   ".");

    lines.add (describeKeyRoute (state.keyRoute));
    lines.removeEmptyStrings();
    return lines.joinIntoString ("\n");
}

juce::String describeAdvertisement (const State& state)
{
    using Advertised = ZeroconfAdvertiser::Status::State;
    const auto& advertisement = state.advertisement;

    // Repeats the caller's check so that the function also gives the right answer when called on
    // its own.
    if (! state.isOpen)
        return {};

    if (! state.advertise)
        return "Not advertised on the network: turned off in Options.";

    switch (advertisement.state)
    {
        case Advertised::advertised:
            return "Advertised on the network as \"" + advertisement.name + "\".";
        case Advertised::registering:
            return "Being advertised on the network as \"" + advertisement.name + "\".";
        case Advertised::notAdvertised:
            return "Not advertised on the network: " + advertisement.reason + ".";
        case Advertised::withdrawn:
        // A withdrawn advertisement, like an unknown state, is passed over in silence.
        default:
            return {};
    }
}

juce::String describeReceiveBuffer (const State::ReceiveBuffer& buffer)
{
    // Zero or less means there is no size to report.
    if (buffer.granted <= 0)
        return {};

    // Being granted more than was asked for is no shortage, so only the size is given.
    if (buffer.granted >= buffer.asked)
        return "Receive buffer: " + describeSize (buffer.granted) + ".";

    return "Receive buffer: " + describeSize (buffer.granted) + ", less than the " +
           describeSize (buffer.asked) +
           " asked for (the system's limit); a long burst of messages may lose some.";
}

juce::String describeSize (int bytes)
{
    constexpr int kilobyte = 1024, megabyte = 1024 * 1024;

    if (bytes >= megabyte)
    {
        // Works in tenths of a megabyte and omits a zero tenth: 1572864 bytes give 15 and "1.5
        // MB", 2097152 give 20 and "2 MB". Multiplying by 10.0 makes the product a double, so a
        // large int cannot overflow.
        const auto tenths = juce::roundToInt (bytes * 10.0 / megabyte);
        return juce::String (tenths / 10) + (tenths % 10 != 0 ? "." + juce::String (tenths % 10) : "") +
               " MB";
    }

    // Rounded to whole kilobytes: 1536 bytes become "2 KB".
    if (bytes >= kilobyte)
        return juce::String (juce::roundToInt (bytes / (double) kilobyte)) + " KB";

    return juce::String (bytes) + " bytes";
}

juce::String describeKeyRoute (const Platform::KeyRoute& route)
{
    if (route.name.isEmpty())
        return {};

    auto text = "Keys go out through " + route.name + ".";

    if (route.notice.isNotEmpty())
        text << " " << route.notice;

    // The leading line break gives the unused routes a line of their own within the tooltip.
    if (! route.notTaken.isEmpty())
        text << "\nNot used: " << route.notTaken.joinIntoString ("; ") << ".";

    return text;
}

juce::String whoMaySend (const SenderFilter& senders)
{
    // The two extremes are answered first, so the list below is built only for a real restriction.
    if (senders.allowsNobody())
        return "Nobody may send: the list of allowed senders cannot be read; correct it in Options.";

    if (senders.allowsEveryone())
        return "Anyone may send.";

    juce::StringArray names;

    for (const auto& range : senders.getRanges())
        names.add (range.toString());

    // The last name is split off to be joined with "and": three ranges read "A, B and C", while a
    // single one stands alone.
    const auto last = names[names.size() - 1];
    names.remove (names.size() - 1);
    const auto list = names.isEmpty() ? last : names.joinIntoString (", ") + " and " + last;

    return "Only " + list + " may send.";
}
} // namespace ListenStatus
