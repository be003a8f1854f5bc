// Which senders the list of allowed senders lets through, and what it says about text it refuses.

#include "engine/SenderFilter.h"
#include "engine/Ipv4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Turns written lists of senders into filters and compares the ranges read back, and the answers
// for single addresses, with tables of expected results. Parsing fills a filter that the caller
// passes in, so the tests pick its starting state: one that refuses everyone where success has to
// show, and one that lets senders through, or holds a known range, where a refused list must leave
// no trace. A bad address in a table is reported with its text, and the test goes on.
juce::uint32 address (const char* text)
{
    const auto parsed = Ipv4::parse (text);
    EXPECT_TRUE (parsed.has_value()) << text;
    // EXPECT_TRUE records a failure without leaving the function, so a fallback is needed here:
    // value() would throw on an empty optional and end the test before the other cases ran.
    return parsed.value_or (0);
}

SenderFilter parsed (const char* text)
{
    // Starting from nobody makes a parse that reports success but stores nothing visible. A
    // default filter already lets everyone through, so the empty list would pass by accident.
    SenderFilter filter = SenderFilter::nobody();
    const auto result = SenderFilter::parse (text, filter);
    EXPECT_TRUE (result.wasOk()) << text << ": " << result.getErrorMessage();
    return filter;
}

juce::String rangesOf (const SenderFilter& filter)
{
    juce::StringArray texts;

    for (const auto& range : filter.getRanges())
        texts.add (range.toString());

    return texts.joinIntoString (" ");
}
} // namespace

TEST (SenderFilterTest, ListsLetThroughExactlyTheirAddressesAndRanges)
{
    struct Case
    {
        const char* list;
        const char* ranges;               // as read back
        std::vector<const char*> allowed; // senders let through
        std::vector<const char*> refused; // senders dropped
    };

    const Case cases[] = {
        {"", "", {"192.168.1.50", "8.8.8.8", "0.0.0.0", "255.255.255.255"}, {}},
        {"  ,, \t ", "", {"10.0.0.1"}, {}},
        {"192.168.1.50", "192.168.1.50", {"192.168.1.50"}, {"192.168.1.51", "192.168.1.49", "10.0.0.1"}},
        {"192.168.1.50/32", "192.168.1.50", {"192.168.1.50"}, {"192.168.1.51"}},
        {"192.168.1.0/24",
         "192.168.1.0/24",
         {"192.168.1.0", "192.168.1.1", "192.168.1.255"},
         {"192.168.0.255", "192.168.2.0", "10.0.0.1"}},
        {"10.0.0.0/8",
         "10.0.0.0/8",
         {"10.0.0.0", "10.255.255.255", "10.1.2.3"},
         {"9.255.255.255", "11.0.0.0"}},
        {"172.16.0.0/12",
         "172.16.0.0/12",
         {"172.16.0.0", "172.31.255.255"},
         {"172.15.255.255", "172.32.0.0"}},
        {"192.168.1.50/31",
         "192.168.1.50/31",
         {"192.168.1.50", "192.168.1.51"},
         {"192.168.1.49", "192.168.1.52"}},
        {"0.0.0.0/0", "0.0.0.0/0", {"0.0.0.0", "127.0.0.1", "255.255.255.255"}, {}},
        {"128.0.0.0/1", "128.0.0.0/1", {"128.0.0.0", "255.255.255.255"}, {"127.255.255.255", "0.0.0.0"}},
        {"127.0.0.1, 192.168.1.0/24",
         "127.0.0.1 192.168.1.0/24",
         {"127.0.0.1", "192.168.1.77"},
         {"127.0.0.2", "192.168.2.77"}},
        {"192.168.1.50 192.168.1.60",
         "192.168.1.50 192.168.1.60",
         {"192.168.1.50", "192.168.1.60"},
         {"192.168.1.55"}},
        {" 192.168.1.50,192.168.1.60 ,\n10.0.0.0/8,, ",
         "192.168.1.50 192.168.1.60 10.0.0.0/8",
         {"192.168.1.50", "192.168.1.60", "10.9.9.9"},
         {"192.168.1.55"}},
        {"192.168.1.50, 192.168.1.50 192.168.1.50/32", "192.168.1.50", {"192.168.1.50"}, {"192.168.1.5"}},
    };

    for (const auto& c : cases)
    {
        const auto filter = parsed (c.list);
        EXPECT_EQ (rangesOf (filter), c.ranges) << c.list;

        for (const auto* sender : c.allowed)
            EXPECT_TRUE (filter.allows (address (sender))) << c.list << " lets through " << sender;

        for (const auto* sender : c.refused)
            EXPECT_FALSE (filter.allows (address (sender))) << c.list << " drops " << sender;
    }
}

