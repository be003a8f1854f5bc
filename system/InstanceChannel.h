#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** One running copy of the program per user and configuration folder.

    The first start for a folder claims it and listens; a later start finds it there, hands it
    a request (show the window, or nothing for a hidden start) and ends. The claim lasts as
    long as this object and ends with the process however it ends, so a copy that crashed
    never blocks the next start.

    Linux: a lock file held with flock() and a Unix-domain socket beside it, both named after
    the user and the folder, in $XDG_RUNTIME_DIR when that is the user's own private folder,
    else in the folder itself. The socket is the user's only (mode 0600), and a request is
    taken only from a peer of the same user (its credentials, SO_PEERCRED).
    Windows: a mutex in the session's namespace ("Local\") and a message-only window whose class
    is named after the user and the folder; the later start lets the first take the
    foreground and sends it the request.

    The parts that differ live in system/InstanceChannel<Platform>.cpp, the names and the
    requests' text in InstanceChannel.cpp. Everything runs on the message thread, requests
    included.
*/
class InstanceChannel final
{
public:
    enum class Request
    {
        show,       // show the window and bring it to the front
        hiddenStart // a start with --hidden: nothing to do
    };

    enum class Role
    {
        first,      // this copy owns the folder (or nothing could be claimed: it runs on its own)
        handedOver, // another copy owns it and took the request: this one ends
        noAnswer    // another copy owns it but took no request in time
    };

    /** Claims the folder for this copy, or hands the request to the copy that owns it. A copy
        that is still starting gets up to answerWaitMilliseconds to listen and answer. */
    InstanceChannel (const juce::File& folder, Request request, int answerWaitMilliseconds = 5000);
    ~InstanceChannel();

    Role getRole() const noexcept { return role; }

    /** Where later starts find this copy: the socket's path on Linux, the window class on
        Windows; empty when this copy does not listen. */
    juce::String getAddress() const;

    /** Called with each request a later start hands over (first copy only). */
    std::function<void (Request)> onRequest;

    //==============================================================================
    /** The name of the lock and the channel for a user and a folder's full path: "mirvane-" and
        sixteen hexadecimal digits, the same for the same user and path. */
    static juce::String makeName (const juce::String& user, const juce::String& folderPath);

    /** A request as it travels: one word and a line end. */
    static juce::String encode (Request request);

    /** The request a later start sent, or nothing when the text is not exactly one request. */
    static std::optional<Request> decode (const juce::String& received);

    /** What the first copy answers once it took a request. */
    static juce::String acknowledgement();

private:
    /** What each platform does, in system/InstanceChannel<Platform>.cpp. */
    class Native
    {
    public:
        virtual ~Native() = default;

        enum class Claim
        {
            owned,      // this process holds the lock now
            held,       // another process holds it
            unavailable // no lock can be made here
        };

        enum class HandOver
        {
            taken,
            notListening, // nobody listens (yet): try again
            noAnswer
        };

        virtual Claim claim() = 0;

        /** The owner's side: starts taking requests. */
        virtual bool listen() = 0;

        /** A later start's side: sends the request and waits until the deadline (a
            millisecond counter) for the owner's answer. */
        virtual HandOver handOver (Request request, juce::uint32 deadline) = 0;

        /** Empty when not listening. */
        virtual juce::String getAddress() const = 0;
    };

    class PlatformChannel; // the Native of the platform built for

    static std::unique_ptr<Native> createNative (InstanceChannel& channel, const juce::File& folder);

    std::unique_ptr<Native> native;
    Role role = Role::first;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceChannel)
};
