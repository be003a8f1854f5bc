// Claiming a folder, the names and the requests' text, the same on every platform.

#include "system/InstanceChannel.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int retryMilliseconds = 20;
}

InstanceChannel::InstanceChannel (const juce::File& folder, Request request, int answerWaitMilliseconds)
    : native (createNative (*this, folder))
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, answerWaitMilliseconds);

    for (;;)
    {
        const auto claim = native->claim();

        if (claim != Native::Claim::held)
        {
            // Without a lock, or without a way to listen, this copy runs on its own.
            if (claim == Native::Claim::unavailable || ! native->listen())
                native = nullptr;

            role = Role::first;
            return;
        }

        const auto handOver = native->handOver (request, deadline);

        if (handOver != Native::HandOver::notListening || juce::Time::getMillisecondCounter() >= deadline)
        {
            role = handOver == Native::HandOver::taken ? Role::handedOver : Role::noAnswer;
            native = nullptr;
            return;
        }

        // The owner is still starting, or has just ended: it listens, or lets go, soon.
        juce::Thread::sleep (retryMilliseconds);
    }
}

InstanceChannel::~InstanceChannel() = default;

juce::String InstanceChannel::getAddress() const
{
    return native != nullptr ? native->getAddress() : juce::String();
}

juce::String InstanceChannel::makeName (const juce::String& user, const juce::String& folderPath)
{
    // FNV-1a over the user, a zero and the folder's path: stable across runs and builds,
    // unlike the framework's string hashes, and short enough for a socket's path.
    juce::uint64 hash = 0xcbf29ce484222325ull;

    const auto add = [&hash] (const juce::String& text)
    {
        for (auto* byte = text.toRawUTF8(); *byte != 0; ++byte)
            hash = (hash ^ (juce::uint8) *byte) * 0x100000001b3ull;

        hash = hash * 0x100000001b3ull; // the zero after each part
    };

    add (user);
    add (folderPath);

    return "mirvane-" + juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
}

juce::String InstanceChannel::encode (Request request)
{
    return request == Request::show ? "show\n" : "hidden\n";
}

std::optional<InstanceChannel::Request> InstanceChannel::decode (const juce::String& received)
{
    for (const auto request : {Request::show, Request::hiddenStart})
        if (received == encode (request))
            return request;

    return std::nullopt;
}

juce::String InstanceChannel::acknowledgement()
{
    return "ok\n";
}
