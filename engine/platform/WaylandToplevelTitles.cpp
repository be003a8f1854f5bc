// The focused window's title on wlroots compositors, through the foreign-toplevel protocol.
//
// A connection of its own, read by a thread of its own ("Mirvane titles") that follows every
// toplevel's title and state as the compositor announces them, so the compositor's side of
// the connection never fills up however long no key is sent. read() asks that thread for the
// title and waits for its answer: the thread sends a sync request and answers when the
// compositor has answered it, that is once every change the compositor announced before the
// key press has been taken in. interruptWaits() ends a wait for that answer at once.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** How long read() waits for a compositor that does not answer before holding the key back. */
constexpr std::chrono::milliseconds longestWait{2000};

class ToplevelTitles final : public FocusedTitleSource
{
public:
    ~ToplevelTitles() override
    {
        if (reader.joinable())
        {
            stopping = true;
            wake.signal();
            reader.join();
        }

        for (auto& toplevel : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy (toplevel->handle);

        toplevels.clear();

        if (sync != nullptr)
            wl_callback_destroy (sync);

        if (manager != nullptr)
            zwlr_foreign_toplevel_manager_v1_destroy (manager);

        if (registry != nullptr)
            wl_registry_destroy (registry);

        if (display != nullptr)
            wl_display_disconnect (display);
    }

    /** Null when the compositor does not tell its toplevels. */
    static std::unique_ptr<ToplevelTitles> create()
    {
        std::unique_ptr<ToplevelTitles> result (new ToplevelTitles());
        return result->connect() ? std::move (result) : nullptr;
    }

    std::optional<juce::String> read() override
    {
        std::unique_lock<std::mutex> hold (lock);
        const WaylandConnection::Wait wait (longestWait, &interruption);

        if (lost || wait.isOver())
            return std::nullopt;

        const auto ticket = ++asked;
        hold.unlock();
        wake.signal();
        hold.lock();

        while (answeredUpTo < ticket && ! lost)
        {
            if (wait.isOver())
                return std::nullopt;

            answered.wait_for (hold, wait.nextCheck());
        }

        if (lost)
            return std::nullopt;

        return juce::String::fromUTF8 (answer.c_str());
    }

    void interruptWaits() override
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            interruption.interrupt();
        }

        answered.notify_all();
    }

