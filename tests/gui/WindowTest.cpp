/*
 * Drives the application's main window on a live X display and checks how hiding, minimising and
 * the tray icon depend on each other. A test gets its window from the fixture's start(), which
 * goes through the application's own initialise, or from HiddenWindow, which builds the window
 * directly in its hidden start state. It then acts through the click helpers and pumps the message
 * loop until the expected state appears or a time limit passes. What varies is the tray: none, a
 * FakeTrayOwner, or a Trayer that the test starts and stops. A tray or window manager that the
 * starting state depends on has to be up before the window is made.
 */
#include "app/MirvaneApplication.h"
#include "support/FakeTrayOwner.h"
#include "support/MessageLoop.h"
#include "support/RecordingAdvertiser.h"
#include "support/TestConfig.h"
#include "support/Trayer.h"
#include "support/WindowManager.h"
#include "system/TrayWatch.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>

namespace
{
/** True when the desktop has a tray now, as the application's tray watch sees it. */
bool desktopHasTray()
{
    // A new watch is made for each call, so the answer owes nothing to what the application's own
    // watch has seen so far.
    return createTrayWatch()->getCurrentTray() != 0;
}

/** True when the window's native X window is mapped (what the user sees), read over a
    connection of the test's own. */
bool isMapped (juce::Component& window)
{
    auto* peer = window.getPeer();

    // Without a peer there is no native window to ask about, which counts as not mapped.
    if (peer == nullptr)
        return false;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XWindowAttributes attributes{};
    // XGetWindowAttributes returns zero on failure. The result is kept in a variable so that the
    // connection is closed on both outcomes.
    const auto found = XGetWindowAttributes (display, (Window) peer->getNativeHandle(), &attributes) != 0;
    XCloseDisplay (display);
    // IsUnviewable, a mapped window inside an unmapped parent, counts as mapped here, because only
    // IsUnmapped is ruled out.
    return found && attributes.map_state != IsUnmapped;
}

class WindowTest : public testing::Test
{
protected:
    // Runs after the test body has returned, also when an ASSERT ended it early, so trays and
    // window managers local to the test are already destroyed. Tests that use HiddenWindow never
    // initialise the application, hence the check for a window.
    void TearDown() override
    {
        if (application.getMainWindow() != nullptr)
            application.shutdown();
    }

    // The 200 ms of message loop let work queued during start-up run before the test looks at the
    // window. The reference is good until the shutdown in TearDown().
    MirvaneApplication::MainWindow& start()
    {
        application.initialise ({});
        MessageLoop::runFor (200);
        return *application.getMainWindow();
    }

    MirvaneApplication application;
};

/** The main window as the program builds it (its settings read, a session with the platform
    layer of this display), started hidden. */
struct HiddenWindow
{
    // The order of the members matters: they are built from top to bottom, so the settings,
    // session and advertiser exist before the window receives them, and the window is destroyed
    // first.
    Settings settings;
    // Loading in a member initialiser makes the settings complete before the window's constructor
    // runs further down.
    bool settingsRead = settings.load();
    Session session{createPlatform()};
    RecordingAdvertiser advertiser;
    MirvaneApplication::MainWindow window{"Mirvane - FREEWARE", session, settings, advertiser,
                                          MirvaneApplication::MainWindow::StartState::hidden};
};

/** A release of the right mouse button on the tray icon. */
void clickTrayIcon (MirvaneApplication::MainWindow& window)
{
    // The event goes straight to the icon's mouseUp, so neither an X button event nor the
    // pointer's real position plays a part.
    auto& icon = window.getTrayIcon();
    icon.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {},
                                    juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    &icon, &icon, juce::Time::getCurrentTime(), {},
                                    juce::Time::getCurrentTime(), 1, false));
}

/** Waits for the tray watch: trays come and go at their own pace. */
constexpr int trayWait = 20000;

bool iconDocksIn (const Trayer& tray, MirvaneApplication::MainWindow& window)
{
    // The handle is read again at each poll, because the icon has no window of its own until there
    // is a tray.
    return MessageLoop::runUntil ([&] { return tray.holds (window.getTrayIcon().getWindowHandle()); },
                                  trayWait);
}

/** Clicks the panel's "Hide in Tray" button. */
void clickHideInTray (MirvaneApplication::MainWindow& window)
{
    // The cast gives null both when no child has this ID and when the child is no button. The
    // ASSERT then leaves only this helper; the calling test carries on, marked as failed.
    auto* button = dynamic_cast<juce::Button*> (window.getMainComponent().findChildWithID ("hideButton"));
    ASSERT_NE (button, nullptr);
    // triggerClick() only posts the click, so nothing has happened yet on return. Callers must run
    // the message loop before they check the result.
    button->triggerClick();
}

