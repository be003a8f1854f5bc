// The tooltip of the status square: where the program listens and who may send.

#include "panel/ListenStatus.h"

#include <gtest/gtest.h>

namespace
{
// SenderFilter::parse hands its filter back through the second argument, so the filter has to
// exist before the call. The check is EXPECT rather than ASSERT because googletest's ASSERT macros
// return without a value, which a function returning a filter does not allow. A list that does not
// parse therefore fails the test with its text shown, and the case still runs.
SenderFilter senders (const char* list)
{
    SenderFilter filter;
    EXPECT_TRUE (SenderFilter::parse (list, filter).wasOk()) << list;
    return filter;
}

/** The tooltip of an open port on 8001 holds this line (when not empty) between where the port
    listens and how keys leave. */
void expectLineBeforeTheRoute (const ListenStatus::State& state, const juce::String& line)
{
    // This sentence is fixed, so a caller's state needs port 8001, an empty listen address, an
    // open port and no sender filter.
    const juce::String where = "Listening on port 8001, all addresses. Anyone may send.";
    // Only the route's name is used here. A route with a restriction or with rejected alternatives
    // would add text to the tooltip and fail the comparison, so callers pass a name and nothing
    // else.
    const juce::String route = "Keys go out through " + state.keyRoute.name + ".";
    // The whole tooltip is compared, not searched. An empty line must therefore leave no blank
    // line behind, and a line in the wrong place fails as surely as a missing one.
    EXPECT_EQ (ListenStatus::tooltip (state),
               line.isEmpty() ? where + "\n" + route : where + "\n" + line + "\n" + route);
}
} // namespace

