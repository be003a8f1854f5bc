// The desktop's RemoteDesktop portal over GDBus, on a bus connection and a main context of
// its own: every call waits on the calling thread, and the answer to a request (the Response
// signal of its Request object) is waited for by iterating that context. A cancellable that
// another thread may trigger cuts every wait short.

#include "engine/platform/RemoteDesktopPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <functional>
#include <optional>

namespace RemoteDesktopPortal
{
namespace
{
// Obtains a keyboard to emulate from the desktop's portal and hands back a file descriptor for the
// input events. Question owns the cancellable and passes each ask() to PortalSession::open(),
// which connects to the bus, checks what the portal offers, then creates a session, selects the
// keyboard, starts it and fetches the descriptor. Those steps must run in that order, since each
// builds on the session state left by the one before. The first three go through request(), which
// turns the portal's call-then-signal answers into one blocking call. The first step to fail sets
// whyNot, and dropping the session object then closes what was opened.
constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

constexpr guint32 keyboardDevice = 1;
// The persist_mode under which the portal hands out a restore token in the answer to Start.
constexpr guint32 persistUntilRevoked = 2;

const juce::String noPortal = "the desktop offers no RemoteDesktop portal";
const juce::String refused = "input emulation was refused";
const juce::String stopped = "the question was called off";

/** "2 minutes", "1 second". */
juce::String describeDuration (int seconds)
{
    // Whole minutes are told as minutes and the rest as seconds: 120 gives "2 minutes", 60 gives
    // "1 minute", 90 gives "90 seconds".
    const auto [count, unit] =
        seconds % 60 == 0 ? std::pair (seconds / 60, "minute") : std::pair (seconds, "second");
    return juce::String (count) + " " + unit + (count == 1 ? "" : "s");
}

/** The message of a GError, which it frees. */
juce::String takeMessage (GError* error)
{
    // The text is copied before the error that owns it is freed. A null error is allowed and gives
    // "unknown error". The caller's own pointer is not reset, so it must not be used afterwards.
    const auto message = juce::String::fromUTF8 (error != nullptr ? error->message : "unknown error");
    g_clear_error (&error);
    return message;
}

/** A session of the RemoteDesktop portal with a keyboard the user approved. The session lasts
    as long as this object (its private bus connection). */
class PortalSession final : public Session
{
public:
    ~PortalSession() override
    {
        // The bus is still null when connect() failed before a connection was made.
        if (bus != nullptr)
        {
            // Closing, not just releasing, the connection is what ends the portal session, because
            // the portal ties a session to the bus name of its creator.
            g_dbus_connection_close_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
        }

        g_main_context_unref (context);
    }

    /** Asks the desktop for a keyboard to emulate; the session and the descriptor of the
        input-emulation connection, or null with why not. */
    static std::unique_ptr<PortalSession> open (const PlatformMemory& memory, const Waits& waits,
                                                GCancellable* cancellable, int& eisFd, juce::String& whyNot)
    {
        std::unique_ptr<PortalSession> session (new PortalSession (waits, cancellable));
        // GDBus delivers signals to the context that is the thread's default at the time of
        // subscribing. Pushing this one lets the loop in request() receive them. Push and pop must
        // happen on the same thread, around everything connect() does.
        g_main_context_push_thread_default (session->context);
        const bool opened = session->connect (memory, eisFd, whyNot);
        g_main_context_pop_thread_default (session->context);
        return opened ? std::move (session) : nullptr;
    }

private:
    PortalSession (const Waits& waitsToUse, GCancellable* cancellableToUse)
        : waits (waitsToUse)
        , cancellable (cancellableToUse)
    {
    }

    // Writes whyNot whenever it returns false. The descriptor is set by the last step, so an
    // earlier failure leaves eisFd as the caller passed it.
    bool connect (const PlatformMemory& memory, int& eisFd, juce::String& whyNot)
    {
        GError* error = nullptr;
        auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, cancellable, &error);

        if (address == nullptr)
        {
            whyNot = noPortal + " (no session bus: " + takeMessage (error) + ")";
            return false;
        }

