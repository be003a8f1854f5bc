/*
 * Builds the main panel on a recording platform layer and checks what a user sees of it: layout,
 * captions, the colour and tooltip of the status square, and the notices on how keys leave the
 * program. Most tests write a settings file with a free port, call makePanel(), then change one
 * input, such as the port text, the key route or the advertiser's status. Changes typed into the
 * port field are checked at once, while changes that come from the platform or the advertiser are
 * awaited with the message loop running. The settings and the first key route have to be in place
 * before the panel is built.
 */
#include "panel/ListenStatus.h"
#include "panel/PortText.h"
#include "support/Network.h"
#include "support/PanelFixture.h"

#include <iostream>

namespace
{
// Bounds of one control at two sizes, relative to the panel. The second size is narrower but
// taller, so the two directions of anchoring show separately.
struct ExpectedBounds
{
    const char* id;
    juce::Rectangle<int> atDefaultSize; // 1100 x 500
    juce::Rectangle<int> atOtherSize;   // 800 x 700
};

// From 1100 to 800 wide, the right column moves left by 300, from x 990 to 690. Its upper controls
// keep their y, while myIpsButton and hideButton follow the bottom edge: 390 becomes 590 as the
// height grows by 200. The versionLabel stretches with the width instead, from 1090 to 790.
const ExpectedBounds layoutCases[] = {
    {"addButton", {990, 20, 100, 30}, {690, 20, 100, 30}},
    {"deleteButton", {990, 60, 100, 30}, {690, 60, 100, 30}},
    {"copyButton", {990, 100, 100, 30}, {690, 100, 100, 30}},
    {"applyButton", {990, 155, 100, 30}, {690, 155, 100, 30}},
    {"exportButton", {990, 195, 100, 30}, {690, 195, 100, 30}},
    {"importButton", {990, 235, 100, 30}, {690, 235, 100, 30}},
    {"oscPortField", {990, 295, 70, 20}, {690, 295, 70, 20}},
    {"windowTitleField", {990, 345, 100, 20}, {690, 345, 100, 20}},
    {"myIpsButton", {990, 390, 100, 30}, {690, 590, 100, 30}},
    {"hideButton", {990, 430, 100, 30}, {690, 630, 100, 30}},
    {"versionLabel", {5, 480, 1090, 16}, {5, 680, 790, 16}},
    {"optionsButton", {5, 481, 70, 18}, {5, 681, 70, 18}},
    {"monitorButton", {80, 481, 70, 18}, {80, 681, 70, 18}},
};
/** The colour of the status square as the panel paints it. */
juce::Colour statusSquareColour (MainComponent& component)
{
    // Paints the panel into an image, so the colour tested is the one drawn, not a stored state.
    // The centre pixel keeps clear of a border or a smoothed edge.
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    const auto centre = component.getStatusSquareBounds().getCentre();
    return image.getPixelAt (centre.x, centre.y);
}
} // namespace

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class MainComponentTest : public PanelFixture
{
};

TEST_F (MainComponentTest, LaysOutTheControlsAtAnySize)
{
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();

    EXPECT_EQ (component.getWidth(), 1100);
    EXPECT_EQ (component.getHeight(), 500);
    // The table takes what the right column (110) and the bottom strip (20) leave: 990 by 480
    // here, 690 by 680 after the resize.
    EXPECT_EQ (component.getTable().getBounds(), juce::Rectangle<int> (0, 0, 990, 480));
    // The square stands to the right of the port field, which ends at x 1060.
    EXPECT_EQ (component.getStatusSquareBounds(), juce::Rectangle<int> (1067, 295, 20, 20));

    for (const auto& c : layoutCases)
        EXPECT_EQ (component.findChildWithID (c.id)->getBounds(), c.atDefaultSize) << c.id;

    // setSize() lays the children out before it returns, so their bounds can be read without
    // running the message loop.
    component.setSize (800, 700);
    EXPECT_EQ (component.getTable().getBounds(), juce::Rectangle<int> (0, 0, 690, 680));

    for (const auto& c : layoutCases)
        EXPECT_EQ (component.findChildWithID (c.id)->getBounds(), c.atOtherSize) << c.id;
}

