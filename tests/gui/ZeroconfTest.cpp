// The advertisement of the open port on the local network (DNS-SD through Avahi), seen by
// avahi-browse as a tablet's OSC app would see it, against an Avahi daemon of the test's own.

#include "panel/Listening.h"
#include "support/Network.h"
#include "support/PrivateAvahi.h"
#include "support/ProgramSandbox.h"
#include "support/RecordingAdvertiser.h"
#include "support/RecordingPlatform.h"
#include "support/TableFixture.h"
#include "system/ZeroconfAdvertiser.h"

#include <gtest/gtest.h>

namespace
{
using Found = PrivateAvahi::Found;
using Status = ZeroconfAdvertiser::Status;
using State = Status::State;

const juce::String name = "Mirvane on testhost";

/** Waits until the advertiser's status is in this state (at most 10 s); returns the last status. */
Status waitForState (const ZeroconfAdvertiser& advertiser, State state)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    auto status = advertiser.getStatus();

    while (status.state != state && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (20);
        status = advertiser.getStatus();
    }

    return status;
}

/** Starts the daemon of the test's own, or skips the test where it cannot be started at all. */
#define START_PRIVATE_AVAHI(avahi)                                                                           \
    PrivateAvahi avahi;                                                                                      \
    if (avahi.whyUnavailable().isNotEmpty())                                                                 \
    GTEST_SKIP() << "No Avahi daemon of the test's own: " << avahi.whyUnavailable()

/** The lines of the status square's tooltip. */
juce::StringArray tooltipLines (const Listening& listening)
{
    return juce::StringArray::fromLines (listening.getStatusTooltip());
}

/** Listening as the panel drives it, over a session with a recording platform layer. */
struct ListeningOver
{
    explicit ListeningOver (ZeroconfAdvertiser& advertiser)
        : listening (session, advertiser)
    {
    }

    Session session{std::make_unique<RecordingPlatform> (std::make_shared<RecordingPlatform::Shared>())};
    Listening listening;
};
} // namespace

void PrintTo (const ZeroconfAdvertiser::Status& status, std::ostream* stream)
{
    const char* states[] = {"withdrawn", "registering", "advertised", "notAdvertised"};
    *stream << states[(int) status.state] << " \"" << status.name << "\" (" << status.reason << ")";
}

TEST (ZeroconfTest, TheServiceNameIsTheProgramOnTheComputer)
{
    EXPECT_EQ (ZeroconfAdvertiser::serviceNameFor ("studio"), "Mirvane on studio");
    EXPECT_EQ (ZeroconfAdvertiser::serviceNameFor (" studio\n"), "Mirvane on studio");

    // A DNS-SD name holds 63 bytes of UTF-8 at most; a character is never cut in two.
    const auto longName = ZeroconfAdvertiser::serviceNameFor (juce::String::repeatedString ("\xc3\xa9", 40));
    EXPECT_LE (longName.getNumBytesAsUTF8(), 63u);
    EXPECT_EQ (longName,
               "Mirvane on " + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 26));
}

TEST (ZeroconfTest, TheOpenPortIsAdvertisedWithdrawnAndMoved)
{
    START_PRIVATE_AVAHI (avahi);
    const int port = Network::findFreePort(), otherPort = port + 1;
    auto advertiser = createZeroconfAdvertiser (name);
    EXPECT_EQ (advertiser->getStatus().state, State::withdrawn);

    advertiser->advertise ({port, false});
    EXPECT_EQ (waitForState (*advertiser, State::advertised), (Status{State::advertised, name, {}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, port}}), (std::vector<Found>{{name, port}}));
    EXPECT_EQ (avahi.browse ("_osc._tcp"), std::vector<Found>{}) << "no TCP service unless asked";

    // A new port replaces the old one; over TCP too when asked.
    advertiser->advertise ({otherPort, true});
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._tcp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));
    EXPECT_EQ (waitForState (*advertiser, State::advertised), (Status{State::advertised, name, {}}));

    advertiser->withdraw();
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {}), std::vector<Found>{});
    EXPECT_EQ (avahi.browseUntil ("_osc._tcp", {}), std::vector<Found>{});
    EXPECT_EQ (waitForState (*advertiser, State::withdrawn), Status{});

    // Ending the program withdraws it too.
    advertiser->advertise ({port, false});
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, port}}), (std::vector<Found>{{name, port}}));
    advertiser = nullptr;
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {}), std::vector<Found>{});
}