        // A connection of its own, not the process-wide shared one, so that the destructor may
        // close it. The message bus flag makes GDBus register with the bus, which yields the
        // unique name read below.
        bus = g_dbus_connection_new_for_address_sync (
            address,
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        g_free (address);

        if (bus == nullptr)
        {
            whyNot = noPortal + " (no session bus: " + takeMessage (error) + ")";
            return false;
        }

        // Request objects are named after the caller's unique name: ":1.42" becomes "1_42".
        senderPart =
            juce::String::fromUTF8 (g_dbus_connection_get_unique_name (bus)).substring (1).replace (".", "_");

        // This read doubles as the test that the portal exists: a failed call and a value of
        // another type both come back as no version.
        const auto version = readPortalProperty ("version");

        if (! version)
        {
            whyNot = noPortal;
            return false;
        }

        // ConnectToEIS, the last step, exists from version 2 of the interface on.
        if (*version < 2)
        {
            whyNot = "the desktop's RemoteDesktop portal is too old for input emulation (version " +
                     juce::String (*version) + ")";
            return false;
        }

        // The types are a bit mask: 3 & 1 is 1 and passes, 6 & 1 is 0 and is turned down. A mask
        // that cannot be read does not stop the attempt, as start() checks the devices actually
        // granted.
        if (const auto types = readPortalProperty ("AvailableDeviceTypes");
            types && (*types & keyboardDevice) == 0)
        {
            whyNot = "the desktop's RemoteDesktop portal offers no keyboard";
            return false;
        }

        // The chain stops at the first failure, so whyNot keeps that step's reason.
        return createSession (whyNot) && selectKeyboard (memory, whyNot) && start (memory, whyNot) &&
               connectToEis (eisFd, whyNot);
    }

    std::optional<guint32> readPortalProperty (const char* name)
    {
        auto* reply = g_dbus_connection_call_sync (
            bus, portalService, portalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new ("(ss)", remoteDesktopInterface, name), G_VARIANT_TYPE ("(v)"),
            G_DBUS_CALL_FLAGS_NONE, waits.answerSeconds * 1000, cancellable, nullptr);

        if (reply == nullptr)
            return std::nullopt;

        GVariant* value = nullptr;
        g_variant_get (reply, "(v)", &value);
        std::optional<guint32> result;

        // Reading a GVariant as the wrong type is a programming error in GLib, so the type is
        // checked first and another type counts as no value.
        if (g_variant_is_of_type (value, G_VARIANT_TYPE_UINT32))
            result = g_variant_get_uint32 (value);

        g_variant_unref (value);
        g_variant_unref (reply);
        return result;
    }

    bool createSession (juce::String& whyNot)
    {
        auto* results = request (
            "CreateSession",
            [] (GVariantBuilder& options)
            {
                // The token becomes the last part of the session's object path, below the sender's
                // name. A fixed word is enough because each connection creates just one session.
                g_variant_builder_add (&options, "{sv}", "session_handle_token",
                                       g_variant_new_string ("mirvane"));
                return g_variant_new ("(a{sv})", &options);
            },
            false, whyNot);

        if (results == nullptr)
            return false;

        const gchar* handle = nullptr;

        // The handle is accepted as a plain string or as an object path, since a lookup with the
        // wrong type simply fails. The "&" forms borrow the text from results, so it is copied
        // before results is released.
        if (g_variant_lookup (results, "session_handle", "&s", &handle) ||
            g_variant_lookup (results, "session_handle", "&o", &handle))
            sessionHandle = juce::String::fromUTF8 (handle);

        g_variant_unref (results);

        // Later calls pass the handle with the "o" format, which requires a valid object path.
        if (sessionHandle.isEmpty() || ! g_variant_is_object_path (sessionHandle.toRawUTF8()))
        {
            whyNot = "the RemoteDesktop portal gave no session";
            return false;
        }

        return true;
    }

    bool selectKeyboard (const PlatformMemory& memory, juce::String& whyNot)
    {
        // Without a reader, or with nothing stored, the token is empty and the restore_token
        // option is left out below.
        const auto storedToken = memory.read ? memory.read (restoreTokenKey) : juce::String();

        auto* results = request (
            "SelectDevices",
            [this, &storedToken] (GVariantBuilder& options)
            {
                g_variant_builder_add (&options, "{sv}", "types", g_variant_new_uint32 (keyboardDevice));
                g_variant_builder_add (&options, "{sv}", "persist_mode",
                                       g_variant_new_uint32 (persistUntilRevoked));

                if (storedToken.isNotEmpty())
                    g_variant_builder_add (&options, "{sv}", "restore_token",
                                           g_variant_new_string (storedToken.toRawUTF8()));

                // Building the tuple consumes the builder, so options must be added before this
                // point.
                return g_variant_new ("(oa{sv})", sessionHandle.toRawUTF8(), &options);
            },
            false, whyNot);

        if (results == nullptr)
            return false;

        g_variant_unref (results);
        return true;
    }

