// The X11 platform layer against real X clients on the test display.

#include "engine/Dispatcher.h"
#include "engine/KeySending.h"
#include "engine/platform/Platform.h"
#include "support/KeyRecorderWindow.h"
#include "support/OscWire.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedKeyboardLayout.h"
#include "support/SendKeyPress.h"
#include "support/SystemProbe.h"
#include "support/TestConfig.h"
#include "support/WindowManager.h"
#include "system/XConnection.h"

#include <gtest/gtest.h>

namespace
{
using Event = KeyRecorderWindow::Event;

// The modifiers are those held just before the event, as X reports them. With Shift around x, the
// press of Shift_L therefore carries 0 and the press of x carries shiftMask.
Event press (const char* keysym, unsigned int modifiers = 0)
{
    return {true, keysym, modifiers, {}, {}};
}

// A modifier's own release still carries its bit: Shift_L goes up with shiftMask set, since the
// state is the one before the event.
Event release (const char* keysym, unsigned int modifiers = 0)
{
    return {false, keysym, modifiers, {}, {}};
}

/** One key press on its own: sent, then handed on as the end of a datagram would. */
Delivery send (Platform& platform, int keyCode, int modifiers = 0)
{
    return sendKeyPressAlone (platform, juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0));
}

// Joins the text of all events, releases and modifier keys included. The four events of '!' must
// give just "!", so this also catches a character typed twice.
std::string typedText (const std::vector<Event>& events)
{
    std::string text;

    for (const auto& e : events)
        text += e.text;

    return text;
}

// The size of expected doubles as the number of events the test waits for.
struct Case
{
    const char* name;
    int keyCode;
    int modifiers;
    std::vector<Event> expected;
};

// An event's keysym names the key itself, x even under Shift, while typedKeysym names what it
// types with the modifiers held. These cases check the latter.
struct TypedCase
{
    int keyCode;
    const char* typedKeysym; // what the key press types
    size_t events;           // 2, 4 with Shift or AltGr around the key, 6 with both
};

/** Sends each character and checks what the recorder's key press typed. */
void expectTyped (Platform& platform, const std::vector<TypedCase>& cases)
{
    // Made inside this helper, so callers switch the keyboard layout before the recorder exists.
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());

    for (const auto& c : cases)
    {
        send (platform, c.keyCode);
        const auto events = recorder.waitForEvents (c.events);
        // The count must be exact before the index below is used. Half of the events besides the
        // key's own two come first: 2 events give index 0, 4 give index 1 (after Shift) and 6 give
        // index 2 (after both modifiers).
        ASSERT_EQ (events.size(), c.events) << c.typedKeysym << "\n" << describe (events);

        // The key between the modifiers: the event after those pressed first.
        const auto& key = events[(c.events - 2) / 2];
        EXPECT_TRUE (key.press);
        EXPECT_EQ (key.typedKeysym, c.typedKeysym) << describe (events);
    }

    // Each wait above stops at its expected count, so events beyond the last case's count would
    // only show up here.
    EXPECT_TRUE (recorder.waitForEvents (1, 200).empty());
}
} // namespace

