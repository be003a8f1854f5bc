#include "app/MirvaneApplication.h"

#include "BinaryData.h"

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
    return true;
}

void MirvaneApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " - FREEWARE");
    mainWindow->setVisible (true);
}

void MirvaneApplication::shutdown()
{
    mainWindow = nullptr;
}

void MirvaneApplication::anotherInstanceStarted (const juce::String&) {}

void MirvaneApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
MirvaneApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true)
{
    setResizeLimits (minimumWidth, minimumHeight, noMaximum, noMaximum);

    const auto icon = loadApplicationIcon();

    mainComponent = std::make_unique<MainComponent>();
    setUsingNativeTitleBar (true);
    mainComponent->addChangeListener (this);
    setContentNonOwned (mainComponent.get(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());

    setIcon (icon);

    if (auto* peer = getPeer())
        peer->setIcon (icon);

    // Without a tray the framework's icon would be a stray window on screen and a hidden
    // window could never come back, so the icon is only set up while a tray exists.
    trayWatch = createTrayWatch();
    currentTray = trayWatch->getCurrentTray();

    if (currentTray != 0)
        showTrayIcon();

    trayIcon.addChangeListener (this);
    trayPoll.callback = [this] { followTray(); };
    trayPoll.startTimer (trayPollMilliseconds);

    setVisible (true);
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
    {
        setVisible (true);
    }
    else if (source == mainComponent.get())
    {
        if (hasTrayIcon())
        {
            setVisible (false);
        }
        else
        {
            setMinimised (true);
            repaint(); // X11: the minimise request is only sent out with the next drawing
        }
    }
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