// Asks the panel which component lies under a point, as a real click would. Bounds alone do not
// show this: versionLabel spans the strip in which optionsButton and monitorButton lie, and
// whichever is in front gets the click.
TEST_F (MainComponentTest, EveryControlTakesTheClicksOnItsWholeArea)
{
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();
    component.setVisible (true); // as in its window: only what is shown is hit

    for (const auto& c : layoutCases)
    {
        auto* control = component.findChildWithID (c.id);

        bool takesClicks = false, childrenTakeClicks = false;
        control->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);

        if (! takesClicks)
            continue; // a caption: clicks go through it

        // getBottomRight() lies just outside the rectangle, so one pixel is taken off: hideButton
        // ends at (1090, 460), and its last pixel is (1089, 459).
        for (const auto point : {control->getBounds().getCentre(), control->getBounds().getTopLeft(),
                                 control->getBounds().getBottomRight() - juce::Point<int> (1, 1)})
        {
            auto* hit = component.getComponentAt (point);
            // A hit on a child counts as well, since a control may be built from inner components
            // that receive the mouse.
            EXPECT_TRUE (hit == control || control->isParentOf (hit))
                << c.id << " at " << point.toString() << " is covered by "
                << (hit != nullptr ? hit->getComponentID() : juce::String ("nothing"));
        }
    }
}

TEST_F (MainComponentTest, ButtonsCarryTheirCaptionsAndTooltips)
{
    writeSettings (juce::String (Network::findFreePort()), {});
    makePanel();

    // Component ID, caption and tooltip. The texts are compared letter by letter, including the
    // shortcut in brackets.
    const std::vector<std::tuple<const char*, const char*, const char*>> buttons{
        {"addButton", "Add", "Add a new row to the Mirvane translation table (Ctrl+N)"},
        {"deleteButton", "Delete", "Remove the selected row from the Mirvane translation table (Delete)"},
        {"copyButton", "Copy", "Duplicate the selected row in the Mirvane translation table (Ctrl+D)"},
        {"myIpsButton", "My IPs", "Show the IP adress(es) that are assigned to this PC"},
        {"hideButton", "Hide in Tray", "Hide Window. To show it again click icon in system tray!"},
        {"applyButton", "Apply", "Apply changes made to the Mirvane translation table (Ctrl+S)"},
        {"exportButton", "Export", "Save the translations settings to a file (Ctrl+E)"},
        {"importButton", "Import", "Load the translations settings from a file (Ctrl+I)"},
        {"monitorButton", "Monitor", "Show the messages received and what became of them (Ctrl+M)"},
    };

    for (const auto& [id, caption, tooltip] : buttons)
    {
        auto& button = control<juce::TextButton> (id);
        EXPECT_EQ (button.getButtonText(), caption);
        EXPECT_EQ (button.getTooltip(), tooltip);
    }

    EXPECT_EQ (portField().getTooltip(), "OSC Input Port");
    EXPECT_EQ (titleField().getTooltip(),
               "Keypress only will be executed it the window that is currently focussed (in the foreground) "
               "contains "
               "this in its title.\n\t\t\t\t\t\t\t\tE.g. enter \"PowerPoint\" if you only want to send "
               "keypresses if "
               "Microsoft Powerpoint is currently active.\n\t\t\t\t\t\t\t\tKeep field empty to disable this "
               "functionality.");
    // The colour is written as alpha, red, green, blue, so the leading FF means opaque.
    EXPECT_EQ (portField().findColour (juce::Label::outlineColourId), juce::Colour (0xFFFFFAF0));
}

TEST_F (MainComponentTest, AFreePortBindsAndTheSquareTurnsGreen)
{
    const int port = Network::findFreePort();
    writeSettings (juce::String (port), {});
    auto& component = makePanel();

    // Shows that the port came from the settings file, as nothing was typed into the field.
    EXPECT_EQ (portField().getText(), juce::String (port));
    EXPECT_TRUE (component.getListening().isOpen());

    EXPECT_EQ (statusSquareColour (component), juce::Colour (0xFF228B22));
}

TEST_F (MainComponentTest, APortHeldByAnotherProgramTurnsTheSquareRed)
{
    // Starts on a port that opens, so that the closed state below can be put down to the held
    // port.
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();
    ASSERT_TRUE (component.getListening().isOpen());

    // Has to stay alive until the checks are done, because it is what keeps the port taken.
    Network::HeldPort held;
    // sendNotification makes the panel react as if the text had been typed. The next check follows
    // without running the message loop, so the port must change within this call.
    portField().setText (juce::String (held.getPort()), juce::sendNotification);
    EXPECT_FALSE (component.getListening().isOpen());

    EXPECT_EQ (statusSquareColour (component), juce::Colour (0xFFCD5C5C));
}