/** "Hide in Tray", and whether the window is hidden (rather than minimised) afterwards. */
bool hideInTray (MirvaneApplication::MainWindow& window)
{
    clickHideInTray (window);
    // A minimised window still reports itself visible, so waiting for isVisible() to turn false
    // tells the two apart: minimising ends in the time limit and returns false.
    return MessageLoop::runUntil ([&] { return ! window.isVisible(); });
}
} // namespace

TEST_F (WindowTest, OpensCentredWithThePanelAsContent)
{
    auto& window = start();

    EXPECT_EQ (window.getName(), "Mirvane - FREEWARE");
    EXPECT_EQ (application.getApplicationName(), "Mirvane");
    EXPECT_EQ (application.getApplicationVersion(), "1.1.0");
    EXPECT_TRUE (application.moreThanOneInstanceAllowed());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getContentComponent(), &window.getMainComponent());
    EXPECT_EQ (window.getContentComponent()->getWidth(), 1100);
    EXPECT_EQ (window.getContentComponent()->getHeight(), 500);

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 520);
    EXPECT_EQ (constrainer->getMinimumHeight(), 520);
    // The largest int as maximum means that the width has no upper limit in practice.
    EXPECT_EQ (constrainer->getMaximumWidth(), std::numeric_limits<int>::max());

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Only the horizontal centre is compared, with two pixels of tolerance.
    EXPECT_NEAR (window.getBounds().getCentreX(), area.getCentreX(), 2);
}

TEST_F (WindowTest, TheCloseButtonQuits)
{
    auto& window = start();
    // The stop flag belongs to the process-wide message manager. If it were already set, the check
    // after the click would prove nothing.
    ASSERT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    window.closeButtonPressed();

    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_TRUE (window.isVisible()) << "closing quits, it never hides";
}

TEST_F (WindowTest, WithoutATrayHideMinimisesSoTheWindowStaysReachable)
{
    ScopedWindowManager windowManager; // minimising is the window manager's job
    ASSERT_TRUE (windowManager.isRunning());
    // With a tray on the display the same button would hide the window, so this precondition stops
    // the test early.
    ASSERT_FALSE (desktopHasTray());
    auto& window = start();
    EXPECT_FALSE (window.hasTrayIcon());

    clickHideInTray (window);
    // The result of the wait is dropped because the checks below repeat its condition: a timeout
    // shows up there as a failure.
    MessageLoop::runUntil ([&] { return window.isMinimised(); });

    EXPECT_TRUE (window.isMinimised());
    EXPECT_TRUE (window.isVisible());
}

TEST_F (WindowTest, WithoutATrayTheIconHasNoWindow)
{
    // A window of its own would keep the framework's display timer waking the program at the
    // screen's refresh rate for an icon that cannot be seen.
    ASSERT_FALSE (desktopHasTray());
    auto& window = start();
    EXPECT_FALSE (window.getTrayIcon().isOnDesktop());
    // A peer is a component's native window, so a count of one also rules out windows other than
    // the icon's.
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), 1) << "the main window only";
}

TEST_F (WindowTest, WithATrayHideHidesAndTheIconBringsTheWindowBack)
{
    // The tray is there before start(), so the icon can find it during start-up and the short wait
    // in start() is enough.
    FakeTrayOwner tray;
    ASSERT_TRUE (tray.ownsSelection());
    ASSERT_TRUE (desktopHasTray());

    auto& window = start();
    ASSERT_TRUE (window.hasTrayIcon());
    // Taken before hiding, to be compared with the position after the window returns.
    const auto bounds = window.getBounds();

    clickHideInTray (window);
    MessageLoop::runUntil ([&] { return ! window.isVisible(); });
    EXPECT_FALSE (window.isVisible());

    // Any button's release on the icon shows the window again, where it was.
    clickTrayIcon (window);
    MessageLoop::runUntil ([&] { return window.isVisible(); });
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBounds(), bounds);
}

