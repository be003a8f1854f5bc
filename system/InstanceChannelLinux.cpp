// One copy per user and folder on Linux: a lock file held with flock() and a Unix-domain
// socket beside it, read through the message loop's file-descriptor callbacks.

#include "system/InstanceChannel.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr size_t maxConnections = 4; // later starts waiting to be read; the oldest goes beyond that
// Bounds both a request and its answer. The longest text in use, "hidden\n", takes 7 bytes, so a
// peer that sends more than 32 without a line end is cut off there.
constexpr size_t maxRequestBytes = 32;

/** $XDG_RUNTIME_DIR when it is the user's own private folder (as the desktop makes it), else
    the given folder. */
juce::File channelFolderFor (const juce::File& folder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    struct stat info
    {
    };

    // A group or other permission bit disqualifies the folder: mode 0700 & 077 gives 0 and passes,
    // 0755 & 077 gives 055 and falls back to the given folder.
    if (juce::File::isAbsolutePath (runtime) && ::stat (runtime.toRawUTF8(), &info) == 0 &&
        S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        return juce::File (runtime);

    return folder;
}

/** False when the path does not fit a socket address. */
bool makeAddress (const juce::File& socketFile, sockaddr_un& address)
{
    const auto path = socketFile.getFullPathName().toStdString();
    address = {};

    // An equal size is refused too, because the terminating zero copied below needs a byte of its
    // own.
    if (path.size() >= sizeof (address.sun_path))
        return false;

    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies the peer's user, so the peer cannot claim another one in what it sends. A
// failed query counts as a different user.
bool peerIsThisUser (int socket)
{
    ucred credentials{};
    socklen_t length = sizeof (credentials);

    return ::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

bool sendText (int socket, const juce::String& text)
{
    const auto* data = text.toRawUTF8();
    auto remaining = text.getNumBytesAsUTF8();

    while (remaining > 0)
    {
        // MSG_NOSIGNAL turns a peer that has already closed into an error return; otherwise
        // SIGPIPE would end the process. A send may take only part of the text, hence the loop.
        const auto sent = ::send (socket, data, remaining, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return false;

        data += sent;
        remaining -= (size_t) sent;
    }

    return true;
}

/** Reads until the peer closes, the text holds a line end or maxRequestBytes, or the time is up. */
juce::String receiveLine (int socket, juce::uint32 deadline)
{
    std::string received;
    char buffer[maxRequestBytes];

    while (received.size() < maxRequestBytes && received.find ('\n') == std::string::npos)
    {
        const auto now = juce::Time::getMillisecondCounter();

        // Leaving here also keeps the unsigned subtraction below from wrapping round to a huge
        // wait.
        if (now >= deadline)
            break;

        pollfd readable{socket, POLLIN, 0};

        // A timeout and an interrupting signal both go back to the top, where the clock decides
        // whether to wait again.
        if (::poll (&readable, 1, (int) (deadline - now)) <= 0)
            continue;

        const auto count = ::recv (socket, buffer, maxRequestBytes - received.size(), 0);

        if (count < 0 && errno == EINTR)
            continue;

        // The peer closed or the read failed. The partial text is still returned, and the caller's
        // exact comparison rejects it.
        if (count <= 0)
            break;

        received.append (buffer, (size_t) count);
    }

    return juce::String::fromUTF8 (received.data(), (int) received.size());
}
} // namespace

//==============================================================================
class InstanceChannel::PlatformChannel final : public InstanceChannel::Native
{
public:
    PlatformChannel (InstanceChannel& channelToServe, const juce::File& folder)
        : channel (channelToServe)
    {
        // Every start must arrive at the same two paths, so the name depends only on the effective
        // user and the folder's full path. Nothing is opened until claim().
        const auto name = makeName (juce::String ((juce::int64)::geteuid()), folder.getFullPathName());
        const auto channelFolder = channelFolderFor (folder);
        lockFile = channelFolder.getChildFile (name + ".lock");
        socketFile = channelFolder.getChildFile (name + ".socket");
    }

    ~PlatformChannel() override
    {
        for (auto& connection : connections)
            close (connection);

        // Only a copy whose listen() succeeded gets in here, so a later start that merely handed
        // over its request leaves the owner's socket in place.
        if (listener >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (listener);
            ::close (listener);
            ::unlink (socketFile.getFullPathName().toRawUTF8()); // still ours: the lock is held
        }

        // The lock goes last: released earlier, it would let a new owner bind its socket just
        // before the unlink above removed it. The lock file stays on disk, since removing it could
        // leave two copies holding locks on two different files of the same name.
        if (lock >= 0)
            ::close (lock);
    }

    Claim claim() override
    {
        sockaddr_un address;

        // Checking the path's length here lets listen() and handOver() ignore makeAddress's
        // result, as both run only after a claim got past this point.
        if (! makeAddress (socketFile, address) || ! socketFile.getParentDirectory().createDirectory())
            return Claim::unavailable;

        // The constructor calls claim() again while another copy holds the lock, so the descriptor
        // is opened once and reused. O_CLOEXEC keeps a started child program from inheriting it
        // and holding the lock after this process has ended.
        if (lock < 0)
            lock = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                           0600);

        if (lock < 0)
            return Claim::unavailable;

        if (::flock (lock, LOCK_EX | LOCK_NB) == 0)
            return Claim::owned;

        return errno == EWOULDBLOCK ? Claim::held : Claim::unavailable;
    }

    /** The owner's side: a socket in place of any a crashed copy left behind. */
    bool listen() override
    {
        // Call this only once claim() returned owned: it removes whatever socket is at the path,
        // and bind() would fail if one were left there.
        sockaddr_un address;
        makeAddress (socketFile, address);
        ::unlink (address.sun_path);

        listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        // Connections are refused until listen(): the mode is set before anyone can connect.
        if (listener < 0 || ::bind (listener, (const sockaddr*) &address, sizeof (address)) != 0 ||
            ::chmod (address.sun_path, 0600) != 0 || ::listen (listener, 8) != 0)
        {
            if (listener >= 0)
                ::close (listener);

            // Keeps the destructor from closing the descriptor again, and getAddress() empty.
            listener = -1;
            return false;
        }

        juce::LinuxEventLoop::registerFdCallback (listener, [this] (int) { acceptConnections(); });
        return true;
    }

    /** A later start's side: sends the request and waits for the owner's answer. */
    HandOver handOver (Request request, juce::uint32 deadline) override
    {
        sockaddr_un address;
        makeAddress (socketFile, address);

        const auto socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (socket < 0)
            return HandOver::noAnswer;

        auto result = HandOver::notListening;

        // A failed connection stays notListening, which the constructor retries until its
        // deadline; this covers an owner that holds the lock but has not reached listen() yet.
        // Once connected, any failure is noAnswer and ends the attempts.
        if (::connect (socket, (const sockaddr*) &address, sizeof (address)) == 0)
        {
            // A socket of another user where ours should be is nobody to talk to.
            result = peerIsThisUser (socket) && sendText (socket, encode (request)) &&
                             receiveLine (socket, deadline) == acknowledgement()
                         ? HandOver::taken
                         : HandOver::noAnswer;
        }

        ::close (socket);
        return result;
    }

    juce::String getAddress() const override
    {
        return listener >= 0 ? socketFile.getFullPathName() : juce::String();
    }

private:
    struct Connection
    {
        int socket = -1;
        std::string received;
    };

    void acceptConnections()
    {
        for (;;)
        {
            // The listener does not block, so one callback takes all waiting connections and the
            // loop ends when accept4 finds none.
            const auto socket = ::accept4 (listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);

            if (socket < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;

                return;
            }

            if (! peerIsThisUser (socket))
            {
                ::close (socket);
                continue;
            }

            if (connections.size() >= maxConnections)
            {
                // With four connections open, a fifth pushes out the oldest, so peers that connect
                // and stay silent cannot pile up descriptors.
                close (connections.front());
                connections.pop_front();
            }

            connections.push_back ({socket, {}});
            juce::LinuxEventLoop::registerFdCallback (socket, [this] (int fd) { readFrom (fd); });
        }
    }

    // Runs once per readiness callback and may see only part of a request: "sho" is kept in the
    // connection until "w\n" arrives.
    void readFrom (int socket)
    {
        const auto found = std::find_if (connections.begin(), connections.end(),
                                         [socket] (const Connection& c) { return c.socket == socket; });

        if (found == connections.end())
            return; // closed meanwhile

        char buffer[maxRequestBytes];
        const auto count = ::recv (socket, buffer, maxRequestBytes - found->received.size(), 0);

        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;

        if (count > 0)
            found->received.append (buffer, (size_t) count);

        // A closed or failed connection also counts as complete. Its unfinished text decodes to
        // nothing, so it is dropped without an answer.
        const bool complete = count <= 0 || found->received.size() >= maxRequestBytes ||
                              found->received.find ('\n') != std::string::npos;

        if (! complete)
            return;

        const auto request =
            decode (juce::String::fromUTF8 (found->received.data(), (int) found->received.size()));

        if (request)
            sendText (socket, acknowledgement());

        close (*found);
        connections.erase (found);

        // The callback comes last: the later start already has its answer and does not wait for
        // the work done here, and the connection is gone from the list.
        if (request && channel.onRequest != nullptr)
            channel.onRequest (*request);
    }

    static void close (Connection& connection)
    {
        // Unregistered before closing, because the system may give the same number to the next
        // connection. The caller removes the entry from the list.
        juce::LinuxEventLoop::unregisterFdCallback (connection.socket);
        ::close (connection.socket);
    }

    InstanceChannel& channel;
    juce::File lockFile, socketFile;
    int lock = -1, listener = -1;
    std::deque<Connection> connections;
};

//==============================================================================
std::unique_ptr<InstanceChannel::Native> InstanceChannel::createNative (InstanceChannel& channel,
                                                                        const juce::File& folder)
{
    // This runs while the channel is still being constructed, so the new object may only keep the
    // reference.
    return std::make_unique<PlatformChannel> (channel, folder);
}