    // The one request that may put a dialog before the user, hence the longer wait. The empty
    // string it passes means that the dialog has no parent window.
    bool start (const PlatformMemory& memory, juce::String& whyNot)
    {
        auto* results = request (
            "Start",
            [this] (GVariantBuilder& options)
            { return g_variant_new ("(osa{sv})", sessionHandle.toRawUTF8(), "", &options); },
            true, whyNot);

        if (results == nullptr)
            return false;

        // A missing "devices" entry leaves this at 0, which is treated as no keyboard granted.
        guint32 devices = 0;
        g_variant_lookup (results, "devices", "u", &devices);

        const gchar* token = nullptr;

        // A restore token serves for one session only, so the new one replaces the stored one. The
        // text belongs to results and must be copied before the release below.
        if (g_variant_lookup (results, "restore_token", "&s", &token) && token != nullptr && *token != 0 &&
            memory.write)
            memory.write (restoreTokenKey, juce::String::fromUTF8 (token));

        g_variant_unref (results);

        if ((devices & keyboardDevice) == 0)
        {
            whyNot = "the desktop gave no keyboard to emulate";
            return false;
        }

        return true;
    }

    // This method answers directly instead of through a Request object, so it bypasses request().
    bool connectToEis (int& eisFd, juce::String& whyNot)
    {
        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        GVariantBuilder options;
        g_variant_builder_init (&options, G_VARIANT_TYPE_VARDICT);

        auto* reply = g_dbus_connection_call_with_unix_fd_list_sync (
            bus, portalService, portalPath, remoteDesktopInterface, "ConnectToEIS",
            g_variant_new ("(oa{sv})", sessionHandle.toRawUTF8(), &options), G_VARIANT_TYPE ("(h)"),
            G_DBUS_CALL_FLAGS_NONE, waits.answerSeconds * 1000, nullptr, &fds, cancellable, &error);

        if (reply == nullptr)
        {
            whyNot = "the RemoteDesktop portal gave no input emulation: " + takeMessage (error);
            return false;
        }

        // The reply carries an index into the descriptor list sent with it, not a descriptor: 0
        // stands for the first entry.
        gint32 index = -1;
        g_variant_get (reply, "(h)", &index);
        g_variant_unref (reply);

        // The list hands out a duplicate, so releasing the list leaves eisFd open, and it belongs
        // to the caller from here on.
        eisFd = fds != nullptr ? g_unix_fd_list_get (fds, index, &error) : -1;

        if (fds != nullptr)
            g_object_unref (fds);

        if (eisFd < 0)
        {
            whyNot = "the RemoteDesktop portal gave no input emulation: " + takeMessage (error);
            return false;
        }

        return true;
    }

    // Shared between the wait in request() and its callbacks. It lives on that method's stack and
    // needs no lock, because the callbacks run on the same thread while the context is iterated.
    struct Answer
    {
        bool arrived = false;
        bool timedOut = false;
        guint32 response = 2;
        GVariant* results = nullptr;
    };