TEST (ZeroconfTest, ANameAnotherServiceHasGivesTheAlternativeName)
{
    START_PRIVATE_AVAHI (avahi);
    const int port = Network::findFreePort();
    ASSERT_TRUE (avahi.publishOther (name, "_osc._udp", 9999));

    auto advertiser = createZeroconfAdvertiser (name);
    advertiser->advertise ({port, false});

    const auto alternative = name + " #2";
    EXPECT_EQ (waitForState (*advertiser, State::advertised), (Status{State::advertised, alternative, {}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, 9999}, {alternative, port}}),
               (std::vector<Found>{{name, 9999}, {alternative, port}}));
}

TEST (ZeroconfTest, TheAdvertisementFollowsTheDaemonAwayAndBack)
{
    START_PRIVATE_AVAHI (avahi);
    const int port = Network::findFreePort();
    auto advertiser = createZeroconfAdvertiser (name);
    advertiser->advertise ({port, false});
    ASSERT_EQ (waitForState (*advertiser, State::advertised).state, State::advertised);

    avahi.stopDaemon();
    EXPECT_EQ (waitForState (*advertiser, State::notAdvertised),
               (Status{State::notAdvertised, {}, "no Avahi daemon is running"}));

    ASSERT_TRUE (avahi.startDaemon());
    EXPECT_EQ (waitForState (*advertiser, State::advertised), (Status{State::advertised, name, {}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, port}}), (std::vector<Found>{{name, port}}));
}

TEST (ZeroconfTest, TheCallerNeverWaitsForADaemonThatDoesNotAnswer)
{
    START_PRIVATE_AVAHI (avahi);
    const int port = Network::findFreePort();
    avahi.freezeDaemon();

    // Each call to a daemon that does not answer would wait for D-Bus's time-out (25 s).
    const auto start = juce::Time::getMillisecondCounter();
    auto advertiser = createZeroconfAdvertiser (name);
    advertiser->advertise ({port, false});
    advertiser->withdraw();
    advertiser->advertise ({port, true});
    advertiser->getStatus();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u) << "the caller waited for the daemon";

    avahi.thawDaemon();
    EXPECT_EQ (waitForState (*advertiser, State::advertised), (Status{State::advertised, name, {}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._tcp", {{name, port}}), (std::vector<Found>{{name, port}}));
}

TEST (ZeroconfTest, WithoutADaemonTheTooltipSaysThePortIsNotAdvertised)
{
    START_PRIVATE_AVAHI (avahi);
    avahi.stopDaemon(); // the system bus stays, with nobody owning Avahi's name on it

    auto advertiser = createZeroconfAdvertiser (name);
    ListeningOver over (*advertiser);
    auto& listening = over.listening;
    int changes = 0;
    listening.onChange = [&changes] { ++changes; };
    listening.setPortText (juce::String (Network::findFreePort()));
    ASSERT_TRUE (listening.isOpen());

    waitForState (*advertiser, State::notAdvertised);
    listening.checkAdvertisement();
    EXPECT_TRUE (
        tooltipLines (listening).contains ("Not advertised on the network: no Avahi daemon is running."))
        << listening.getStatusTooltip();
    EXPECT_EQ (changes, 2) << "the port opened, then the advertisement's state changed";
    listening.checkAdvertisement();
    EXPECT_EQ (changes, 2) << "no change, no call";

    // The daemon that starts later takes the advertisement, and the tooltip says so.
    ASSERT_TRUE (avahi.startDaemon());
    waitForState (*advertiser, State::advertised);
    listening.checkAdvertisement();
    EXPECT_TRUE (tooltipLines (listening).contains ("Advertised on the network as \"" + name + "\"."))
        << listening.getStatusTooltip();
    EXPECT_EQ (changes, 3);
}

TEST (ZeroconfTest, WithoutASystemBusThePortIsNotAdvertised)
{
    const ScopedEnvironment noBus ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/mirvane-test-bus");
    auto advertiser = createZeroconfAdvertiser (name);
    advertiser->advertise ({Network::findFreePort(), false});

    EXPECT_EQ (waitForState (*advertiser, State::notAdvertised),
               (Status{State::notAdvertised, {}, "no Avahi daemon is running"}));
}

TEST (ZeroconfTest, ListeningAdvertisesThePortWhileItIsOpenAndTheOptionsLetIt)
{
    START_PRIVATE_AVAHI (avahi);
    auto advertiser = createZeroconfAdvertiser (name);
    ListeningOver over (*advertiser);
    auto& listening = over.listening;
    const int port = Network::findFreePort(), otherPort = Network::findFreePort();

    listening.setPortText (juce::String (port));
    ASSERT_TRUE (listening.isOpen());
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, port}}), (std::vector<Found>{{name, port}}));

    listening.setPortText (juce::String (otherPort));
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));

    // Turned off in Options, the service goes away at once, and comes back when turned on.
    auto options = listening.getOptions();
    options.advertise = false;
    listening.applyOptions (options);
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {}), std::vector<Found>{});
    EXPECT_TRUE (tooltipLines (listening).contains ("Not advertised on the network: turned off in Options."))
        << listening.getStatusTooltip();

    options.advertise = true;
    listening.applyOptions (options);
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));

    // OSC over TCP turned on adds _osc._tcp on the same port; turned off, it goes.
    options.tcp = true;
    listening.applyOptions (options);
    ASSERT_EQ (over.session.getInput().getTcpState(), OscInput::TcpState::listening);
    EXPECT_EQ (avahi.browseUntil ("_osc._tcp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{name, otherPort}}), (std::vector<Found>{{name, otherPort}}));

    options.tcp = false;
    listening.applyOptions (options);
    EXPECT_EQ (avahi.browseUntil ("_osc._tcp", {}), std::vector<Found>{});

    // A closed port is not advertised.
    listening.setPortText ("");
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {}), std::vector<Found>{});
    EXPECT_FALSE (listening.getStatusTooltip().containsIgnoreCase ("advertised"))
        << listening.getStatusTooltip();
}

