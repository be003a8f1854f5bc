// The advertisement of the open port through Windows' DNS-SD functions: where dnsapi.dll has
// them (Windows 10 and later) the port is registered, and where it lacks them (older Windows,
// and Wine) the status square's tooltip says the port is not advertised and why.

#include "panel/Listening.h"
#include "support/RecordingPlatform.h"
#include "system/ZeroconfAdvertiser.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace
{
using State = ZeroconfAdvertiser::Status::State;

bool windowsCanAdvertise()
{
    auto* dll = LoadLibraryW (L"dnsapi.dll");
    return dll != nullptr && GetProcAddress (dll, "DnsServiceRegister") != nullptr &&
           GetProcAddress (dll, "DnsServiceDeRegister") != nullptr;
}

/** A UDP port no socket holds now. */
int freePort()
{
    juce::DatagramSocket socket;
    EXPECT_TRUE (socket.bindToPort (0));
    return socket.getBoundPort();
}

/** Waits until the status has left the registering state (at most 10 s). */
ZeroconfAdvertiser::Status settledStatus (const ZeroconfAdvertiser& advertiser)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    auto status = advertiser.getStatus();

    while (status.state == State::registering && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (20);
        status = advertiser.getStatus();
    }

    return status;
}
} // namespace

TEST (WindowsZeroconf, TheTooltipSaysWhatThisWindowsAllows)
{
    auto advertiser = createZeroconfAdvertiser (ZeroconfAdvertiser::serviceNameFor ("testhost"));
    Session session (std::make_unique<RecordingPlatform> (std::make_shared<RecordingPlatform::Shared>()));
    Listening listening (session, *advertiser);
    listening.setPortText (juce::String (freePort()));
    ASSERT_TRUE (listening.isOpen());

    const auto status = settledStatus (*advertiser);
    listening.checkAdvertisement();
    const auto lines = juce::StringArray::fromLines (listening.getStatusTooltip());
    std::cout << "DnsServiceRegister " << (windowsCanAdvertise() ? "is there" : "is missing")
              << "; the tooltip:\n"
              << listening.getStatusTooltip() << std::endl;

    if (! windowsCanAdvertise())
    {
        EXPECT_TRUE (lines.contains (
            "Not advertised on the network: this version of Windows cannot advertise services."))
            << listening.getStatusTooltip();
    }
    else if (status.state == State::advertised)
    {
        EXPECT_TRUE (lines.contains ("Advertised on the network as \"" + status.name + "\"."));
        EXPECT_TRUE (status.name.startsWith ("Mirvane on testhost")) << status.name;
    }
    else
    {
        ASSERT_EQ (status.state, State::notAdvertised);
        EXPECT_TRUE (lines.contains ("Not advertised on the network: " + status.reason + "."));
    }

    // A closed port is withdrawn.
    listening.setPortText ("");
    EXPECT_EQ (advertiser->getStatus().state, State::withdrawn);
}
