#include "app/MirvaneApplication.h"
#include "engine/platform/Platform.h"
#include "support/FakeTrayOwner.h"
#include "support/MessageLoop.h"
#include "support/TestConfig.h"
#include "support/WindowManager.h"

#include <gtest/gtest.h>

namespace
{
class WindowTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (application.getMainWindow() != nullptr)
            application.shutdown();
    }

    MirvaneApplication::MainWindow& start()
    {
        application.initialise ({});
        MessageLoop::runFor (200);
        return *application.getMainWindow();
    }

    MirvaneApplication application;
};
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
    EXPECT_EQ (window.getContentComponent()->getHeight(), 540);

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 520);
    EXPECT_EQ (constrainer->getMinimumHeight(), 520);
    EXPECT_EQ (constrainer->getMaximumWidth(), std::numeric_limits<int>::max());

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), area.getCentreX(), 2);
}

TEST_F (WindowTest, TheCloseButtonQuits)
{
    auto& window = start();
    ASSERT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    window.closeButtonPressed();

    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_TRUE (window.isVisible()) << "closing quits, it never hides";
}

TEST_F (WindowTest, WithoutATrayHideMinimisesSoTheWindowStaysReachable)
{
    ScopedWindowManager windowManager; // minimising is the window manager's job
    ASSERT_TRUE (windowManager.isRunning());
    ASSERT_FALSE (isSystemTrayAvailable());
    auto& window = start();
    EXPECT_FALSE (window.hasTrayIcon());

    window.getMainComponent().sendChangeMessage(); // what "Hide in Tray" does
    MessageLoop::runUntil ([&] { return window.isMinimised(); });

    EXPECT_TRUE (window.isMinimised());
    EXPECT_TRUE (window.isVisible());
}

TEST_F (WindowTest, WithATrayHideHidesAndTheIconBringsTheWindowBack)
{
    FakeTrayOwner tray;
    ASSERT_TRUE (tray.ownsSelection());
    ASSERT_TRUE (isSystemTrayAvailable());

    auto& window = start();
    ASSERT_TRUE (window.hasTrayIcon());
    const auto bounds = window.getBounds();

    window.getMainComponent().sendChangeMessage();
    MessageLoop::runUntil ([&] { return ! window.isVisible(); });
    EXPECT_FALSE (window.isVisible());

    // Any button's release on the icon shows the window again, where it was.
    window.getTrayIcon().mouseUp (juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier, 1.0f,
        0.0f, 0.0f, 0.0f, 0.0f, &window.getTrayIcon(), &window.getTrayIcon(), juce::Time::getCurrentTime(),
        {}, juce::Time::getCurrentTime(), 1, false));
    MessageLoop::runUntil ([&] { return window.isVisible(); });
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBounds(), bounds);
}