// Each state here has an empty key route, receive buffer and advertisement, so the expected
// tooltip is a single sentence pair with no line break after it.
TEST (ListenStatusTest, TooltipSaysWhereTheProgramListensAndWhoMaySend)
{
    struct Case
    {
        // Filled by position: port, listen address, the reason that address cannot be used,
        // whether the port is open, senders, key route, receive buffer. Later members keep their
        // defaults. A member inserted among these would shift the values in every case of this
        // file.
        ListenStatus::State state;
        const char* tooltip;
    };

    // Two inputs look alike but differ: " , " holds no entry and lets anyone send, while
    // SenderFilter::nobody() lets no one send. One /0 entry is enough for "Anyone", even next to
    // 10.0.0.1. For closed ports the reasons have a rank: a missing port comes before an unusable
    // address, and that comes before the general "cannot be opened", as the last case shows by
    // having both of the first two.
    const Case cases[] = {
        {{8001, "", "", true, {}, {}, {}}, "Listening on port 8001, all addresses. Anyone may send."},
        {{8001, "127.0.0.1", "", true, senders ("192.168.1.0/24"), {}, {}},
         "Listening on port 8001, 127.0.0.1 only. Only 192.168.1.0/24 may send."},
        {{9000, "192.168.1.20", "", true, senders ("192.168.1.50"), {}, {}},
         "Listening on port 9000, 192.168.1.20 only. Only 192.168.1.50 may send."},
        {{8001, "", "", true, senders ("192.168.1.50, 10.0.0.0/8"), {}, {}},
         "Listening on port 8001, all addresses. Only 192.168.1.50 and 10.0.0.0/8 may send."},
        {{8001, "", "", true, senders ("192.168.1.50 192.168.1.60/31 10.0.0.0/8"), {}, {}},
         "Listening on port 8001, all addresses. Only 192.168.1.50, 192.168.1.60/31 and 10.0.0.0/8 may "
         "send."},
        {{8001, "", "", true, senders ("10.0.0.1, 0.0.0.0/0"), {}, {}},
         "Listening on port 8001, all addresses. Anyone may send."},
        {{8001, "", "", true, senders (" , "), {}, {}},
         "Listening on port 8001, all addresses. Anyone may send."},
        {{8001, "", "", true, SenderFilter::nobody(), {}, {}},
         "Listening on port 8001, all addresses. Nobody may send: the list of allowed senders cannot be "
         "read; correct it in Options."},
        // Closed ports say why, whoever may send.
        {{8001,
          "10.1.2.3",
          "10.1.2.3 is not an address of this computer.",
          false,
          senders ("192.168.1.50"),
          {},
          {}},
         "Port closed: 10.1.2.3 is not an address of this computer."},
        {{8001, "fe80::1", "\"fe80::1\" is not an IPv4 address.", false, {}, {}, {}},
         "Port closed: \"fe80::1\" is not an IPv4 address."},
        {{8001, "", "", false, {}, {}, {}},
         "Port closed: port 8001 cannot be opened; another program may be using it."},
        {{8001, "192.168.1.20", "", false, {}, {}, {}},
         "Port closed: port 8001 cannot be opened; another program may be using it."},
        {{std::nullopt, "", "", false, {}, {}, {}},
         "Port closed: enter a port from 1 to 65535 in the OSC Port field."},
        {{std::nullopt, "10.1.2.3", "10.1.2.3 is not an address of this computer.", false, {}, {}, {}},
         "Port closed: enter a port from 1 to 65535 in the OSC Port field."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (ListenStatus::tooltip (c.state), c.tooltip);
}

// The route text is checked twice, once from describeKeyRoute alone and once as the end of a
// tooltip, so a change in how the two are joined shows up apart from a change in wording.
TEST (ListenStatusTest, TheTooltipEndsWithHowKeysLeaveTheProgram)
{
    struct Case
    {
        // Holds the route's name, a sentence on what it cannot reach, and the routes passed over,
        // each with its reason.
        Platform::KeyRoute route;
        const char* text;
    };

    // The third case fixes the layout: the restriction follows the name on the same line, and the
    // rejected routes share one new line, separated by semicolons. An empty route gives no text at
    // all.
    const Case cases[] = {
        {{}, ""},
        {{"XTest (X11)", {}, {}}, "Keys go out through XTest (X11)."},
        {{"XTest into XWayland (X11 programs only)",
          "Keys reach only X11 programs on this desktop.",
          {"libei input emulation (Wayland): the desktop offers no RemoteDesktop portal",
           "uinput keyboard device (Wayland): /dev/uinput is missing"}},
         "Keys go out through XTest into XWayland (X11 programs only). Keys reach only X11 programs on this "
         "desktop.\nNot used: libei input emulation (Wayland): the desktop offers no RemoteDesktop portal; "
         "uinput keyboard device (Wayland): /dev/uinput is missing."},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ListenStatus::describeKeyRoute (c.route), c.text);

        ListenStatus::State state{8001, "", "", true, {}, c.route, {}};
        const juce::String where = "Listening on port 8001, all addresses. Anyone may send.";
        // With no route text the tooltip must end after the first line, without a trailing line
        // break.
        EXPECT_EQ (ListenStatus::tooltip (state),
                   juce::String (c.text).isEmpty() ? where : where + "\n" + c.text);
    }
}

// The size line belongs to open ports only, and the warning in it appears only when the system
// granted less than was asked for.
TEST (ListenStatusTest, AnOpenPortTellsHowLargeItsReceiveBufferIs)
{
    constexpr int megabyte = 1024 * 1024;

    struct Case
    {
        // The first number is the size in effect, the second the size asked for.
        ListenStatus::State::ReceiveBuffer buffer;
        const char* text;
    };

    // The unit follows the size: 212992 / 1024 gives 208 KB, 3 * 1048576 / 2 = 1572864 bytes gives
    // 1.5 MB, and 900 stays in bytes because it is below 1024. Getting 8 MB after asking for 4
    // brings no warning.
    const Case cases[] = {
        {{4 * megabyte, 4 * megabyte}, "Receive buffer: 4 MB."},
        {{8 * megabyte, 4 * megabyte}, "Receive buffer: 8 MB."},
        {{212992, 4 * megabyte},
         "Receive buffer: 208 KB, less than the 4 MB asked for (the system's limit); a long burst of "
         "messages may lose some."},
        {{3 * megabyte / 2, 4 * megabyte},
         "Receive buffer: 1.5 MB, less than the 4 MB asked for (the system's limit); a long burst of "
         "messages may lose some."},
        {{900, 4 * megabyte},
         "Receive buffer: 900 bytes, less than the 4 MB asked for (the system's limit); a long burst of "
         "messages may lose some."},
        {{0, 4 * megabyte}, ""}, // not known
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ListenStatus::describeReceiveBuffer (c.buffer), c.text);

        // The route needs a name here, since expectLineBeforeTheRoute expects a route sentence
        // after the buffer line.
        ListenStatus::State state{8001, "", "", true, {}, {"XTest (X11)", {}, {}}, c.buffer};
        expectLineBeforeTheRoute (state, c.text);

        // The buffer sizes stay filled in, so it is the closed port alone that has to suppress the
        // line.
        state.isOpen = false;
        EXPECT_FALSE (ListenStatus::tooltip (state).contains ("Receive buffer")) << "a closed port has none";
    }
}

