#pragma once

#include "app/TrayComponent.h"
#include "engine/Session.h"
#include "panel/MainComponent.h"
#include "panel/Settings.h"
#include "system/InstanceChannel.h"
#include "system/TrayWatch.h"
#include "system/ZeroconfAdvertiser.h"

#include <juce_gui_extra/juce_gui_extra.h>

class MirvaneApplication final : public juce::JUCEApplication
{
public:
    MirvaneApplication() = default;
    ~MirvaneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The one top-level window: the main panel as content, and the tray icon. It shows the
        session and the settings it is handed, which outlive it, and advertises the port through
        the advertiser it is handed. */
    class MainWindow final : public juce::DocumentWindow, public juce::ChangeListener
    {
    public:
        /** How the window starts: on screen, or hidden as by "Hide in Tray" (--hidden). */
        enum class StartState
        {
            shown,
            hidden
        };

        MainWindow (const juce::String& name, Session& session, Settings& settings,
                    ZeroconfAdvertiser& advertiser, StartState startState = StartState::shown);
        ~MainWindow() override;

        void closeButtonPressed() override;
        void changeListenerCallback (juce::ChangeBroadcaster* source) override;

        MainComponent& getMainComponent() { return *mainComponent; }
        Session& getSession() { return session; }
        TrayComponent& getTrayIcon() { return trayIcon; }

        /** False while the desktop has no tray: "Hide in Tray" then minimises instead. */
        bool hasTrayIcon() const { return currentTray != 0; }

        /** What "Hide in Tray" does: hides the window where the tray icon can bring it back,
            minimises it elsewhere. */
        void hideToTray();

        /** What a click on the tray icon and a later start of the program do: shows the window,
            restored, in front of the others. */
        void showInFront();

    private:
        /** Calls back on the message thread a few times a second. */
        struct Poll final : public juce::Timer
        {
            std::function<void()> callback;
            void timerCallback() override { callback(); }
        };

        void followTray();
        void showTrayIcon();
        void removeTrayIcon();

        Session& session;
        TrayComponent trayIcon;
        std::unique_ptr<MainComponent> mainComponent;
        std::unique_ptr<TrayWatch> trayWatch;
        juce::uint64 currentTray = 0;
        Poll trayPoll;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    void takeRequest (InstanceChannel::Request request);

    // Built in this order before the window, taken apart after it in the reverse: the claim on
    // the configuration goes last, once the settings are written.
    std::unique_ptr<InstanceChannel> instanceChannel;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<ZeroconfAdvertiser> advertiser;
    std::unique_ptr<MainWindow> mainWindow;
    bool showRequested = false; // by a later start, before the window was there
};

/** The embedded icon, decoded. */
juce::Image loadApplicationIcon();
