// The text of the "My IPs" alert.

#include "panel/LocalAddresses.h"

#include <gtest/gtest.h>

namespace
{
// Ends with a line break, and every listed address begins with another, so a blank line separates
// the header from the list.
const juce::String header = "These are the local IP addresses assigned to this machine:\n";

juce::Array<juce::IPAddress> addresses (std::initializer_list<const char*> texts)
{
    juce::Array<juce::IPAddress> list;

    for (const auto* text : texts)
        list.add (juce::IPAddress (text));

    return list;
}
} // namespace

// This hint is for a list holding the loopback address and nothing else. An empty list gets the
// bare header, as a later test shows.
TEST (LocalAddressesTest, OnlyLoopbackMeansNoNetwork)
{
    EXPECT_EQ (LocalAddresses::describe (addresses ({"127.0.0.1"})),
               header + "\nNo IPs found - No active network connection?");
}

TEST (LocalAddressesTest, ListsPrivateAddressesInTheOrderGiven)
{
    EXPECT_EQ (LocalAddresses::describe (addresses ({"127.0.0.1", "192.168.1.20", "10.0.0.5"})),
               header + "\n192.168.1.20\n10.0.0.5");

    EXPECT_EQ (LocalAddresses::describe (
                   addresses ({"127.0.0.1", "10.0.0.5", "8.8.8.8", "172.20.1.2", "192.168.1.20"})),
               header + "\n10.0.0.5\n172.20.1.2\n192.168.1.20");

    // Without the loopback address in front, a single private address is still listed.
    EXPECT_EQ (LocalAddresses::describe (addresses ({"192.168.1.20"})), header + "\n192.168.1.20");
}

TEST (LocalAddressesTest, NoPrivateAddressGivesTheHeaderAlone)
{
    EXPECT_EQ (LocalAddresses::describe (addresses ({"127.0.0.1", "93.184.216.34", "169.254.3.4"})), header);
    EXPECT_EQ (LocalAddresses::describe (addresses ({"93.184.216.34"})), header);
    EXPECT_EQ (LocalAddresses::describe ({}), header);
}

TEST (LocalAddressesTest, PrivateRangesIncludeTheirBounds)
{
    struct Case
    {
        const char* address;
        bool listed;
    };

    const Case cases[] = {
        {"10.0.0.0", true},        {"10.255.255.255", true},   {"9.255.255.255", false},
        {"11.0.0.0", false},       {"172.16.0.0", true},       {"172.31.255.255", true},
        {"172.15.255.255", false}, {"172.32.0.0", false},      {"192.168.0.0", true},
        {"192.168.255.255", true}, {"192.167.255.255", false}, {"192.169.0.0", false},
        {"127.0.0.1", false},      {"169.254.3.4", false},     {"224.0.0.1", false},
        {"0.0.0.0", false},        {"255.255.255.255", false}, {"8.8.8.8", false},
    };

    for (const auto& c : cases)
    {
        // The loopback address in front, as the machine reports it.
        const auto text = LocalAddresses::describe (addresses ({"127.0.0.1", c.address}));
        EXPECT_EQ (text, c.listed ? header + "\n" + c.address : header) << c.address;
    }
}

TEST (LocalAddressesTest, IPv6AddressesAreNeverListed)
{
    const auto list =
        addresses ({"127.0.0.1", "fe80::1", "fd12:3456::1", "::1", "::ffff:192.168.1.20", "10.1.2.3"});

    for (int i = 1; i < 5; ++i)
        ASSERT_TRUE (list[i].isIPv6) << list[i].toString();

    EXPECT_EQ (LocalAddresses::describe (list), header + "\n10.1.2.3");

    juce::Array<juce::IPAddress> onlyIPv6;
    onlyIPv6.add (juce::IPAddress ("fd00::5"));
    // A single entry that is not loopback gives the header without the hint.
    EXPECT_EQ (LocalAddresses::describe (onlyIPv6), header);
}
