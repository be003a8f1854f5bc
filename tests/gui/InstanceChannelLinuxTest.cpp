// One copy per user and configuration on Linux: the lock, the socket and the requests, as
// two starts of the program meet. A later start waits for the running copy's answer, so it
// runs on a thread of its own while the message loop (where requests are read) runs here.

#include "support/MessageLoop.h"
#include "support/ScopedEnvironment.h"
#include "support/TestConfig.h"
#include "system/InstanceChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Request = InstanceChannel::Request;
using Role = InstanceChannel::Role;

constexpr int shortAnswerWait = 500;

/** The first copy for a folder, keeping the requests it takes. */
struct RunningCopy
{
    explicit RunningCopy (const juce::File& folder)
        : channel (folder, Request::show)
    {
        channel.onRequest = [this] (Request request) { taken.push_back (request); };
    }

    InstanceChannel channel;
    std::vector<Request> taken;
};

/** A later start for the folder, made on another thread while the message loop runs here;
    returns its role. */
Role startLater (const juce::File& folder, Request request, int answerWait = 5000)
{
    std::atomic<bool> done{false};
    Role role = Role::first;

    std::thread later (
        [&]
        {
            role = InstanceChannel (folder, request, answerWait).getRole();
            done = true;
        });

    MessageLoop::runUntil ([&] { return done.load(); }, answerWait + 5000);
    later.join();
    return role;
}

juce::File folderNamed (const char* name)
{
    auto folder = TestConfig::getScratchFolder().getChildFile (name);
    folder.createDirectory();
    return folder;
}

sockaddr_un addressOf (const juce::String& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    return address;
}

/** Sends text to the socket as any local program could, and reads the answer until it closes. */
std::string sendRaw (const juce::String& path, const std::string& text)
{
    const auto socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf (path);
    std::string answer;

    if (::connect (socket, (const sockaddr*) &address, sizeof (address)) == 0 &&
        ::send (socket, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size())
    {
        ::shutdown (socket, SHUT_WR); // all sent
        std::atomic<bool> closed{false};
        std::thread reader (
            [&]
            {
                char buffer[64];
                ssize_t count;

                while ((count = ::recv (socket, buffer, sizeof (buffer), 0)) > 0)
                    answer.append (buffer, (size_t) count);

                closed = true;
            });

        MessageLoop::runUntil ([&] { return closed.load(); });
        ::shutdown (socket, SHUT_RDWR);
        reader.join();
    }

    ::close (socket);
    return answer;
}

/** Runs the test without $XDG_RUNTIME_DIR: the lock and the socket go into the folder. */
class InstanceChannelLinuxTest : public testing::Test
{
protected:
    ScopedEnvironment noRuntimeFolder{"XDG_RUNTIME_DIR", nullptr};
};
} // namespace

TEST_F (InstanceChannelLinuxTest, ALaterStartHandsItsRequestToTheRunningCopy)
{
    const auto folder = folderNamed ("config");
    RunningCopy running (folder);
    ASSERT_EQ (running.channel.getRole(), Role::first);
    EXPECT_TRUE (juce::File (running.channel.getAddress()).exists()) << running.channel.getAddress();
    EXPECT_EQ (juce::File (running.channel.getAddress()).getParentDirectory(), folder);

    EXPECT_EQ (startLater (folder, Request::show), Role::handedOver);
    EXPECT_EQ (startLater (folder, Request::hiddenStart), Role::handedOver);
    EXPECT_EQ (startLater (folder, Request::show), Role::handedOver);
    EXPECT_EQ (running.taken, (std::vector<Request>{Request::show, Request::hiddenStart, Request::show}));
}

TEST_F (InstanceChannelLinuxTest, AnotherConfigurationRunsACopyOfItsOwn)
{
    RunningCopy first (folderNamed ("one"));
    RunningCopy second (folderNamed ("two"));

    EXPECT_EQ (second.channel.getRole(), Role::first);
    EXPECT_NE (second.channel.getAddress(), first.channel.getAddress());
    EXPECT_EQ (startLater (folderNamed ("two"), Request::show), Role::handedOver);
    EXPECT_TRUE (first.taken.empty());
    EXPECT_EQ (second.taken.size(), 1u);
}

TEST_F (InstanceChannelLinuxTest, ACopyThatEndedLeavesTheFolderFree)
{
    const auto folder = folderNamed ("config");
    juce::String address;

    {
        RunningCopy running (folder);
        address = running.channel.getAddress();
    }

    EXPECT_FALSE (juce::File (address).exists()) << "the socket goes with its copy";
    RunningCopy next (folder);
    EXPECT_EQ (next.channel.getRole(), Role::first);
}