TEST (X11Platform, SendsEachKeyPressAsItsEventsInOrder)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    // In the modifiers 1 is Shift, 2 is Ctrl and 4 is Alt, so 3 is Ctrl with Shift. The key code's
    // letter case adds no Shift: 88 alone presses plain x. Modifiers go up in the order they went
    // down, not in reverse, so Shift_L is released last and carries only shiftMask.
    const Case cases[] = {
        {"x", 120, 0, {press ("x"), release ("x")}},
        {"capital X is the same key", 88, 0, {press ("x"), release ("x")}},
        {"X with Shift",
         88,
         1,
         {press ("Shift_L"), press ("x", KeyRecorderWindow::shiftMask),
          release ("x", KeyRecorderWindow::shiftMask), release ("Shift_L", KeyRecorderWindow::shiftMask)}},
        {"Enter", 13, 0, {press ("Return"), release ("Return")}},
        {"Delete", 65582, 0, {press ("Delete"), release ("Delete")}},
        {"Page Down", 65570, 0, {press ("Next"), release ("Next")}},
        {"Arrow Left with Ctrl + Shift",
         65573,
         3,
         {press ("Control_L"), press ("Shift_L", KeyRecorderWindow::controlMask),
          press ("Left", KeyRecorderWindow::controlMask | KeyRecorderWindow::shiftMask),
          release ("Left", KeyRecorderWindow::controlMask | KeyRecorderWindow::shiftMask),
          release ("Control_L", KeyRecorderWindow::controlMask | KeyRecorderWindow::shiftMask),
          release ("Shift_L", KeyRecorderWindow::shiftMask)}},
        {"a with Alt",
         97,
         4,
         {press ("Alt_L"), press ("a", KeyRecorderWindow::altMask), release ("a", KeyRecorderWindow::altMask),
          release ("Alt_L", KeyRecorderWindow::altMask)}},
    };

    for (const auto& c : cases)
    {
        send (*platform, c.keyCode, c.modifiers);
        // Waiting for the exact count keeps the cases apart: the events of one are collected
        // before the next key is sent.
        const auto events = recorder.waitForEvents (c.expected.size());
        EXPECT_EQ (events, c.expected) << c.name << "\n" << describe (events);
    }

    // Nothing stray arrives afterwards.
    EXPECT_TRUE (recorder.waitForEvents (1, 200).empty());
}

TEST (X11Platform, KeyPressesOfADatagramLeaveTogetherAtItsFlush)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    // Until the end of the datagram the key presses wait in the connection's buffer.
    for (const auto keyCode : {'a', 'b', 'c'})
        EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress (keyCode, {}, 0)), Delivery::sent);

    // The calls above already returned sent, which here means accepted into the buffer, not
    // arrived at a window.
    EXPECT_TRUE (recorder.waitForEvents (1, 300).empty()) << "before the flush";

    platform->flush();
    // Three keys with a press and a release each make six events, in the order in which they were
    // queued.
    const auto events = recorder.waitForEvents (6);
    EXPECT_EQ (events, (std::vector<Event>{press ("a"), release ("a"), press ("b"), release ("b"),
                                           press ("c"), release ("c")}))
        << describe (events);
}

TEST (X11Platform, PressesEveryKeyOfTheKeyList)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    // What the test display's US keymap names each key (Num Lock off: the keypad digits are
    // their keys' first level). The lock keys go twice, to leave the locks as they were.
    const std::vector<std::pair<int, std::vector<const char*>>> cases{
        {65648, {"F1"}},
        {65652, {"F5"}},
        {65659, {"F12"}},
        {65660, {"F13"}}, // on no key of the keymap: typed on a spare keycode
        {65671, {"F24"}},
        {9, {"Tab"}},
        {65572, {"Home"}},
        {65571, {"End"}},
        {65581, {"Insert"}},
        {65580, {"Print"}},
        {65555, {"Pause"}},
        {65632, {"KP_Insert"}},
        {65633, {"KP_End"}},
        {65641, {"KP_Prior"}},
        {65643, {"KP_Add"}},
        {65645, {"KP_Subtract"}},
        {65642, {"KP_Multiply"}},
        {65647, {"KP_Divide"}},
        {65646, {"KP_Delete"}},
        {65805, {"KP_Enter"}},
        {65556, {"Caps_Lock", "Caps_Lock"}},
        {65680, {"Num_Lock", "Num_Lock"}},
        {65681, {"Scroll_Lock", "Scroll_Lock"}},
        {65715, {"XF86AudioPlay"}},
        {65714, {"XF86AudioStop"}},
        {65712, {"XF86AudioNext"}},
        {65713, {"XF86AudioPrev"}},
        {65711, {"XF86AudioRaiseVolume"}},
        {65710, {"XF86AudioLowerVolume"}},
        {65709, {"XF86AudioMute"}},
        {65629, {"Menu"}},
    };

    for (const auto& [code, keysyms] : cases)
    {
        // Both lists hold plain strings such as "down F1" and "up F1", so a mismatch prints
        // readably.
        std::vector<std::string> expected, received;

        for (const auto* keysym : keysyms)
        {
            EXPECT_EQ (sendKeyPressAlone (*platform, juce::KeyPress (code, {}, 0)), Delivery::sent) << keysym;
            // Each keysym adds its press and its release, so the doubled Caps_Lock expects four
            // entries: down, up, down, up.
            expected.insert (expected.end(), {std::string ("down ") + keysym, std::string ("up ") + keysym});
        }

        // Only direction and key name are compared. The modifier state is left out, as is what the
        // key types.
        for (const auto& event : recorder.waitForEvents (expected.size()))
            received.push_back ((event.press ? "down " : "up ") + event.keysym);

        EXPECT_EQ (received, expected) << code;
    }

    EXPECT_TRUE (recorder.waitForEvents (1, 200).empty());
}