TEST_F (MainComponentTest, TextsThatNameNoPortDisconnect)
{
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();

    // Nothing at all, no digits, zero, and a number above 65535, the highest port.
    for (const auto* text : {"", "abc", "0", "70000"})
    {
        // A working port is opened again in each round. Otherwise the second text would find the
        // port already closed and prove nothing.
        portField().setText (juce::String (Network::findFreePort()), juce::sendNotification);
        ASSERT_TRUE (component.getListening().isOpen());

        portField().setText (text, juce::sendNotification);
        EXPECT_FALSE (component.getListening().isOpen()) << text;
        // The rejected text stays in the field and is neither cleared nor replaced by the last
        // good port.
        EXPECT_EQ (portField().getText(), text);
    }
}

TEST_F (MainComponentTest, LeadingDigitsBindAndTheTextStaysAsTyped)
{
    // No check depends on port 1, as the text set below replaces it.
    writeSettings ("1", {});
    auto& component = makePanel();
    const int port = Network::findFreePort();

    // With port 50123 the field gets "50123abc": the leading digits name the port and the rest is
    // ignored, but stays visible.
    portField().setText (juce::String (port) + "abc", juce::sendNotification);

    EXPECT_TRUE (component.getListening().isOpen());
    EXPECT_EQ (portField().getText(), juce::String (port) + "abc");

    // The panel holds exactly that port now: nobody else can bind it.
    Network::HeldPort probe (port);
    // A HeldPort that could not bind reports port 0, which here means that the panel has the port.
    EXPECT_EQ (probe.getPort(), 0);
}

TEST_F (MainComponentTest, TheSquareOfAnOpenPortTellsItsReceiveBuffer)
{
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();
    ASSERT_TRUE (component.getListening().isOpen());

    // The system decides how much it grants, so the size is printed and checked to be above zero,
    // not compared with a fixed number.
    const auto granted = session->getInput().getReceiveBufferBytes();
    std::cout << "receive buffer granted: " << granted << " bytes" << std::endl;
    EXPECT_GT (granted, 0);
    // The expected sentence comes from the same function with the granted and wanted sizes, so the
    // test follows a change of its wording.
    EXPECT_TRUE (component.getStatusTooltip().contains (
        ListenStatus::describeReceiveBuffer ({granted, OscInput::wantedReceiveBufferBytes})))
        << component.getStatusTooltip();

    // With the port closed there is no buffer to describe, and the line must disappear.
    portField().setText ("", juce::sendNotification);
    EXPECT_FALSE (component.getStatusTooltip().contains ("Receive buffer")) << component.getStatusTooltip();
}

TEST_F (MainComponentTest, ThePanelTellsHowKeysLeaveTheProgram)
{
    struct Case
    {
        Platform::KeyRoute route;
        const char* notice;
    };

    // A route has a name, a notice and a list of routes not taken. The first case has just the
    // name; the second fills all three.
    const Case cases[] = {
        {{"XTest (X11)", {}, {}}, ""},
        {{"XTest into XWayland (X11 programs only)",
          "Keys reach only X11 programs on this desktop.",
          {"wlroots virtual keyboard (Wayland): the compositor offers no virtual keyboard"}},
         "Keys reach only X11 programs on this desktop."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.route.name);
        // Set before makePanel(), so this test covers what the panel shows from its start; changes
        // at run time have a test of their own below.
        platform->setKeyRoute (c.route);
        auto& component = makePanel();

        EXPECT_EQ (component.getKeyRouteNotice(), c.notice);
        EXPECT_TRUE (component.getStatusTooltip().contains ("Keys go out through " + c.route.name + "."))
            << component.getStatusTooltip();
        // "Not used: " must appear exactly when the list of routes not taken has entries, so both
        // its presence and its absence are tested.
        EXPECT_EQ (component.getStatusTooltip().contains ("Not used: "), ! c.route.notTaken.isEmpty());

        component.showMonitor();
        ASSERT_NE (component.getMonitorWindow(), nullptr);
        // The notice follows the route after one space. Without a notice the text ends at the full
        // stop, as in "Keys go out through XTest (X11).".
        EXPECT_EQ (component.getMonitorWindow()->getMonitor().getKeyRouteText(),
                   juce::String ("Keys go out through ") + c.route.name + "." +
                       (juce::String (c.notice).isEmpty() ? juce::String() : juce::String (" ") + c.notice));
        // Destroys the panel before the next round builds its own. The component reference is
        // invalid from here on.
        panel.reset();
    }
}