TEST_F (WindowTest, StartedHiddenWithATrayOnlyTheIconShowsAndItBringsTheWindowBack)
{
    FakeTrayOwner tray;
    ASSERT_TRUE (tray.ownsSelection());

    HiddenWindow hidden;
    auto& window = hidden.window;
    // Gives a window that is wrongly shown late the time to appear before the checks below.
    MessageLoop::runFor (200);
    ASSERT_TRUE (window.hasTrayIcon());
    EXPECT_FALSE (window.isVisible());
    // isMapped() also returns false for a window without a peer. Requiring the peer first makes
    // the next check speak about a real native window.
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_FALSE (isMapped (window)) << "the native window never showed";

    // The left button here, where clickTrayIcon() uses the right one: both have to bring the
    // window back.
    window.getTrayIcon().mouseUp (juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier, 1.0f,
        0.0f, 0.0f, 0.0f, 0.0f, &window.getTrayIcon(), &window.getTrayIcon(), juce::Time::getCurrentTime(),
        {}, juce::Time::getCurrentTime(), 1, false));
    MessageLoop::runUntil ([&] { return window.isVisible(); });
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (isMapped (window));

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), area.getCentreX(), 2) << "shown where it would have opened";
}

TEST_F (WindowTest, StartedHiddenWithoutATrayTheWindowIsMinimised)
{
    ScopedWindowManager windowManager;
    ASSERT_TRUE (windowManager.isRunning());
    ASSERT_FALSE (desktopHasTray());

    HiddenWindow hidden;
    auto& window = hidden.window;
    // Minimising needs an answer from the window manager, so the state is awaited rather than read
    // at once.
    MessageLoop::runUntil ([&] { return window.isMinimised(); });

    EXPECT_FALSE (window.hasTrayIcon());
    EXPECT_TRUE (window.isMinimised());
    EXPECT_TRUE (window.isVisible()) << "a minimised window stays reachable from the window manager";
}

TEST_F (WindowTest, AHiddenWindowComesBackWhenTheTrayGoesAndTheIconDocksInTheNextTray)
{
    Trayer tray;
    ASSERT_TRUE (tray.start()) << "trayer did not start";
    auto& window = start();
    // Hiding before the icon has docked could minimise the window instead, so docking comes first.
    ASSERT_TRUE (iconDocksIn (tray, window));
    ASSERT_TRUE (hideInTray (window));

    // The panel restarts: while it is gone nothing could bring the window back.
    tray.stop();
    // Allows the long tray wait, because the application has to notice the loss by itself; nothing
    // in the test tells it.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return window.isVisible(); }, trayWait))
        << "the window stays hidden with no icon to click";
    EXPECT_FALSE (window.hasTrayIcon());
    EXPECT_FALSE (window.getTrayIcon().isShowing()) << "no stray icon left on the desktop";

    ASSERT_TRUE (tray.start()) << "trayer did not start";
    EXPECT_TRUE (iconDocksIn (tray, window)) << "the icon stays out of the new tray";
    EXPECT_TRUE (window.hasTrayIcon());
    EXPECT_TRUE (window.isVisible()) << "a new tray leaves the window as it is";

    // A second round shows that hiding and clicking work with the new tray as they did with the
    // old one.
    EXPECT_TRUE (hideInTray (window));
    clickTrayIcon (window);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return window.isVisible(); }));
}

TEST_F (WindowTest, TheIconDocksInATrayThatStartsLater)
{
    ASSERT_FALSE (desktopHasTray());
    auto& window = start();
    // Proves that the icon begins without a tray, so the docking below must come from the tray's
    // later start.
    ASSERT_FALSE (window.hasTrayIcon());

    Trayer tray;
    ASSERT_TRUE (tray.start()) << "trayer did not start";
    EXPECT_TRUE (iconDocksIn (tray, window));
    EXPECT_TRUE (window.hasTrayIcon());

    EXPECT_TRUE (hideInTray (window)) << "with a tray now, hiding hides";
    EXPECT_FALSE (window.isMinimised());
    clickTrayIcon (window);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return window.isVisible(); }));
}

TEST_F (WindowTest, WhileShownTheIconMovesToATrayThatReplacesTheOld)
{
    Trayer tray;
    ASSERT_TRUE (tray.start()) << "trayer did not start";
    auto& window = start();
    ASSERT_TRUE (iconDocksIn (tray, window));

    // Restarted at once, before anything could notice the gap.
    tray.stop();
    // The test runs no message loop between stop and start, so the application gets to handle its
    // messages only once the new tray is up.
    ASSERT_TRUE (tray.start()) << "trayer did not start";

    EXPECT_TRUE (iconDocksIn (tray, window));
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (hideInTray (window));
}