TEST_F (InstanceChannelLinuxTest, ASocketLeftByACrashedCopyDoesNotBlockTheNextStart)
{
    const auto folder = folderNamed ("config");
    juce::String address;

    {
        RunningCopy running (folder);
        address = running.channel.getAddress();
    }

    // What a killed copy leaves: a socket file nobody listens on (its lock went with it).
    const auto stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
    const auto where = addressOf (address);
    ASSERT_EQ (::bind (stale, (const sockaddr*) &where, sizeof (where)), 0);
    ::close (stale);
    ASSERT_TRUE (juce::File (address).exists());

    RunningCopy next (folder);
    EXPECT_EQ (next.channel.getRole(), Role::first);
    EXPECT_EQ (startLater (folder, Request::show), Role::handedOver);
    EXPECT_EQ (next.taken.size(), 1u);
}

TEST_F (InstanceChannelLinuxTest, ACopyThatHoldsTheLockButDoesNotListenGetsNoRequest)
{
    const auto folder = folderNamed ("config");
    juce::String lockPath;

    {
        RunningCopy running (folder);
        lockPath = running.channel.getAddress().upToLastOccurrenceOf (".", false, false) + ".lock";
    }

    // A copy still starting, or one stuck: the lock is held and no socket answers.
    const auto lock = ::open (lockPath.toRawUTF8(), O_RDWR);
    ASSERT_GE (lock, 0) << lockPath;
    ASSERT_EQ (::flock (lock, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ (startLater (folder, Request::show, shortAnswerWait), Role::noAnswer);

    ::close (lock);
    RunningCopy next (folder);
    EXPECT_EQ (next.channel.getRole(), Role::first) << "the lock is free again";
}

TEST_F (InstanceChannelLinuxTest, AnythingButARequestIsRefusedAndTheCopyListensOn)
{
    const auto folder = folderNamed ("config");
    RunningCopy running (folder);

    const std::vector<std::string> notRequests = {"bogus\n", "show", "show\nshow\n", std::string (200, 'x'),
                                                  std::string ("\0\n", 2)};

    for (const auto& text : notRequests)
        EXPECT_EQ (sendRaw (running.channel.getAddress(), text), "") << juce::String (text).quoted();

    EXPECT_EQ (sendRaw (running.channel.getAddress(), "show\n"), "ok\n");
    EXPECT_EQ (startLater (folder, Request::show), Role::handedOver);
    EXPECT_EQ (running.taken, (std::vector<Request>{Request::show, Request::show}));
}

TEST_F (InstanceChannelLinuxTest, TheChannelLivesInThePrivateRuntimeFolderWhenThereIsOne)
{
    const auto runtime = folderNamed ("runtime");
    const auto folder = folderNamed ("config");

    ASSERT_EQ (::chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    {
        const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8());
        RunningCopy running (folder);
        EXPECT_EQ (juce::File (running.channel.getAddress()).getParentDirectory(), runtime);
        EXPECT_EQ (startLater (folder, Request::show), Role::handedOver);
    }

    // A runtime folder others may read is no place for it.
    ASSERT_EQ (::chmod (runtime.getFullPathName().toRawUTF8(), 0755), 0);
    {
        const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8());
        RunningCopy running (folder);
        EXPECT_EQ (juce::File (running.channel.getAddress()).getParentDirectory(), folder);
    }
}

TEST_F (InstanceChannelLinuxTest, ARequestFromAnotherUserIsNotTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Everyone may reach the socket here, so only its check of the peer keeps others out.
    const auto folder = folderNamed ("config");
    RunningCopy running (folder);
    const auto path = running.channel.getAddress();
    ASSERT_EQ (::chmod (path.toRawUTF8(), 0666), 0);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // As nobody: 0 when connected and the request went out with no answer, 1 when it was
        // answered, 2 when the socket could not be reached at all.
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (3);

        const auto socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const auto address = addressOf (path);

        if (::connect (socket, (const sockaddr*) &address, sizeof (address)) != 0)
            ::_exit (2);

        ::send (socket, "show\n", 5, MSG_NOSIGNAL);
        char answer[8];
        ::_exit (::recv (socket, answer, sizeof (answer), 0) > 0 ? 1 : 0);
    }

    int status = 0;
    MessageLoop::runUntil ([&] { return ::waitpid (child, &status, WNOHANG) == child; });
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: answered, 2: the socket could not be reached";
    MessageLoop::runFor (200);
    EXPECT_TRUE (running.taken.empty());

    EXPECT_EQ (startLater (folder, Request::show), Role::handedOver) << "the owner still listens";
}
