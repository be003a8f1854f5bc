// The program's own X display connections and the one set of X error handlers they share.

#include "system/XConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace
{
std::mutex ownDisplaysLock;
std::vector<Display*> ownDisplays; // the program's connections, guarded by ownDisplaysLock

// The handlers that were in place before ours (JUCE's, else Xlib's), for every other display.
std::atomic<XErrorHandler> chainedErrorHandler{nullptr};
std::atomic<XIOErrorHandler> chainedIOErrorHandler{nullptr};

thread_local XErrorTrap* innermostTrap = nullptr;

bool isOwnDisplay (Display* display)
{
    const std::lock_guard<std::mutex> hold (ownDisplaysLock);
    return std::find (ownDisplays.begin(), ownDisplays.end(), display) != ownDisplays.end();
}
} // namespace

/** The process's X error handlers: Xlib calls them on the thread that reads the error. */
struct XErrorRouting
{
    static int onError (Display* display, XErrorEvent* event)
    {
        for (auto* trap = innermostTrap; trap != nullptr; trap = trap->outer)
        {
            if (trap->display == display && event->serial >= trap->firstRequest)
            {
                trap->errors.push_back ({event->resourceid, event->error_code, event->request_code});
                return 0;
            }
        }

        if (isOwnDisplay (display))
            return 0;

        const auto chained = chainedErrorHandler.load();
        return chained != nullptr ? chained (display, event) : 0;
    }

    /** Xlib calls the connection's exit handler next: for the program's own connections, that
        notes the break instead of ending the process. */
    static int onIOError (Display* display)
    {
        if (isOwnDisplay (display))
            return 0;

        const auto chained = chainedIOErrorHandler.load();
        return chained != nullptr ? chained (display) : 0;
    }
};

//==============================================================================
void XConnection::installErrorHandlers()
{
    static std::once_flag installed;

    std::call_once (installed,
                    []
                    {
                        // JUCE opens its display, and installs its handlers, when its desktop is
                        // first asked for; ours come after and hand JUCE the errors of its display.
                        if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
                            messages != nullptr && messages->isThisTheMessageThread())
                            juce::Desktop::getInstance();

                        chainedErrorHandler = XSetErrorHandler (&XErrorRouting::onError);
                        chainedIOErrorHandler = XSetIOErrorHandler (&XErrorRouting::onIOError);
                    });
}

XConnection::XConnection (const juce::String& displayName)
{
    installErrorHandlers();
    display = XOpenDisplay (displayName.isEmpty() ? nullptr : displayName.toRawUTF8());

    if (display == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> hold (ownDisplaysLock);
        ownDisplays.push_back (display);
    }

    XSetIOErrorExitHandler (display, &XConnection::noteBroken, this);
}

XConnection::~XConnection()
{
    if (display == nullptr)
        return;

    // Still one of ours while it closes: closing a broken connection ends nothing either.
    XCloseDisplay (display);

    const std::lock_guard<std::mutex> hold (ownDisplaysLock);
    ownDisplays.erase (std::remove (ownDisplays.begin(), ownDisplays.end(), display), ownDisplays.end());
}

void XConnection::noteBroken (_XDisplay*, void* connection)
{
    static_cast<XConnection*> (connection)->broken = true;
}

//==============================================================================
XErrorTrap::XErrorTrap (_XDisplay* displayToWatch)
    : display (displayToWatch)
    , firstRequest (NextRequest (displayToWatch))
    , outer (innermostTrap)
{
    XConnection::installErrorHandlers();
    innermostTrap = this;
}

XErrorTrap::~XErrorTrap()
{
    innermostTrap = outer;
}

//==============================================================================
namespace
{
thread_local bool sigpipeHeldBackForGood = false;
}

void ScopedSigpipeBlock::holdSigpipeBackForGood()
{
    if (sigpipeHeldBackForGood)
        return;

    sigset_t sigpipe;
    sigemptyset (&sigpipe);
    sigaddset (&sigpipe, SIGPIPE);
    sigpipeHeldBackForGood = pthread_sigmask (SIG_BLOCK, &sigpipe, nullptr) == 0;
}

ScopedSigpipeBlock::ScopedSigpipeBlock()
{
    if (sigpipeHeldBackForGood)
        return;

    active = true;
    sigset_t pending, sigpipe;
    sigpending (&pending);
    wasPending = sigismember (&pending, SIGPIPE) == 1;

    sigemptyset (&sigpipe);
    sigaddset (&sigpipe, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &sigpipe, &previousMask);
}

ScopedSigpipeBlock::~ScopedSigpipeBlock()
{
    if (! active)
        return;

    sigset_t pending, sigpipe;
    sigemptyset (&sigpipe);
    sigaddset (&sigpipe, SIGPIPE);

    if (! wasPending && sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1)
    {
        const timespec noWait{};

        while (sigtimedwait (&sigpipe, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
    }

    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}
