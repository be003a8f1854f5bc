// How a start finds the copy already running for the same user and configuration: the name
// both look for, and the requests a later start sends.

#include "system/InstanceChannel.h"

#include <gtest/gtest.h>

TEST (InstanceChannelTest, TheNameFollowsTheUserAndTheFolderOnly)
{
    const juce::String folder ("/home/ana/.config/Mirvane");
    const auto name = InstanceChannel::makeName ("1000", folder);

    // Pinned: a newer version started while an older one runs must find it under this name.
    EXPECT_EQ (name, "mirvane-388ebd244db63625");
    EXPECT_EQ (InstanceChannel::makeName ("1000", folder), name) << "the same every time";
    EXPECT_NE (InstanceChannel::makeName ("1001", folder), name) << "another user";
    EXPECT_NE (InstanceChannel::makeName ("1000", "/home/ana/other/Mirvane"), name)
        << "another configuration";
    EXPECT_NE (InstanceChannel::makeName ("100", "0/home/ana/.config/Mirvane"), name)
        << "the parts are kept apart";

    // Short enough for a socket's path, and of characters every system takes in a name.
    EXPECT_EQ (name.length(), 24);
    EXPECT_TRUE (name.containsOnly ("mirvane-0123456789abcdef")) << name;
}

TEST (InstanceChannelTest, OnlyAWholeRequestIsTaken)
{
    using Request = InstanceChannel::Request;

    struct Case
    {
        const char* received;
        std::optional<Request> expected;
    };

    const Case cases[] = {
        {"show\n", Request::show},      {"hidden\n", Request::hiddenStart},
        {"show", std::nullopt},         {"", std::nullopt},
        {"\n", std::nullopt},           {"SHOW\n", std::nullopt},
        {" show\n", std::nullopt},      {"show\r\n", std::nullopt},
        {"show\nshow\n", std::nullopt}, {"hidden start\n", std::nullopt},
        {"ok\n", std::nullopt},
    };

    for (const auto& c : cases)
        EXPECT_EQ (InstanceChannel::decode (c.received), c.expected) << juce::String (c.received).quoted();

    for (const auto request : {Request::show, Request::hiddenStart})
        EXPECT_EQ (InstanceChannel::decode (InstanceChannel::encode (request)), request);

    EXPECT_FALSE (InstanceChannel::decode (InstanceChannel::acknowledgement()));
}