TEST (ZeroconfTest, ListeningRegistersAnewWhenThePortOrTheListenAddressChanges)
{
    RecordingAdvertiser advertiser;
    ListeningOver over (advertiser);
    auto& listening = over.listening;
    const int port = Network::findFreePort();
    using Request = std::optional<ZeroconfAdvertiser::Service>;

    listening.setPortText (juce::String (port));
    EXPECT_EQ (advertiser.requests, (std::vector<Request>{ZeroconfAdvertiser::Service{port, false}}));

    auto options = listening.getOptions();
    options.listenAddress = "127.0.0.1";
    listening.applyOptions (options);
    EXPECT_EQ (advertiser.requests.size(), 2u);
    EXPECT_EQ (advertiser.current(), (Request{ZeroconfAdvertiser::Service{port, false}}));

    // An address that cannot be used closes the port: nothing is advertised.
    options.listenAddress = "10.254.254.254";
    listening.applyOptions (options);
    EXPECT_EQ (advertiser.current(), Request{});

    // Options that leave the port as it is leave the advertisement alone.
    options.listenAddress = "";
    listening.applyOptions (options);
    const auto requests = advertiser.requests.size();
    options.replySent = true;
    listening.applyOptions (options);
    EXPECT_EQ (advertiser.requests.size(), requests);
}

TEST (ZeroconfTest, TheRealProgramIsFoundByItsNameOnThePortOfItsSettings)
{
    START_PRIVATE_AVAHI (avahi);
    ProgramSandbox sandbox;
    const auto config = sandbox.makeConfigFolder();
    const int port = Network::findFreePort();
    SystemProbe::writeFile (config + "/Mirvane.stgs", TableFixture::settingsText (port));
    ASSERT_TRUE (sandbox.startProgram ({MIRVANE_PROGRAM}));
    ASSERT_GE (sandbox.waitForBoundPort (port, 30000), 0) << sandbox.lastLogLines();

    const auto programName = ZeroconfAdvertiser::serviceNameFor (juce::SystemStats::getComputerName());
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {{programName, port}}),
               (std::vector<Found>{{programName, port}}))
        << sandbox.lastLogLines();

    // The program's end takes its advertisement along.
    sandbox.stop();
    EXPECT_EQ (avahi.browseUntil ("_osc._udp", {}), std::vector<Found>{});
}