TEST (SenderFilterTest, InvalidEntriesAreRefusedWithAMessageThatNamesThem)
{
    struct Case
    {
        const char* list;
        const char* message;
    };

    const Case cases[] = {
        {"192.168.1.5/24", "\"192.168.1.5/24\" has host bits set; did you mean 192.168.1.0/24?"},
        {"10.0.0.0/8, 10.1.2.3/8", "\"10.1.2.3/8\" has host bits set; did you mean 10.0.0.0/8?"},
        {"192.168.1.1/0", "\"192.168.1.1/0\" has host bits set; did you mean 0.0.0.0/0?"},
        {"192.168.1.51/31", "\"192.168.1.51/31\" has host bits set; did you mean 192.168.1.50/31?"},
        {"10.0.0.0/33", "\"10.0.0.0/33\" is not a range: the number after / must be from 0 to 32."},
        {"10.0.0.0/", "\"10.0.0.0/\" is not a range: the number after / must be from 0 to 32."},
        {"10.0.0.0/-1", "\"10.0.0.0/-1\" is not a range: the number after / must be from 0 to 32."},
        {"10.0.0.0/8/8", "\"10.0.0.0/8/8\" is not a range: the number after / must be from 0 to 32."},
        {"10.0.0.0/abc", "\"10.0.0.0/abc\" is not a range: the number after / must be from 0 to 32."},
        {"10.0.0.0/100", "\"10.0.0.0/100\" is not a range: the number after / must be from 0 to 32."},
        {"192.168.1.300", "\"192.168.1.300\" is not an address: 300 is more than 255."},
        {"256.1.1.1/8", "\"256.1.1.1/8\" is not an address: 256 is more than 255."},
        {"1.2.3.4000", "\"1.2.3.4000\" is not an address: 4000 is more than 255."},
        {"192.168.01.5", "\"192.168.01.5\" has a number with a leading zero; write 192.168.1.5."},
        {"fe80::1", "\"fe80::1\" is an IPv6 address: only IPv4 addresses and ranges can be allowed."},
        {"::1", "\"::1\" is an IPv6 address: only IPv4 addresses and ranges can be allowed."},
        {"::ffff:192.168.1.5",
         "\"::ffff:192.168.1.5\" is an IPv6 address: only IPv4 addresses and ranges can be allowed."},
        {"2001:db8::/32",
         "\"2001:db8::/32\" is an IPv6 address: only IPv4 addresses and ranges can be allowed."},
        {"192.168.1.*",
         "\"192.168.1.*\" is not an IPv4 address or range: write 192.168.1.0/24 for that range."},
        {"10.*.*.*", "\"10.*.*.*\" is not an IPv4 address or range: write 10.0.0.0/8 for that range."},
        {"172.16.*.*", "\"172.16.*.*\" is not an IPv4 address or range: write 172.16.0.0/16 for that range."},
        {"192.168.1.50:8001",
         "\"192.168.1.50:8001\" includes a port: write the address alone (192.168.1.50)."},
    };

    const char* const notAnAddress =
        " is not an IPv4 address or range: write addresses like 192.168.1.50 and ranges like 192.168.1.0/24.";

    // These get the general message although some come close to a special one: a star before a
    // number, a doubled star, stars alone or 300 before the stars give no range to suggest. The
    // semicolon entry shows that it does not separate addresses.
    const char* const notAddresses[] = {
        "localhost", "192.168.1",      "192.168.1.5.6", "192.168..5", "1.2.3.-4",
        "/24",       "192.168.1.1-20", "+1.2.3.4",      "a.b.c.d",    "192.168.1.50;10.0.0.1",
        "*.*.*.*",   "192.168.*.1",    "192.168.1.**",  "300.*.*.*",
    };

    for (const auto& c : cases)
    {
        // A default filter lets everyone through, so any range stored before the refusal would
        // show in the check below.
        SenderFilter filter;
        const auto result = SenderFilter::parse (c.list, filter);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.list;
        EXPECT_TRUE (filter.allowsEveryone()) << c.list << " changed the filter it was refused for";
    }

    for (const auto* entry : notAddresses)
    {
        SenderFilter filter;
        // The valid address in front makes the parser get past one entry, and the message must
        // still quote the second.
        const auto list = juce::String ("192.168.1.50, ") + entry;
        EXPECT_EQ (SenderFilter::parse (list, filter).getErrorMessage(),
                   "\"" + juce::String (entry) + "\"" + notAnAddress)
            << list;
    }
}

