// The listen addresses offered in Options, and whether a stored one can be used.

#include "panel/ListenAddress.h"

#include <gtest/gtest.h>

namespace
{
// Stands in for the addresses of the machine, so the results do not depend on the computer the
// tests run on. The order is kept, since the choices are expected in it.
juce::Array<juce::IPAddress> addresses (std::initializer_list<const char*> texts)
{
    juce::Array<juce::IPAddress> list;

    for (const auto* text : texts)
        list.add (juce::IPAddress (text));

    return list;
}

// Puts the choices into one text, a line each, so that a single comparison covers their number,
// order, captions and values. The quotes make an empty value or a leading space visible.
juce::String describe (const std::vector<ListenAddress::Choice>& choices)
{
    juce::StringArray lines;

    for (const auto& choice : choices)
        lines.add (choice.caption + " = \"" + choice.value + "\"");

    return lines.joinIntoString ("\n");
}

// The two choices that head every expected list. The empty value is the one that means all
// addresses.
const juce::String allAndThisComputer = "All addresses = \"\"\nThis computer only = \"127.0.0.1\"";
} // namespace

TEST (ListenAddressTest, OffersEveryAddressThenThisComputerThenTheMachinesAddresses)
{
    struct Case
    {
        const char* stored;
        // An initializer_list only refers to its elements. They live as long as the table because
        // it is initialised in place with braces; copying the rows elsewhere would not keep them
        // alive.
        std::initializer_list<const char*> local;
        juce::String expected;
    };

    const Case cases[] = {
        {"", {"127.0.0.1"}, allAndThisComputer},
        {"", {}, allAndThisComputer},
        {"127.0.0.1", {"127.0.0.1"}, allAndThisComputer},
        {"",
         {"127.0.0.1", "192.168.1.20", "10.0.0.5"},
         allAndThisComputer + "\n192.168.1.20 = \"192.168.1.20\"\n10.0.0.5 = \"10.0.0.5\""},
        // Public and link-local addresses can be listened on too; loopback and IPv6 are left out.
        {"",
         {"127.0.0.1", "93.184.216.34", "fe80::1", "169.254.3.4", "127.0.1.1", "192.168.1.20", "::1"},
         allAndThisComputer + "\n93.184.216.34 = \"93.184.216.34\"\n169.254.3.4 = "
                              "\"169.254.3.4\"\n192.168.1.20 = \"192.168.1.20\""},
        {"", {"192.168.1.20", "192.168.1.20"}, allAndThisComputer + "\n192.168.1.20 = \"192.168.1.20\""},
        {"192.168.1.20",
         {"127.0.0.1", "192.168.1.20"},
         allAndThisComputer + "\n192.168.1.20 = \"192.168.1.20\""},
        // A stored value that is not offered is shown last, with the reason.
        {"10.1.2.3",
         {"127.0.0.1", "192.168.1.20"},
         allAndThisComputer +
             "\n192.168.1.20 = \"192.168.1.20\"\n10.1.2.3 (not an address of this computer) = \"10.1.2.3\""},
        {"10.1.2.3", {}, allAndThisComputer + "\n10.1.2.3 (not an address of this computer) = \"10.1.2.3\""},
        {"fe80::1", {}, allAndThisComputer + "\n\"fe80::1\" (not an IPv4 address) = \"fe80::1\""},
        {" 127.0.0.1", {}, allAndThisComputer + "\n\" 127.0.0.1\" (not an IPv4 address) = \" 127.0.0.1\""},
        // Another loopback address works on this computer; it is kept as it is.
        {"127.0.0.2", {"127.0.0.1"}, allAndThisComputer + "\n127.0.0.2 = \"127.0.0.2\""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (ListenAddress::choices (c.stored, addresses (c.local))), c.expected)
            << "stored \"" << c.stored << "\"";
}

TEST (ListenAddressTest, AStoredAddressMustBeOneOfThisComputer)
{
    struct Case
    {
        const char* stored;
        std::initializer_list<const char*> local;
        // Empty when the stored address can be used.
        const char* problem;
    };

    const Case cases[] = {
        {"", {}, ""},
        {"", {"127.0.0.1", "192.168.1.20"}, ""},
        {"127.0.0.1", {}, ""},
        {"127.0.0.1", {"127.0.0.1", "192.168.1.20"}, ""},
        {"127.1.2.3", {"127.0.0.1"}, ""},
        {"192.168.1.20", {"127.0.0.1", "192.168.1.20"}, ""},
        {"169.254.3.4", {"127.0.0.1", "169.254.3.4"}, ""},
        {"192.168.1.20", {"127.0.0.1"}, "192.168.1.20 is not an address of this computer."},
        {"10.1.2.3", {"127.0.0.1", "192.168.1.20"}, "10.1.2.3 is not an address of this computer."},
        {"0.0.0.0", {"127.0.0.1"}, "0.0.0.0 is not an address of this computer."},
        {"192.168.1.2", {"192.168.1.20"}, "192.168.1.2 is not an address of this computer."},
        {"fe80::1", {"fe80::1"}, "\"fe80::1\" is not an IPv4 address."},
        {"my-laptop", {"127.0.0.1"}, "\"my-laptop\" is not an IPv4 address."},
        {"192.168.1.020", {"192.168.1.20"}, "\"192.168.1.020\" is not an IPv4 address."},
        {" ", {"127.0.0.1"}, "\" \" is not an IPv4 address."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (ListenAddress::whyNotUsable (c.stored, addresses (c.local)), c.problem)
            << "stored \"" << c.stored << "\"";
}
