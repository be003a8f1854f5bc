#include "app/MirvaneApplication.h"

#include "app/CommandLine.h"
#include "app/CommandLineOutput.h"
#include "app/QuitSignals.h"
#include "system/Files.h"

#include "BinaryData.h"

#include <utility>

namespace
{
constexpr int minimumWidth = 520;
constexpr int minimumHeight = 520;
constexpr int noMaximum = std::numeric_limits<int>::max();
constexpr int trayPollMilliseconds = 250;
} // namespace

juce::Image loadApplicationIcon()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::Icon_png, (size_t) BinaryData::Icon_pngSize);
}

//==============================================================================
MirvaneApplication::~MirvaneApplication() = default;

const juce::String MirvaneApplication::getApplicationName()
{
    return "Mirvane";
}

const juce::String MirvaneApplication::getApplicationVersion()
{
    return MIRVANE_VERSION;
}

bool MirvaneApplication::moreThanOneInstanceAllowed()
{
    // The framework's own check stays off: on Linux it cannot reach the running copy, and it
    // knows nothing of configuration folders. InstanceChannel keeps one copy per configuration.
    return true;
}

void MirvaneApplication::initialise (const juce::String&)
{
    using CommandLineOutput::Kind;

    const auto options = CommandLine::parse (getCommandLineParameterArray());

    if (options.showHelp || options.showVersion)
    {
        const auto programName =
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
        const auto text = options.showHelp ? CommandLine::helpText (programName)
                                           : CommandLine::versionText (getApplicationVersion());

        CommandLineOutput::show (text, Kind::information, [] { quit(); });
        return;
    }

    // One copy per user and configuration: a later start hands its request to the running copy
    // and ends, before it reads a file or opens a port. --new-instance runs a copy of its own.
    if (! options.newInstance)
    {
        instanceChannel = std::make_unique<InstanceChannel> (
            Files::getDataFolder(),
            options.startHidden ? InstanceChannel::Request::hiddenStart : InstanceChannel::Request::show);

        if (instanceChannel->getRole() != InstanceChannel::Role::first)
        {
            const bool answered = instanceChannel->getRole() == InstanceChannel::Role::handedOver;
            instanceChannel = nullptr;

            if (answered)
            {
                quit();
            }
            else
            {
                setApplicationReturnValue (1);
                CommandLineOutput::show (CommandLine::runningCopyDidNotAnswerText(), Kind::problem,
                                         [] { quit(); });
            }

            return;
        }

        instanceChannel->onRequest = [this] (InstanceChannel::Request request) { takeRequest (request); };
    }

    // The settings first: the platform layer remembers through them (a desktop's approval of
    // input emulation). Then the engine and the advertiser of its port, then the window that
    // shows them.
    settings = std::make_unique<Settings>();
    settings->load();
    session = std::make_unique<Session> (createPlatform (settings->getPlatformMemory()));
    advertiser =
        createZeroconfAdvertiser (ZeroconfAdvertiser::serviceNameFor (juce::SystemStats::getComputerName()));

    const auto startState =
        options.startHidden ? MainWindow::StartState::hidden : MainWindow::StartState::shown;
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " - FREEWARE", *session, *settings,
                                               *advertiser, startState);

    if (std::exchange (showRequested, false))
        mainWindow->showInFront();

    if (! options.unknown.isEmpty())
        CommandLineOutput::show (CommandLine::unknownArgumentsText (options.unknown), Kind::problem, nullptr);

    // SIGTERM and the like end the program as its window does, keys released.
    QuitSignals::install ([this] { systemRequestedQuit(); });
}

void MirvaneApplication::shutdown()
{
    mainWindow = nullptr;
    advertiser = nullptr;
    session = nullptr;
    settings = nullptr;
    instanceChannel = nullptr;
}

void MirvaneApplication::takeRequest (InstanceChannel::Request request)
{
    // A start with --hidden leaves the running copy as it is.
    if (request != InstanceChannel::Request::show)
        return;

    if (mainWindow != nullptr)
        mainWindow->showInFront();
    else
        showRequested = true;
}