TEST (X11Platform, HoldsTheWindowsKeyAsSuper)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();
    constexpr auto ctrl = KeyRecorderWindow::controlMask; // the recorder leaves Super's mask out

    // In the modifiers 8 stands for the Windows key and 2 for Ctrl.
    sendKeyPressAlone (*platform, juce::KeyPress ('x', juce::ModifierKeys (8 | 2), 0));
    const auto events = recorder.waitForEvents (6);
    // Since Super's bit is left out, the press of Control_L is expected with no modifiers although
    // Super_L is already down. Super_L is also released first, while Ctrl is still held and still
    // reported.
    EXPECT_EQ (events, (std::vector<Event>{press ("Super_L"), press ("Control_L"), press ("x", ctrl),
                                           release ("x", ctrl), release ("Super_L", ctrl),
                                           release ("Control_L", ctrl)}))
        << describe (events);
}

TEST (X11Platform, TypesACharacterTheLayoutLacksOnASpareKeycode)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();
    // If the layout had this character, its own key would be pressed and the spare keycode never
    // used.
    ASSERT_FALSE (platform->findKeyForCharacter (U'\u00FC').has_value()) << "no u umlaut on a US layout";
    // Keycode 0 is no key in X, so this confirms from the recorder's side that the keysym is on no
    // key yet.
    ASSERT_EQ (recorder.keycodeOf ("udiaeresis"), 0u);

    // ü twice (one spare keycode serves both), € and Ж, then x, which takes the keysym off again.
    for (const int code : {0xFC, 0xFC, 0x20AC, 0x416})
        EXPECT_EQ (sendKeyPressAlone (*platform, juce::KeyPress (code, {}, 0)), Delivery::sent) << code;

    std::vector<std::string> typed;

    // Four characters with a press and a release each make eight events. The capital Ж needs no
    // Shift either, because the spare keycode types it directly.
    for (const auto& event : recorder.waitForEvents (8))
        if (event.press)
            typed.push_back (event.typedKeysym);

    EXPECT_EQ (typed, (std::vector<std::string>{"udiaeresis", "udiaeresis", "EuroSign", "Cyrillic_ZHE"}));

    // An ordinary key must still arrive as its plain two events after the spare keycode has been
    // in use.
    sendKeyPressAlone (*platform, juce::KeyPress ('x', {}, 0));
    const auto last = recorder.waitForEvents (2);
    EXPECT_EQ (last, (std::vector<Event>{press ("x"), release ("x")})) << describe (last);
}

TEST (X11Platform, TypesPunctuationAsTheCharacterItself)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    const std::vector<std::pair<int, std::string>> cases{
        {'.', "."}, {'!', "!"}, {',', ","}, {'(', "("}, {'[', "["}, {'~', "~"}, {'?', "?"}, {'@', "@"},
    };

    for (const auto& [code, text] : cases)
    {
        send (*platform, code);
        // On the US layout '.', ',' and '[' are typed without Shift and give two events. The
        // others need Shift around the key and give four, so a wrong count would cut the text
        // short or run into the next case.
        const auto events = recorder.waitForEvents (text == "." || text == "," || text == "[" ? 2 : 4);
        EXPECT_EQ (typedText (events), text) << describe (events);
    }

    // A character the keyboard layout has no key for is typed on a spare keycode.
    send (*platform, 0x20AC);
    // Two events are enough for the euro sign, as the spare keycode needs no modifier.
    const auto euro = recorder.waitForEvents (2);
    ASSERT_EQ (euro.size(), 2u);
    EXPECT_EQ (euro[0].typedKeysym, "EuroSign") << describe (euro);
}

