// Where the port listens, read from the stored listen address: every address, one address, or
// a multicast group on every interface or on one; and what Options and the tooltip make of a
// group.

#include "engine/ListenTarget.h"
#include "engine/Ipv4.h"
#include "panel/ListenAddress.h"
#include "panel/ListenStatus.h"

#include <gtest/gtest.h>

TEST (ListenTargetTest, ReadsEveryAddressOneAddressOrAGroup)
{
    const struct
    {
        const char* stored;
        const char* expected; // "" when the text names no target
    } cases[] = {
        {"", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"192.168.1.20", "192.168.1.20"},
        {"239.1.2.3", "multicast group 239.1.2.3 on every interface"},
        {"224.0.0.0", "multicast group 224.0.0.0 on every interface"},
        {"239.255.255.255", "multicast group 239.255.255.255 on every interface"},
        {"239.1.2.3@192.168.1.20", "multicast group 239.1.2.3 on 192.168.1.20"},
        {"240.0.0.1", "240.0.0.1"}, // past 224.0.0.0/4: no group
        {"223.255.255.255", "223.255.255.255"},
        {"192.168.1.5@10.0.0.1", ""}, // only a group takes an interface
        {"239.1.2.3@", ""},
        {"239.1.2.3@eth0", ""},
        {"239.1.2.3 ", ""},
        {"a group", ""},
    };

    for (const auto& c : cases)
    {
        const auto target = ListenTarget::read (c.stored);
        // Stays empty when there is no target, which is what the cases with "" expect.
        juce::String read;

        if (target.has_value())
            read = target->isGroup ? ListenTarget::describeGroup (*target) : Ipv4::toString (target->address);

        EXPECT_EQ (read, c.expected) << c.stored;
    }
}

TEST (ListenTargetTest, AGroupCanBeUsedUnlessItsInterfaceIsNotThisComputers)
{
    const juce::Array<juce::IPAddress> local{juce::IPAddress ("192.168.1.20")};

    // An empty answer means the address can be used; otherwise the answer is the sentence to show.
    EXPECT_EQ (ListenAddress::whyNotUsable ("239.1.2.3", local), "");
    EXPECT_EQ (ListenAddress::whyNotUsable ("239.1.2.3@192.168.1.20", local), "");
    EXPECT_EQ (ListenAddress::whyNotUsable ("239.1.2.3@127.0.0.1", local), "");
    // The message names the interface alone, because the group itself is not at fault. Text that
    // cannot be read is quoted whole instead, as in the next check.
    EXPECT_EQ (ListenAddress::whyNotUsable ("239.1.2.3@10.0.0.1", local),
               "10.0.0.1 is not an address of this computer.");
    EXPECT_EQ (ListenAddress::whyNotUsable ("239.1.2.3@x", local), "\"239.1.2.3@x\" is not an IPv4 address.");

    // A stored address that cannot be used here is still offered, as the last choice. Its caption
    // carries the remark, while its value stays exactly the stored text.
    const auto listed = ListenAddress::choices ("239.1.2.3@10.0.0.1", local);
    EXPECT_EQ (listed.back().caption,
               "multicast group 239.1.2.3 on 10.0.0.1 (not an address of this computer)");
    EXPECT_EQ (listed.back().value, "239.1.2.3@10.0.0.1");
    EXPECT_EQ (ListenAddress::choices ("239.1.2.3", local).back().caption,
               "multicast group 239.1.2.3 on every interface");
}

TEST (ListenTargetTest, TheTooltipNamesTheGroup)
{
    ListenStatus::State state;
    state.port = 8001;
    state.listenAddress = "239.1.2.3";
    state.isOpen = true;
    // Only the start is compared, so lines that follow the first do not matter to this test.
    EXPECT_TRUE (ListenStatus::tooltip (state).startsWith (
        "Listening on port 8001, multicast group 239.1.2.3 on every interface. Anyone may send."))
        << ListenStatus::tooltip (state);

    // Opening a group port can fail at two steps, the port or the joining, and the message names
    // both.
    state.listenAddress = "239.1.2.3@192.168.1.20";
    state.isOpen = false;
    EXPECT_TRUE (
        ListenStatus::tooltip (state).startsWith ("Port closed: port 8001 cannot be opened or the multicast "
                                                  "group 239.1.2.3 on 192.168.1.20 cannot be joined."))
        << ListenStatus::tooltip (state);
}