void MirvaneApplication::anotherInstanceStarted (const juce::String&) {}

void MirvaneApplication::systemRequestedQuit()
{
    // Keys held down go up now: a session that ends may not wait for the rest of the shutdown.
    if (session != nullptr)
        session->stopKeys();

    quit();
}

//==============================================================================
MirvaneApplication::MainWindow::MainWindow (const juce::String& name, Session& sessionToShow,
                                            Settings& settings, ZeroconfAdvertiser& advertiser,
                                            StartState startState)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, startState == StartState::shown)
    , session (sessionToShow)
{
    setResizeLimits (minimumWidth, minimumHeight, noMaximum, noMaximum);

    const auto icon = loadApplicationIcon();

    mainComponent = std::make_unique<MainComponent> (session, settings, advertiser);
    setUsingNativeTitleBar (true);
    mainComponent->onHideRequested = [this] { hideToTray(); };
    setContentNonOwned (mainComponent.get(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());

    setIcon (icon);

    // A window that starts hidden gets its native window only now, sized, placed and not
    // mapped: on the desktop from the start, the framework would map it whenever the title bar
    // or the resizability changes, even while the window is meant to be hidden.
    if (! isOnDesktop())
        addToDesktop();

    if (auto* peer = getPeer())
        peer->setIcon (icon);

    // Without a tray the framework's icon would be a stray window on screen and a hidden
    // window could never come back, so the icon is only set up while a tray exists.
    trayWatch = createTrayWatch();
    currentTray = trayWatch->getCurrentTray();

    if (currentTray != 0)
        showTrayIcon();
    else
        trayIcon.removeFromDesktop(); // the framework puts it there at once; it comes back with a tray

    trayIcon.addChangeListener (this);
    trayPoll.callback = [this] { followTray(); };
    trayPoll.startTimer (trayPollMilliseconds);

    if (startState == StartState::shown)
        setVisible (true);
    else
        hideToTray();

    // Keys go out only once the window has taken (or left) the focus as it starts up: a key
    // typed earlier could land anywhere.
    session.setReady (true);
}

MirvaneApplication::MainWindow::~MainWindow()
{
    trayPoll.stopTimer();

    // The panel goes first (it saves the settings), then the tray icon with the window.
    clearContentComponent();
    mainComponent = nullptr;
}

void MirvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void MirvaneApplication::MainWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &trayIcon)
        showInFront();
}

void MirvaneApplication::MainWindow::hideToTray()
{
    if (hasTrayIcon())
    {
        setVisible (false);
    }
    else
    {
        // Only a window on screen can be minimised.
        setVisible (true);
        setMinimised (true);
        repaint(); // X11: the minimise request is only sent out with the next drawing
    }
}

void MirvaneApplication::MainWindow::showInFront()
{
    setVisible (true);

    if (isMinimised())
        setMinimised (false);

    toFront (true);
}

void MirvaneApplication::MainWindow::followTray()
{
    const auto tray = trayWatch->getCurrentTray();

    if (tray == currentTray)
        return;

    // The framework docks its icon once: into a new tray it goes as a new icon. The old one
    // went with the old tray, or was left behind by it as a stray window on the desktop.
    if (currentTray != 0)
        removeTrayIcon();

    currentTray = tray;

    if (currentTray != 0)
        showTrayIcon();
    else if (! isVisible())
        setVisible (true); // nothing on screen could bring it back any more
}

void MirvaneApplication::MainWindow::showTrayIcon()
{
    const auto icon = loadApplicationIcon();
    trayIcon.setIconImage (icon, icon);
    trayIcon.setIconTooltip ("Mirvane");
}

void MirvaneApplication::MainWindow::removeTrayIcon()
{
    trayIcon.setIconImage ({}, {});
    trayIcon.removeFromDesktop();
}