TEST (ListenStatusTest, TheTooltipSaysWhetherOscOverTcpListensToo)
{
    using TcpState = OscInput::TcpState;

    const std::pair<TcpState, const char*> cases[]{
        {TcpState::off, ""},
        {TcpState::listening, "Also OSC over TCP on port 8001."},
        {TcpState::portTaken,
         "No OSC over TCP: TCP port 8001 cannot be listened on; another program may be using it."},
        {TcpState::notForGroup, "No OSC over TCP: TCP does not listen on a multicast group."},
    };

    for (const auto& [tcp, text] : cases)
    {
        // Delivery::sent is written out only because the TCP state comes after it in the
        // positional list.
        ListenStatus::State state{8001, "", "", true, {}, {"X", {}, {}}, {}, Delivery::sent, tcp};
        const juce::String where = "Listening on port 8001, all addresses. Anyone may send.\n";
        // Each optional line brings its own line break, so TcpState::off leaves the two remaining
        // lines directly under each other.
        EXPECT_EQ (ListenStatus::tooltip (state),
                   where + (juce::String (text).isEmpty() ? "" : juce::String (text) + "\n") +
                       "Keys go out through X.");

        state.isOpen = false;
        EXPECT_FALSE (ListenStatus::tooltip (state).contains ("TCP")) << "a closed port has no TCP either";
    }
}

// Unlike the buffer, TCP and advertising lines, the delivery line also appears when the port is
// closed: the routeLost case expects it below the "Port closed" line.
TEST (ListenStatusTest, TheTooltipSaysWhyKeysCannotBeDeliveredNow)
{
    struct Case
    {
        Delivery routeState;
        bool isOpen;
        const char* tooltip;
    };

    const Case cases[] = {
        {Delivery::sent, true,
         "Listening on port 8001, all addresses. Anyone may send.\nKeys go out through X."},
        {Delivery::routePaused, true,
         "Listening on port 8001, all addresses. Anyone may send.\nKeys cannot be delivered now: route "
         "paused.\nKeys go out through X."},
        {Delivery::routeLost, false,
         "Port closed: port 8001 cannot be opened; another program may be using it.\nKeys cannot be "
         "delivered now: route lost.\nKeys go out through X."},
    };

    for (const auto& c : cases)
    {
        // The TCP state is left at its default. The exact comparison below holds only while that
        // default adds no line.
        ListenStatus::State state{8001, "", "", c.isOpen, {}, {"X", {}, {}}, {}, c.routeState};
        EXPECT_EQ (ListenStatus::tooltip (state), c.tooltip);
    }
}

// The text depends on two members, the user's setting and the advertiser's status, which is why
// describeAdvertisement takes the whole state and not just the status.
TEST (ListenStatusTest, AnOpenPortTellsWhatTheNetworkIsToldAboutIt)
{
    using Advertised = ZeroconfAdvertiser::Status::State;

    struct Case
    {
        // Tells the two withdrawn cases apart: with false the text says it is turned off in
        // Options, with true there is no text yet.
        bool advertise;
        // Holds the state, the name in use and the reason for failure. The name is quoted as
        // given, so "#2" at its end is shown too.
        ZeroconfAdvertiser::Status advertisement;
        const char* text;
    };

    const Case cases[] = {
        {true,
         {Advertised::advertised, "Mirvane on studio", {}},
         "Advertised on the network as \"Mirvane on studio\"."},
        {true,
         {Advertised::registering, "Mirvane on studio #2", {}},
         "Being advertised on the network as \"Mirvane on studio #2\"."},
        {true,
         {Advertised::notAdvertised, {}, "no Avahi daemon is running"},
         "Not advertised on the network: no Avahi daemon is running."},
        {true,
         {Advertised::notAdvertised, {}, "this version of Windows cannot advertise services"},
         "Not advertised on the network: this version of Windows cannot advertise services."},
        {false, {Advertised::withdrawn, {}, {}}, "Not advertised on the network: turned off in Options."},
        {true, {Advertised::withdrawn, {}, {}}, ""}, // not handed to the advertiser yet
    };

    for (const auto& c : cases)
    {
        ListenStatus::State state{8001, "", "", true, {}, {"X", {}, {}}, {}};
        // Set by name after construction, because the positional list above stops at the receive
        // buffer.
        state.advertise = c.advertise;
        state.advertisement = c.advertisement;
        EXPECT_EQ (ListenStatus::describeAdvertisement (state), c.text);

        expectLineBeforeTheRoute (state, c.text);

        state.isOpen = false;
        // Case is ignored because the wordings differ: "Advertised on", "Being advertised" and
        // "Not advertised" must all be absent.
        EXPECT_FALSE (ListenStatus::tooltip (state).containsIgnoreCase ("advertised"))
            << "a closed port has none";
    }
}