TEST_F (MainComponentTest, WhatThePanelSaysFollowsTheKeyRouteWhileTheProgramRuns)
{
    // The desktop's approval is pending at start; then it is given, or refused.
    const Platform::KeyRoute waiting{"uinput keyboard device (Wayland)",
                                     "Waiting for the desktop's approval of input emulation (libei).",
                                     {}};
    const Platform::KeyRoute approved{"libei input emulation (Wayland)", {}, {}};
    const Platform::KeyRoute refused{"uinput keyboard device (Wayland)",
                                     {},
                                     {"libei input emulation (Wayland): input emulation was refused"}};

    platform->setKeyRoute (waiting);
    writeSettings (juce::String (Network::findFreePort()), {});
    auto& component = makePanel();
    component.showMonitor();
    ASSERT_NE (component.getMonitorWindow(), nullptr);
    // The monitor is opened once and kept across the route changes, so an open window has to
    // follow them too.
    const auto& monitor = component.getMonitorWindow()->getMonitor();

    EXPECT_EQ (component.getKeyRouteNotice(), waiting.notice);
    EXPECT_TRUE (control<juce::Label> ("keyRouteNotice").isVisible());
    EXPECT_EQ (monitor.getKeyRouteText(), "Keys go out through " + waiting.name + ". " + waiting.notice);

    // Starting from the pending route, approval comes first and refusal second. Neither has a
    // notice, but the refused one lists a route not taken.
    for (const auto& route : {approved, refused})
    {
        SCOPED_TRACE (route.name + " " + route.notTaken.joinIntoString (""));
        platform->setKeyRoute (route);
        const auto described = ListenStatus::describeKeyRoute (route);
        // The panel picks the new route up while the message loop runs, so the tooltip is awaited.
        // The checks after it do not wait: the notice and the monitor text have to be current as
        // soon as the tooltip is.
        EXPECT_TRUE (
            MessageLoop::runUntil ([&] { return component.getStatusTooltip().endsWith (described); }))
            << component.getStatusTooltip();

        EXPECT_EQ (component.getKeyRouteNotice(), "");
        // With no notice the label must be hidden, not just empty.
        EXPECT_FALSE (control<juce::Label> ("keyRouteNotice").isVisible());
        EXPECT_EQ (component.getStatusTooltip().contains ("Not used: "), ! route.notTaken.isEmpty());
        EXPECT_EQ (monitor.getKeyRouteText(), "Keys go out through " + route.name + ".");
    }
}

TEST_F (MainComponentTest, TheSquareFollowsWhatTheNetworkIsToldAboutThePort)
{
    const int port = Network::findFreePort();
    writeSettings (juce::String (port), {});
    auto& component = makePanel();
    ASSERT_TRUE (component.getListening().isOpen());
    // Opening the port is enough to hand it to the advertiser, without a further step by the user.
    EXPECT_EQ (advertiser->current(), (std::optional<ZeroconfAdvertiser::Service> ({port, false})));

    // The advertiser's state changes on a thread of its own: the panel picks it up as it polls.
    const ZeroconfAdvertiser::Status states[] = {
        {ZeroconfAdvertiser::Status::State::advertised, "Mirvane on studio", {}},
        {ZeroconfAdvertiser::Status::State::notAdvertised, {}, "no Avahi daemon is running"},
    };
    // In the order of the states above: the line at an index is the text expected for the state at
    // that index.
    const char* lines[] = {"Advertised on the network as \"Mirvane on studio\".",
                           "Not advertised on the network: no Avahi daemon is running."};

    for (size_t i = 0; i < std::size (states); ++i)
    {
        advertiser->setStatus (states[i]);
        // The tooltip is split into lines and compared line by line, so the sentence must stand on
        // a line of its own.
        EXPECT_TRUE (MessageLoop::runUntil (
            [&] { return juce::StringArray::fromLines (component.getStatusTooltip()).contains (lines[i]); }))
            << component.getStatusTooltip();
    }

    // A closed port is withdrawn, and the tooltip says nothing of the network.
    portField().setText ("", juce::sendNotification);
    // Checked right after the text changes, so the service must be withdrawn within that call and
    // not at the next poll.
    EXPECT_EQ (advertiser->current(), std::nullopt);
    // Ignoring case covers both "Advertised on" and "Not advertised on".
    EXPECT_FALSE (component.getStatusTooltip().containsIgnoreCase ("advertised"))
        << component.getStatusTooltip();
}
