// The Linux advertiser: Avahi's client library on a threaded poll of its own. Every call into
// Avahi is made on that thread ("Avahi's thread" below), as many of them wait for the daemon's
// answer over D-Bus; the message thread only leaves what it wants in a small locked box and
// wakes that thread through an eventfd, and reads the status from another box.

#include "system/ZeroconfAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace
{
using Service = ZeroconfAdvertiser::Service;
using Status = ZeroconfAdvertiser::Status;
using State = Status::State;

class AvahiAdvertiser final : public ZeroconfAdvertiser
{
public:
    explicit AvahiAdvertiser (const juce::String& serviceName)
        : baseName (serviceName)
        , name (serviceName)
    {
        wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        poll = avahi_threaded_poll_new();

        if (wakeFd < 0 || poll == nullptr)
        {
            setStatus ({State::notAdvertised, {}, "the program could not start its Avahi client"});
            return;
        }

        // Before the thread starts, nothing else touches the poll.
        const auto* api = avahi_threaded_poll_get (poll);
        wakeWatch = api->watch_new (api, wakeFd, AVAHI_WATCH_IN, &AvahiAdvertiser::wakeCallback, this);

        // Even the first connection is made on Avahi's thread: it waits for the bus and the daemon.
        timeval now{};
        avahi_elapse_time (&now, 0, 0);
        retryTimeout = api->timeout_new (api, &now, &AvahiAdvertiser::retryCallback, this);
        avahi_threaded_poll_start (poll);
    }

    ~AvahiAdvertiser() override
    {
        if (poll != nullptr)
        {
            // Joins Avahi's thread; the daemon drops what the client registered with its connection.
            avahi_threaded_poll_stop (poll);

            if (client != nullptr)
                avahi_client_free (client);

            if (wakeWatch != nullptr)
                avahi_threaded_poll_get (poll)->watch_free (wakeWatch);

            if (retryTimeout != nullptr)
                avahi_threaded_poll_get (poll)->timeout_free (retryTimeout);

            avahi_threaded_poll_free (poll);
        }

        if (wakeFd >= 0)
            close (wakeFd);
    }

    void advertise (const Service& service) override { ask (service); }

    void withdraw() override { ask (std::nullopt); }

    Status getStatus() const override
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        return status;
    }

private:
    //==============================================================================
    // The message thread's side: what is wanted, handed over without waiting for Avahi.
    void ask (std::optional<Service> service)
    {
        {
            const std::lock_guard<std::mutex> lock (wantedLock);
            wanted = service;
            ++wantedGeneration;
        }

        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
        }
    }

    void setStatus (const Status& newStatus)
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        status = newStatus;
    }

    //==============================================================================
    // Avahi's thread from here on (and the constructor, before it starts).
    static void wakeCallback (AvahiWatch*, int fd, AvahiWatchEvent, void* userdata)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto got = read (fd, &count, sizeof (count));
        static_cast<AvahiAdvertiser*> (userdata)->takeWanted();
    }

    void takeWanted()
    {
        {
            const std::lock_guard<std::mutex> lock (wantedLock);

            if (wantedGeneration == takenGeneration)
                return;

            takenGeneration = wantedGeneration;
            current = wanted;
        }

        // A new request starts from the program's own name: the one that collided may be free again.
        name = baseName;
        registered = false;
        update();
    }

    void connect()
    {
        int error = 0;
        client = avahi_client_new (avahi_threaded_poll_get (poll), AVAHI_CLIENT_NO_FAIL,
                                   &AvahiAdvertiser::clientCallback, this, &error);

        if (client != nullptr)
            return;

        // Without a system bus the client cannot even wait for the daemon: it is tried again.
        clientState = AVAHI_CLIENT_FAILURE;
        clientProblem = error == AVAHI_ERR_NO_DAEMON
                            ? juce::String ("no Avahi daemon is running")
                            : juce::String ("the Avahi client failed (") + avahi_strerror (error) + ")";

        timeval due{};
        avahi_elapse_time (&due, retryMilliseconds, 0);
        avahi_threaded_poll_get (poll)->timeout_update (retryTimeout, &due);
    }

    static void retryCallback (AvahiTimeout*, void* userdata)
    {
        auto& self = *static_cast<AvahiAdvertiser*> (userdata);

        if (self.client == nullptr)
        {
            self.connect();
            self.update();
        }
    }

    static void clientCallback (AvahiClient* c, AvahiClientState state, void* userdata)
    {
        auto& self = *static_cast<AvahiAdvertiser*> (userdata);
        self.client = c; // also while avahi_client_new has not returned yet
        self.clientChanged (state);
    }

    void clientChanged (AvahiClientState state)
    {
        clientState = state;

        if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno (client) == AVAHI_ERR_DISCONNECTED)
        {
            // The daemon went away: a new client waits for it to come back.
            avahi_client_free (client);
            client = nullptr;
            group = nullptr;
            registered = false;
            clientState = AVAHI_CLIENT_CONNECTING;
            connect();
        }

        if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING)
        {
            // The computer's own name is being settled: the services come back once it is.
            if (group != nullptr)
                avahi_entry_group_reset (group);

            registered = false;
        }

        update();
    }

    static void groupCallback (AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
    {
        auto& self = *static_cast<AvahiAdvertiser*> (userdata);

        if (g != self.group && self.group != nullptr)
            return;

        switch (state)
        {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self.setStatus ({State::advertised, self.name, {}});
                break;

            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another service on the network has the name: the next alternative one.
                self.takeAlternativeName();
                self.registered = false;
                self.update();
                break;

            case AVAHI_ENTRY_GROUP_FAILURE:
                self.registered = false;
                self.setStatus ({State::notAdvertised,
                                 {},
                                 juce::String ("the Avahi daemon could not register the service (") +
                                     avahi_strerror (avahi_client_errno (avahi_entry_group_get_client (g))) +
                                     ")"});
                break;

            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
            default:
                break;
        }
    }

    void takeAlternativeName()
    {
        if (auto* alternative = avahi_alternative_service_name (name.toRawUTF8()))
        {
            name = juce::String::fromUTF8 (alternative);
            avahi_free (alternative);
        }
    }

    /** Brings the daemon in line with what is wanted. */
    void update()
    {
        if (! current.has_value())
        {
            if (group != nullptr)
                avahi_entry_group_reset (group);

            registered = false;
            setStatus ({});
            return;
        }

        if (client == nullptr)
        {
            if (clientProblem.isNotEmpty()) // else the first connection is still to come
                setStatus ({State::notAdvertised, {}, clientProblem});

            return;
        }

        if (clientState == AVAHI_CLIENT_CONNECTING)
        {
            setStatus ({State::notAdvertised, {}, "no Avahi daemon is running"});
            return;
        }

        if (clientState == AVAHI_CLIENT_FAILURE)
        {
            setStatus ({State::notAdvertised,
                        {},
                        juce::String ("the Avahi daemon cannot be reached (") +
                            avahi_strerror (avahi_client_errno (client)) + ")"});
            return;
        }

        if (clientState != AVAHI_CLIENT_S_RUNNING)
        {
            setStatus ({State::registering, name, {}});
            return;
        }

        if (! registered)
            registerService();
    }

    void registerService()
    {
        if (group == nullptr)
            group = avahi_entry_group_new (client, &AvahiAdvertiser::groupCallback, this);

        if (group == nullptr)
        {
            failed ("could not start a registration", avahi_client_errno (client));
            return;
        }

        avahi_entry_group_reset (group);

        // A name taken by another service of this computer is refused at once; one taken
        // elsewhere on the network comes back through the group's collision state.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const int error = addServices();

            if (error == AVAHI_ERR_COLLISION)
            {
                avahi_entry_group_reset (group);
                takeAlternativeName();
                continue;
            }

            if (error < 0)
            {
                avahi_entry_group_reset (group);
                failed ("refused the service", error);
                return;
            }

            if (const int committed = avahi_entry_group_commit (group); committed < 0)
            {
                failed ("refused the service", committed);
                return;
            }

            registered = true;
            setStatus ({State::registering, name, {}});
            return;
        }

        failed ("found no free name", AVAHI_ERR_COLLISION);
    }

    int addServices()
    {
        const char* types[] = {udpServiceType, tcpServiceType};

        for (int i = 0; i < (current->withTcp ? 2 : 1); ++i)
        {
            const int error = avahi_entry_group_add_service (
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags (0), name.toRawUTF8(), types[i],
                nullptr, nullptr, (uint16_t) current->port, nullptr);

            if (error < 0)
                return error;
        }

        return 0;
    }

    void failed (const char* what, int error)
    {
        registered = false;
        setStatus ({State::notAdvertised,
                    {},
                    juce::String ("the Avahi daemon ") + what + " (" + avahi_strerror (error) + ")"});
    }

    //==============================================================================
    const juce::String baseName;

    int wakeFd = -1;
    AvahiThreadedPoll* poll = nullptr;
    AvahiWatch* wakeWatch = nullptr;
    AvahiTimeout* retryTimeout = nullptr;
    static constexpr unsigned retryMilliseconds = 5000; // to connect again where there is no system bus

    // Avahi's thread only.
    AvahiClient* client = nullptr;
    AvahiClientState clientState = AVAHI_CLIENT_CONNECTING;
    juce::String clientProblem; // why there is no client
    AvahiEntryGroup* group = nullptr;
    std::optional<Service> current;
    juce::String name;
    bool registered = false; // the group holds current under name
    juce::uint64 takenGeneration = 0;

    // Handed from the message thread.
    std::mutex wantedLock;
    std::optional<Service> wanted;
    juce::uint64 wantedGeneration = 0;

    // Handed to any thread.
    mutable std::mutex statusLock;
    Status status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AvahiAdvertiser)
};
} // namespace

std::unique_ptr<ZeroconfAdvertiser> createZeroconfAdvertiser (const juce::String& serviceName)
{
    return std::make_unique<AvahiAdvertiser> (serviceName);
}
