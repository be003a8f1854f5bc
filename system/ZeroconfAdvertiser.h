#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Tells the local network about the open OSC port with DNS-SD (Zeroconf), so that OSC apps on
    tablets and phones list the program: the service "_osc._udp" on the port, and "_osc._tcp"
    on the same port when asked, under one name ("Mirvane on <computer>"). When another service
    of that type has the name, the next alternative name is taken ("Mirvane on studio #2").

    One implementation per platform lives beside this file: Avahi's client library on Linux
    (ZeroconfAdvertiserAvahi.cpp: a thread of Avahi's own talks to the daemon and follows it as
    it stops and starts), DnsServiceRegister on Windows 10 and later (ZeroconfAdvertiserWindows.cpp,
    found in dnsapi.dll at run time). advertise and withdraw are called on the message thread
    and return at once: the work is done on the advertiser's own thread, whose state getStatus
    reads from any thread. */
class ZeroconfAdvertiser
{
public:
    /** What is advertised: the OSC port, over UDP and, when withTcp, over TCP too. */
    struct Service
    {
        int port = 0;
        bool withTcp = false;

        bool operator== (const Service& other) const noexcept
        {
            return port == other.port && withTcp == other.withTcp;
        }
        bool operator!= (const Service& other) const noexcept { return ! operator== (other); }
    };

    /** What the network is told now. */
    struct Status
    {
        enum class State
        {
            withdrawn,     // nothing is asked for, or it was withdrawn
            registering,   // asked for, not confirmed yet
            advertised,    // the network knows the service under name
            notAdvertised, // asked for but it cannot be: reason says why
        };

        State state = State::withdrawn;
        /** The name the service is registered under (registering, advertised). */
        juce::String name;
        /** Why it is not advertised, as the end of a sentence ("no Avahi daemon is running"). */
        juce::String reason;

        bool operator== (const Status& other) const noexcept
        {
            return state == other.state && name == other.name && reason == other.reason;
        }
        bool operator!= (const Status& other) const noexcept { return ! operator== (other); }
    };

    virtual ~ZeroconfAdvertiser() = default;

    /** Advertises the service, registering it anew (also when it is the same service, so a new
        listen address is announced afresh), in place of what was advertised before. */
    virtual void advertise (const Service& service) = 0;

    /** Withdraws the advertisement, if any. */
    virtual void withdraw() = 0;

    /** What the network is told now; safe on any thread. */
    virtual Status getStatus() const = 0;

    //==============================================================================
    static constexpr const char* udpServiceType = "_osc._udp";
    static constexpr const char* tcpServiceType = "_osc._tcp";

    /** "Mirvane on <computerName>", cut to the 63 bytes of UTF-8 a DNS-SD name may have. */
    static juce::String serviceNameFor (const juce::String& computerName);
};

/** The advertiser of the system this program was built for, registering under serviceName. */
std::unique_ptr<ZeroconfAdvertiser> createZeroconfAdvertiser (const juce::String& serviceName);
