#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace QuitSignals
{
namespace
{
int pipeEnds[2] = {-1, -1};

/** Only what is safe in a signal handler: one byte into the pipe, which the message thread
    watches. */
void signalArrived (int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (pipeEnds[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

void install (std::function<void()> onQuit)
{
    if (pipeEnds[0] >= 0 || ::pipe (pipeEnds) != 0)
        return;

    for (const int end : pipeEnds)
    {
        ::fcntl (end, F_SETFL, ::fcntl (end, F_GETFL) | O_NONBLOCK);
        ::fcntl (end, F_SETFD, FD_CLOEXEC);
    }

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0],
                                              [onQuit = std::move (onQuit)] (int fd)
                                              {
                                                  char bytes[16];

                                                  while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                  {
                                                  }

                                                  onQuit();
                                              });

    struct sigaction action = {};
    action.sa_handler = signalArrived;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction (signalNumber, &action, nullptr);
}
} // namespace QuitSignals