TEST (X11Platform, TypesCharactersOfAGermanLayout)
{
    // Switched before createPlatform(), so the platform layer meets the German layout from its
    // start.
    ScopedKeyboardLayout german ("de");
    ASSERT_TRUE (german.isSwitched())
        << "setxkbmap (Debian package x11-xkb-utils) could not switch the layout";

    // €, µ and { are on AltGr, Ä on Shift, ¿ on AltGr and Shift.
    const std::vector<TypedCase> cases{
        {0x20AC, "EuroSign", 4}, {0xB5, "mu", 4},       {0xE4, "adiaeresis", 2},   {0xC4, "Adiaeresis", 4},
        {0xDF, "ssharp", 2},     {'{', "braceleft", 4}, {0xBF, "questiondown", 6},
    };

    // The temporary platform lives until the end of the full expression, so it outlasts the whole
    // call.
    expectTyped (*createPlatform(), cases);
}

TEST (X11Platform, TypesCharactersOfARussianLayout)
{
    ScopedKeyboardLayout russian ("ru");
    ASSERT_TRUE (russian.isSwitched())
        << "setxkbmap (Debian package x11-xkb-utils) could not switch the layout";

    // Small and capital zhe share a key: 0x436 takes two events, 0x416 four because Shift goes
    // around it.
    const std::vector<TypedCase> cases{
        {0x436, "Cyrillic_zhe", 2},
        {0x416, "Cyrillic_ZHE", 4},
        {0x451, "Cyrillic_io", 2},
        {0x2116, "numerosign", 4}, // Shift+3
    };

    expectTyped (*createPlatform(), cases);
}

TEST (X11Platform, FollowsALayoutSwitchedWhileRunning)
{
    // The platform layer is made before the switch on purpose, so it has to pick up the new layout
    // while it is running.
    auto platform = createPlatform();
    EXPECT_FALSE (platform->findKeyForCharacter (U'\u0436').has_value()) << "not on the first layout";

    ScopedKeyboardLayout russian ("ru");
    ASSERT_TRUE (russian.isSwitched())
        << "setxkbmap (Debian package x11-xkb-utils) could not switch the layout";

    // The four events for 0x2116 matter: a spare keycode would type it with two, so the count
    // shows that the Russian layout's own Shift+3 is used.
    expectTyped (*platform, {{0x436, "Cyrillic_zhe", 2}, {0x2116, "numerosign", 4}});
}

TEST (X11Platform, AKeyWithoutAKeysymSendsNothingAtAll)
{
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    // Virtual keys 0x1E and 0x15 (Windows' IME keys) have no X keysym.
    send (*platform, 0x1E, 1);
    // The value 7 asks for Shift, Ctrl and Alt together. None of them may be pressed for a key
    // that cannot be sent, or they would appear as stray events.
    send (*platform, 0x15, 7);
    // The x marks the end: X keeps the order of events, so anything sent by the two calls above
    // would be recorded before it.
    send (*platform, 'x');

    // Asks for three events although two are expected, so that a stray one is caught. When all is
    // well this waits out its full second.
    const auto events = recorder.waitForEvents (3, 1000);
    EXPECT_EQ (events, (std::vector<Event>{press ("x"), release ("x")})) << describe (events);
}

TEST (X11Platform, ReadsTheFocusedWindowsTitleWithoutAWindowManager)
{
    auto platform = createPlatform();
    // The title holds characters outside ASCII, so it is also checked that the text is decoded
    // correctly.
    KeyRecorderWindow recorder ("Präsentation – PowerPoint");
    ASSERT_TRUE (recorder.isReady());

    // The expected text goes through fromUTF8, because juce::String's plain constructor from a
    // char pointer is meant for ASCII only.
    EXPECT_EQ (platform->getForegroundWindowTitle(), juce::String::fromUTF8 ("Präsentation – PowerPoint"));
    EXPECT_TRUE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "Power"));
    // The match is case-sensitive: "power" is not found in a title that contains "PowerPoint".
    EXPECT_FALSE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "power"));
}