private:
    struct Toplevel
    {
        ToplevelTitles* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        std::string title, pendingTitle;
        bool activated = false, pendingActivated = false;
        std::uint64_t activatedAt = 0; // when it last became active, for more than one seat
    };

    ToplevelTitles() = default;

    bool connect()
    {
        display = wl_display_connect (nullptr);

        if (display == nullptr)
            return false;

        registry = wl_display_get_registry (display);
        wl_registry_add_listener (registry, &registryListener, this);

        // The first round gives the globals, the second the toplevels, the third their state.
        const WaylandConnection::Wait wait (WaylandConnection::startWait);

        for (int round = 0; round < 3; ++round)
            if (! WaylandConnection::roundtrip (*display, wait))
                return false;

        if (manager == nullptr || ! wake.isValid())
            return false;

        reader = std::thread ([this] { run(); });
        return true;
    }

    /** The reader thread: takes in what the compositor says and answers read(). */
    void run()
    {
        pthread_setname_np (pthread_self(), "Mirvane titles");

        const auto onWake = [this]
        {
            if (stopping)
                return false;

            askCompositor();
            return true;
        };

        if (! WaylandConnection::serve (*display, wake.getFd(), onWake))
            loseConnection();
    }

    /** Sends a sync request for the newest question, unless one is on its way. */
    void askCompositor()
    {
        if (sync != nullptr)
            return;

        {
            const std::lock_guard<std::mutex> hold (lock);

            if (asked == answeredUpTo)
                return;

            syncTicket = asked;
        }

        sync = wl_display_sync (display);
        wl_callback_add_listener (sync, &syncListener, this);
    }

    static void handleSyncDone (void* data, wl_callback* callback, std::uint32_t)
    {
        auto& self = *static_cast<ToplevelTitles*> (data);
        wl_callback_destroy (callback);
        self.sync = nullptr;

        {
            const std::lock_guard<std::mutex> hold (self.lock);
            self.answer = self.focusedTitle();
            self.answeredUpTo = self.syncTicket;
        }

        self.answered.notify_all();
        self.askCompositor(); // a question that came while this one was on its way
    }

    void loseConnection()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            lost = true;
        }

        answered.notify_all();
    }

    std::string focusedTitle() const
    {
        const Toplevel* focused = nullptr;

        for (const auto& toplevel : toplevels)
            if (toplevel->activated && (focused == nullptr || toplevel->activatedAt > focused->activatedAt))
                focused = toplevel.get();

        return focused != nullptr ? focused->title : std::string();
    }

    static void handleGlobal (void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version)
    {
        auto& self = *static_cast<ToplevelTitles*> (data);

        if (std::strcmp (interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0 ||
            self.manager != nullptr)
            return;

        self.manager = static_cast<zwlr_foreign_toplevel_manager_v1*> (wl_registry_bind (
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min (version, 3u)));
        zwlr_foreign_toplevel_manager_v1_add_listener (self.manager, &managerListener, &self);
    }

    static void handleGlobalRemove (void*, wl_registry*, std::uint32_t) {}

    static void handleToplevel (void* data, zwlr_foreign_toplevel_manager_v1*,
                                zwlr_foreign_toplevel_handle_v1* handle)
    {
        auto& self = *static_cast<ToplevelTitles*> (data);
        auto toplevel = std::make_unique<Toplevel>();
        toplevel->owner = &self;
        toplevel->handle = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener (handle, &handleListener, toplevel.get());
        self.toplevels.push_back (std::move (toplevel));
    }

    static void handleFinished (void* data, zwlr_foreign_toplevel_manager_v1*)
    {
        // The compositor tells no more: no title can be read from now on.
        static_cast<ToplevelTitles*> (data)->loseConnection();
    }

    static void handleTitle (void* data, zwlr_foreign_toplevel_handle_v1*, const char* title)
    {
        static_cast<Toplevel*> (data)->pendingTitle = title != nullptr ? title : "";
    }

    static void handleState (void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
    {
        auto& toplevel = *static_cast<Toplevel*> (data);
        toplevel.pendingActivated = false;

        const auto* state = static_cast<const std::uint32_t*> (states->data);

        for (size_t i = 0; i < states->size / sizeof (std::uint32_t); ++i)
            if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                toplevel.pendingActivated = true;
    }

    static void handleDone (void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        auto& toplevel = *static_cast<Toplevel*> (data);
        toplevel.title = toplevel.pendingTitle;

        if (toplevel.pendingActivated && ! toplevel.activated)
            toplevel.activatedAt = ++toplevel.owner->activations;

        toplevel.activated = toplevel.pendingActivated;
    }

    static void handleClosed (void* data, zwlr_foreign_toplevel_handle_v1* handle)
    {
        auto& toplevel = *static_cast<Toplevel*> (data);
        auto& list = toplevel.owner->toplevels;
        zwlr_foreign_toplevel_handle_v1_destroy (handle);

        for (auto it = list.begin(); it != list.end(); ++it)
        {
            if (it->get() == &toplevel)
            {
                list.erase (it);
                break;
            }
        }
    }

    static void ignoreAppId (void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void ignoreOutput (void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void ignoreParent (void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr wl_registry_listener registryListener{handleGlobal, handleGlobalRemove};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{handleToplevel,
                                                                               handleFinished};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener{
        handleTitle, ignoreAppId, ignoreOutput, ignoreOutput,
        handleState, handleDone,  handleClosed, ignoreParent};
    static constexpr wl_callback_listener syncListener{handleSyncDone};

    // Used by the creating thread until the reader starts, then by the reader only.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    std::uint64_t activations = 0;
    wl_callback* sync = nullptr;
    std::uint64_t syncTicket = 0;

    WaylandConnection::WakeSignal wake;
    std::atomic<bool> stopping{false};
    std::thread reader;
    WaylandConnection::Interruption interruption;

    // Shared by read() and the reader, under the lock.
    std::mutex lock;
    std::condition_variable answered;
    std::uint64_t asked = 0, answeredUpTo = 0;
    std::string answer;
    bool lost = false;
};
} // namespace

std::unique_ptr<FocusedTitleSource> createWaylandTitleSource()
{
    return ToplevelTitles::create();
}