TEST (SenderFilterTest, ARefusedListLeavesTheFilterInUseAsItWas)
{
    auto filter = parsed ("192.168.1.0/24");

    EXPECT_TRUE (SenderFilter::parse ("10.0.0.1, 10.0.0.300", filter).failed());
    EXPECT_EQ (rangesOf (filter), "192.168.1.0/24");
    EXPECT_TRUE (filter.allows (address ("192.168.1.9")));
    EXPECT_FALSE (filter.allows (address ("10.0.0.1")));

    // The opposite starting state: a refused list must not open a filter that lets nobody through,
    // as a reset to the default would.
    auto nobody = SenderFilter::nobody();
    EXPECT_TRUE (SenderFilter::parse ("fe80::1", nobody).failed());
    EXPECT_TRUE (nobody.allowsNobody());
    EXPECT_FALSE (nobody.allows (address ("127.0.0.1")));
}

TEST (SenderFilterTest, EveryoneAndNobody)
{
    EXPECT_TRUE (SenderFilter().allowsEveryone());
    EXPECT_TRUE (parsed ("").allowsEveryone());
    // One /0 range covers all addresses, whatever narrower entries stand beside it.
    EXPECT_TRUE (parsed ("10.0.0.1, 0.0.0.0/0").allowsEveryone());
    EXPECT_FALSE (parsed ("0.0.0.0").allowsEveryone());
    EXPECT_FALSE (parsed ("192.168.1.0/24").allowsEveryone());

    EXPECT_TRUE (SenderFilter::nobody().allowsNobody());
    EXPECT_FALSE (SenderFilter::nobody().allowsEveryone());
    EXPECT_FALSE (SenderFilter().allowsNobody());
    EXPECT_FALSE (parsed ("").allowsNobody());
}

TEST (SenderFilterTest, CopiesShareTheListAndCanBeReadFromManyThreads)
{
    const auto original = parsed ("192.168.1.0/24, 10.0.0.5");
    const auto copy = original;
    // Compares the addresses of the two lists, not their contents: a copy refers to the same list
    // object.
    EXPECT_EQ (&copy.getRanges(), &original.getRanges());

    const auto inside = address ("192.168.1.77");
    const auto outside = address ("192.168.2.77");
    // Both threads add to this count, so it has to be atomic. The result is checked once, after
    // they end.
    std::atomic<int> wrongAnswers{0};

    auto reader = [&]
    {
        for (int i = 0; i < 100000; ++i)
            if (! copy.allows (inside) || copy.allows (outside))
                ++wrongAnswers;
    };

    std::thread first (reader), second (reader);
    // Both joins must come before the test returns: the threads use its locals by reference, and
    // destroying a std::thread that is still joinable ends the program.
    first.join();
    second.join();
    EXPECT_EQ (wrongAnswers.load(), 0);
}