TEST (X11Platform, ReadsTheActiveWindowsTitleUnderAWindowManager)
{
    ScopedWindowManager windowManager;
    ASSERT_TRUE (windowManager.isRunning());

    auto platform = createPlatform();
    KeyRecorderWindow first ("First window");
    KeyRecorderWindow second ("Second window");
    ASSERT_TRUE (first.isReady() && second.isReady());

    // The window manager handles a change of focus in its own time, so the title is polled up to
    // 100 times, 20 ms apart, about two seconds in all.
    auto titleBecomes = [&] (const juce::String& expected)
    {
        for (int i = 0; i < 100; ++i)
        {
            // An empty optional never equals a string, so a title that cannot be read for a moment
            // just leads to another try.
            if (platform->getForegroundWindowTitle() == expected)
                return true;

            juce::Thread::sleep (20);
        }

        return false;
    };

    second.focus();
    EXPECT_TRUE (titleBecomes ("Second window"))
        << platform->getForegroundWindowTitle().value_or ("<unreadable>");

    // Going back to the first window makes this check depend on a real change of focus, not on
    // whichever window was active after opening.
    first.focus();
    EXPECT_TRUE (titleBecomes ("First window"))
        << platform->getForegroundWindowTitle().value_or ("<unreadable>");
}

TEST (X11Platform, FollowsALayoutSwitchedAfterAKeyItLacked)
{
    // Datagrams through the dispatcher: the first types a character the layout lacks on a
    // spare keycode; after the switch the new layout's own key types it.
    KeyRecorderWindow recorder ("Mirvane key recorder");
    ASSERT_TRUE (recorder.isReady());
    auto platform = createPlatform();

    // Written before the AppliedTable below is built, which is given no table and so depends on
    // what is on disk. The row has no data type, to match a message that carries only its address.
    TestConfig::writeText (
        TestConfig::getTableFile(),
        TestConfig::makeTable ({TableFixture::Row ("/zhe", 0x436).withData (TableFormat::DataType::noData)}));
    AppliedTable table;
    Dispatcher dispatcher (*platform, table);
    dispatcher.setReady (true);
    const auto datagram = OscWire::message ("/zhe");

    dispatcher.handleDatagram (datagram.data(), datagram.size(), {0x7f000001, 9000});
    EXPECT_EQ (dispatcher.getCounters().keysSent, 1u) << "not on the first layout, typed all the same";
    const auto spare = recorder.waitForEvents (2);
    // Ends the test if the events are missing, since the first of them is read here and again in
    // the comparison at the end.
    ASSERT_EQ (spare.size(), 2u) << describe (spare);
    EXPECT_EQ (spare[0].typedKeysym, "Cyrillic_zhe");

    ScopedKeyboardLayout russian ("ru");
    ASSERT_TRUE (russian.isSwitched())
        << "setxkbmap (Debian package x11-xkb-utils) could not switch the layout";

    // The same bytes as before, so only the layout differs between the two sends.
    dispatcher.handleDatagram (datagram.data(), datagram.size(), {0x7f000001, 9000});
    EXPECT_EQ (dispatcher.getCounters().keysSent, 2u);

    const auto events = recorder.waitForEvents (2);
    ASSERT_EQ (events.size(), 2u) << describe (events);
    EXPECT_EQ (events[0].typedKeysym, "Cyrillic_zhe");
    // Both sends type the same keysym, so the keycode is the only thing that tells the spare key
    // from the layout's own.
    EXPECT_NE (events[0].keycode, spare[0].keycode) << "the Russian layout's own key";
}