    /** Calls a portal method that answers through a Request object, and waits for that answer
        as long as the user may take when the desktop asks the user, otherwise as long as a call
        may take. The answer's results (to unref) when the portal granted the request; null with
        why not otherwise. */
    GVariant* request (const char* method, const std::function<GVariant*(GVariantBuilder&)>& makeParameters,
                       bool asksUser, juce::String& whyNot)
    {
        // This limits the wait for the signal alone; the method call before it has answerSeconds
        // of its own. With the default waits, Start can therefore take up to 30 + 120 = 150
        // seconds.
        const auto seconds = asksUser ? waits.approvalSeconds : waits.answerSeconds;
        // Counting gives each request its own path, so a late answer to one is not taken for the
        // next. For sender "1_42" the first path ends in "/1_42/mirvane1".
        const auto token = "mirvane" + juce::String (++requestCount);
        const auto requestPath = "/org/freedesktop/portal/desktop/request/" + senderPart + "/" + token;

        Answer answer;

        // Subscribed before the call, so that an answer given at once is not missed.
        const auto subscription = g_dbus_connection_signal_subscribe (
            bus, nullptr, "org.freedesktop.portal.Request", "Response", requestPath.toRawUTF8(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [] (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data)
            {
                auto& received = *static_cast<Answer*> (data);

                // The first answer counts: a second would overwrite results and lose its
                // reference. A signal of another shape is ignored and the wait goes on.
                if (received.arrived || ! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(ua{sv})")))
                    return;

                g_variant_get (parameters, "(u@a{sv})", &received.response, &received.results);
                received.arrived = true;
            },
            &answer, nullptr);

        GVariantBuilder options;
        g_variant_builder_init (&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add (&options, "{sv}", "handle_token", g_variant_new_string (token.toRawUTF8()));

        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync (
            bus, portalService, portalPath, remoteDesktopInterface, method, makeParameters (options),
            G_VARIANT_TYPE ("(o)"), G_DBUS_CALL_FLAGS_NONE, waits.answerSeconds * 1000, cancellable, &error);

        // The error is taken before the choice of text, so that it is freed when the call was
        // cancelled too.
        if (reply == nullptr)
        {
            g_dbus_connection_signal_unsubscribe (bus, subscription);
            const auto message = takeMessage (error);
            whyNot = g_cancellable_is_cancelled (cancellable) ? stopped
                                                              : "the RemoteDesktop portal failed: " + message;
            return nullptr;
        }

        // The reply only says that the request was accepted; its outcome comes with the signal.
        g_variant_unref (reply);

        // Attached to the private context, since the loop below runs no other. The time starts
        // once the call has been answered.
        auto* timeout = g_timeout_source_new_seconds ((guint) seconds);
        g_source_set_callback (
            timeout,
            [] (gpointer data)
            {
                static_cast<Answer*> (data)->timedOut = true;
                return G_SOURCE_REMOVE;
            },
            &answer, nullptr);
        g_source_attach (timeout, context);

        // Question::stop() wakes the context up.
        auto* stopping = g_cancellable_source_new (cancellable);
        // The callback has nothing to do: its source becoming ready ends the blocking iteration,
        // and the loop condition then sees the cancellation. GLib calls it with this signature, so
        // the casts only fit it to the setter's parameter type.
        const GCancellableSourceFunc wake = [] (GCancellable*, gpointer) -> gboolean
        { return G_SOURCE_REMOVE; };
        g_source_set_callback (stopping, reinterpret_cast<GSourceFunc> (reinterpret_cast<void (*)()> (wake)),
                               nullptr, nullptr);
        g_source_attach (stopping, context);

        // An answer that came during the call is already queued and is dispatched by the first
        // iteration. The condition is tested before blocking, so an earlier stop() is noticed as
        // well.
        while (! answer.arrived && ! answer.timedOut && ! g_cancellable_is_cancelled (cancellable))
            g_main_context_iteration (context, TRUE);

        // Both sources and the subscription go before the method returns, because they point to
        // the answer on its stack.
        g_source_destroy (stopping);
        g_source_unref (stopping);
        g_source_destroy (timeout);
        g_source_unref (timeout);
        g_dbus_connection_signal_unsubscribe (bus, subscription);

        if (! answer.arrived)
        {
            // The dialog goes away with the request.
            g_dbus_connection_call (bus, portalService, requestPath.toRawUTF8(),
                                    "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            // The Close call waits for no reply, so it is flushed here, before the destructor
            // closes the connection.
            g_dbus_connection_flush_sync (bus, nullptr, nullptr);

            if (g_cancellable_is_cancelled (cancellable))
                whyNot = stopped;
            else if (asksUser)
                whyNot = "nobody approved input emulation within " + describeDuration (seconds);
            else
                whyNot = "the RemoteDesktop portal did not answer";

            return nullptr;
        }

        // Code 0 means granted; any other, such as 1 for a dialog the user dismissed, is reported
        // as refused. The results may be present even then and have to be released.
        if (answer.response != 0)
        {
            if (answer.results != nullptr)
                g_variant_unref (answer.results);

            whyNot = refused;
            return nullptr;
        }

        return answer.results;
    }

    const Waits waits;
    // Borrowed from the Question and used only while open() runs, so a Session may outlive the
    // Question that gave it.
    GCancellable* const cancellable;
    GMainContext* context = g_main_context_new();
    GDBusConnection* bus = nullptr;
    // Filled in by connect() and createSession(); the calls after them build their paths and
    // parameters from these.
    juce::String senderPart, sessionHandle;
    int requestCount = 0;
};
} // namespace

Question::Question (Waits waitsToUse)
    : waits (waitsToUse)
    , cancellable (g_cancellable_new())
{
}

// No ask() may still be running, as it uses the cancellable without a reference of its own.
Question::~Question()
{
    g_object_unref (cancellable);
}

std::unique_ptr<Session> Question::ask (const PlatformMemory& memory, int& eisFd, juce::String& whyNot)
{
    return PortalSession::open (memory, waits, cancellable, eisFd, whyNot);
}

void Question::stop()
{
    // Nothing resets the cancellable, so a Question that was stopped stays stopped and a later
    // ask() fails too.
    g_cancellable_cancel (cancellable);
}
} // namespace RemoteDesktopPortal
