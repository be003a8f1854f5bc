// The program's own X connections: one set of X error handlers for the whole process, each
// error taken by the trap of the thread and the display whose request raised it.

#include "system/XConnection.h"
#include "engine/platform/Platform.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
/** The id of a window of ours that is gone: requests naming it fail with BadWindow. */
Window goneWindow (Display* display)
{
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (display, window);
    XSync (display, False);
    return window;
}

bool isBadWindowOf (const XErrorTrap::Error& error, Window window, int request)
{
    return error.resource == window && error.code == BadWindow && error.request == request;
}
} // namespace

TEST (XConnection, EachErrorGoesToTheTrapOfItsDisplay)
{
    XConnection first, second;
    auto* a = first.getDisplay();
    auto* b = second.getDisplay();
    ASSERT_TRUE (a != nullptr && b != nullptr);

    const auto goneA = goneWindow (a);
    const auto goneB = goneWindow (b);

    // Its error arrives within the traps below, but the request was made before them: on a
    // connection of ours it is dropped, and the process goes on.
    XMapWindow (a, goneA);

    {
        const XErrorTrap outer (a);
        const XErrorTrap onSecond (b);
        XMapWindow (b, goneB);
        XSync (b, False);
        XUnmapWindow (a, goneA);
        XSync (a, False);

        {
            const XErrorTrap inner (a);
            XRaiseWindow (a, goneA);
            XSync (a, False);

            ASSERT_EQ (inner.getErrors().size(), 1u);
            EXPECT_TRUE (isBadWindowOf (inner.getErrors()[0], goneA, X_ConfigureWindow));
        }

        ASSERT_EQ (outer.getErrors().size(), 1u);
        EXPECT_TRUE (isBadWindowOf (outer.getErrors()[0], goneA, X_UnmapWindow));
        ASSERT_EQ (onSecond.getErrors().size(), 1u);
        EXPECT_TRUE (isBadWindowOf (onSecond.getErrors()[0], goneB, X_MapWindow));
    }

    // Outside any trap too.
    XMapWindow (b, goneB);
    XSync (b, False);
}

TEST (XConnection, EachThreadSeesExactlyItsOwnErrors)
{
    // The platform layer reads titles on this thread, on a connection of its own, while windows
    // take the focus and vanish under it; two more threads meet errors on their connections.
    auto platform = createPlatform();
    std::atomic<bool> stop{false};
    std::atomic<Window> latestWindow{None};
    std::atomic<int> churnErrors{0}, readerErrors{0}, readerStrayErrors{0}, provokerRounds{0},
        provokerWrongRounds{0};

    // Windows appear with a title, take the focus and vanish.
    std::thread churn (
        [&]
        {
            XConnection connection;
            auto* d = connection.getDisplay();
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;

            while (d != nullptr && ! stop)
            {
                const XErrorTrap trap (d);
                const auto window =
                    XCreateWindow (d, DefaultRootWindow (d), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &attributes);
                XStoreName (d, window, "Vanishing window");
                XMapWindow (d, window);
                XSync (d, False);
                XSetInputFocus (d, window, RevertToPointerRoot, CurrentTime);
                XSync (d, False);
                latestWindow = window;
                XDestroyWindow (d, window);
                XSync (d, False);
                churnErrors += (int) trap.getErrors().size();
            }
        });

    // Looks at those windows: BadWindow (or BadDrawable) as they go, about them alone.
    std::thread reader (
        [&]
        {
            XConnection connection;
            auto* d = connection.getDisplay();

            while (d != nullptr && ! stop)
            {
                const Window window = latestWindow;

                if (window == None)
                {
                    std::this_thread::yield();
                    continue;
                }

                const XErrorTrap trap (d);
                XWindowAttributes attributes{};
                XGetWindowAttributes (d, window, &attributes);
                char* name = nullptr;

                if (XFetchName (d, window, &name) != 0 && name != nullptr)
                    XFree (name);

                for (const auto& error : trap.getErrors())
                    ++(error.resource == window && (error.code == BadWindow || error.code == BadDrawable)
                           ? readerErrors
                           : readerStrayErrors);
            }
        });

    // Exactly three errors a round, on a window id that names nothing.
    std::thread provoker (
        [&]
        {
            XConnection connection;
            auto* d = connection.getDisplay();
            const auto gone = d != nullptr ? goneWindow (d) : None;

            while (d != nullptr && ! stop)
            {
                const XErrorTrap trap (d);
                XMapWindow (d, gone);
                XUnmapWindow (d, gone);
                XRaiseWindow (d, gone);
                XSync (d, False);

                const auto& errors = trap.getErrors();
                const bool exact = errors.size() == 3 && isBadWindowOf (errors[0], gone, X_MapWindow) &&
                                   isBadWindowOf (errors[1], gone, X_UnmapWindow) &&
                                   isBadWindowOf (errors[2], gone, X_ConfigureWindow);

                if (! exact)
                    ++provokerWrongRounds;

                ++provokerRounds;
            }
        });

    int titles = 0, unknownTitles = 0;

    for (const auto end = juce::Time::getMillisecondCounter() + 1500;
         juce::Time::getMillisecondCounter() < end;)
        ++(platform->getForegroundWindowTitle().has_value() ? titles : unknownTitles);

    stop = true;
    churn.join();
    reader.join();
    provoker.join();

    EXPECT_EQ (churnErrors, 0);
    EXPECT_GT (readerErrors, 0) << "windows vanished while they were looked at";
    EXPECT_EQ (readerStrayErrors, 0);
    EXPECT_GT (provokerRounds, 0);
    EXPECT_EQ (provokerWrongRounds, 0) << "of " << provokerRounds << " rounds";
    EXPECT_GT (titles + unknownTitles, 0);
    std::cout << titles << " titles read, " << unknownTitles << " not known (the window went)\n";
}