TEST (X11Platform, SaysWhyKeysCannotGoOut)
{
    // JUCE's display and the X error handlers stay on the test display; the platform layer
    // gets a server of its own.
    XConnection::installErrorHandlers();
    // Sets DISPLAY to the value it already has, so that the value can be put back when the test
    // ends. createPlatform() takes no display name, so the environment has to lead it to the other
    // server.
    const ScopedEnvironment testDisplay ("DISPLAY", std::getenv ("DISPLAY"));

    struct Case
    {
        const char* name;
        std::vector<std::string> serverArguments;
        bool serverGone;
        bool titleReadable;
    };

    // Without XTest no key can be sent, but the title stays readable, because that takes ordinary
    // X requests alone.
    const Case cases[] = {
        {"no server on the display", {}, true, false},
        {"a server without XTest", {"-extension", "XTEST"}, false, true},
    };

    for (const auto& c : cases)
    {
        SystemProbe::VirtualDisplay server;
        // The server is started even for the case that kills it, so that a display is set up first
        // and then has nobody answering on it.
        ASSERT_TRUE (server.start (c.serverArguments)) << c.name;

        if (c.serverGone)
            server.kill();

        // Made after the kill, so creating the platform layer must work without a server. The loss
        // shows only in what its calls return.
        auto platform = createPlatform();
        EXPECT_EQ (platform->getRouteState(), Delivery::routeLost) << c.name;
        EXPECT_EQ (send (*platform, 'x'), Delivery::routeLost) << c.name;
        EXPECT_EQ (send (*platform, '.'), Delivery::routeLost)
            << c.name << ": a character, found on the layout";
        // Checks whether there is a title at all, not its text, as no test window is opened on
        // this server.
        EXPECT_EQ (platform->getForegroundWindowTitle().has_value(), c.titleReadable) << c.name;
    }
}

TEST (X11Platform, ComesBackByItselfWhenItsServerRestarts)
{
    XConnection::installErrorHandlers(); // as above: the platform layer's server is its own
    const ScopedEnvironment testDisplay ("DISPLAY", std::getenv ("DISPLAY"));
    SystemProbe::VirtualDisplay server;
    ASSERT_TRUE (server.start());

    auto platform = createPlatform();

    // The recorder lives only inside this lambda, so none of its connections is open when the
    // server is killed later. A failed ASSERT leaves the lambda, not the test.
    auto expectKeyArrives = [&] (const char* keysym, int keyCode)
    {
        KeyRecorderWindow recorder ("Mirvane key recorder");
        ASSERT_TRUE (recorder.isReady());
        EXPECT_EQ (platform->getRouteState(), Delivery::sent);
        EXPECT_EQ (send (*platform, keyCode), Delivery::sent);
        const auto events = recorder.waitForEvents (2);
        EXPECT_EQ (events, (std::vector<Event>{press (keysym), release (keysym)})) << describe (events);
        EXPECT_EQ (platform->getForegroundWindowTitle(), juce::String ("Mirvane key recorder"));
    };

    // Once the server is gone both kinds of key, the route state and the title must report the
    // loss. The title is then an empty optional, not an empty string.
    auto expectLost = [&]
    {
        EXPECT_EQ (send (*platform, 'x'), Delivery::routeLost);
        EXPECT_EQ (send (*platform, '.'), Delivery::routeLost) << "a character, which needs the layout";
        EXPECT_EQ (platform->getRouteState(), Delivery::routeLost);
        EXPECT_EQ (platform->getForegroundWindowTitle(), std::nullopt);
    };

    expectKeyArrives ("x", 'x');

    // Back with the next key press: the display is opened again at most every 500 ms.
    server.kill();
    expectLost();
    // Comes after expectLost(), so the platform layer has met the dead server and must recover by
    // opening the display again.
    ASSERT_TRUE (server.startAgain());

    auto delivery = Delivery::routeLost;

    // Sixty tries 50 ms apart give three seconds, six times the 500 ms between attempts to open
    // the display, so early tries may fail without failing the test.
    for (int i = 0; i < 60 && delivery != Delivery::sent; ++i)
    {
        juce::Thread::sleep (50);
        delivery = send (*platform, 'y');
    }

    EXPECT_EQ (delivery, Delivery::sent);
    // No recorder exists while y is being tried, and a different key here makes sure that the
    // recorded events belong to this send.
    expectKeyArrives ("z", 'z');

    // Back with the route-state poll, the panel's few times a second, before any key.
    server.kill();
    expectLost();
    ASSERT_TRUE (server.startAgain());

    // Only the route state is asked for in this loop and no key is sent, so the polling alone must
    // reopen the display.
    for (int i = 0; i < 60 && platform->getRouteState() != Delivery::sent; ++i)
        juce::Thread::sleep (50);

    // Confirms that a reported recovery is real: the key has to reach a window on the restarted
    // server.
    expectKeyArrives ("a", 'a');
}
