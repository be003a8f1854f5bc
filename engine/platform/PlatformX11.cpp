// The X11 platform layer: XTest for key injection, EWMH (or the input focus) for the title, on a
// display connection of its own that is opened again when its server has gone.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/XkbKeymapLayout.h"
#include "system/XConnection.h"

#include <algorithm>
#include <vector>

#include <X11/extensions/XKBproto.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unordered_map>

namespace
{
/** How long a lost display is left alone before the next attempt to open it again. */
constexpr juce::uint32 reopenIntervalMilliseconds = 500;

/** How long key presses of one datagram make do with the events read for its first. */
constexpr juce::uint32 eventReadIntervalMilliseconds = 10;

/** The display connection and all that is asked through it, by the input thread (keys, titles,
    layout lookups) and by the route-state poll on the message thread, one at a time.

    Keys are buffered per datagram: flush() writes the datagram's requests out. Key presses and
    layout lookups follow the keymap and group changes the connection has read (a new keymap is
    fetched once the server has announced it); the first of a datagram (and any after a pause)
    reads, without waiting, what has arrived meanwhile, which also finds a server that has gone.

    The key events go out as XCB requests and are flushed through XCB, which writes and reads
    nothing more; Xlib's flush would also read the socket, twice with XKB's events selected.
    XCB may read what has come while it writes, so XCB owns the connection's event queue, and
    the events are taken from it here (errors of the key events among them, unheard); Xlib's
    own requests still report their errors to the process's X error handlers. */
class X11Display final
{
public:
    X11Display()
        : displayName (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}))
    {
        const std::lock_guard<std::mutex> hold (lock);
        const ScopedSigpipeBlock sigpipe;
        open();
    }

    ~X11Display()
    {
        const std::lock_guard<std::mutex> hold (lock);
        const ScopedSigpipeBlock sigpipe;

        if (! closeIfBroken())
        {
            releaseSpareKeycodes (true);
            XFlush (display);
        }
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events)
    {
        const std::lock_guard<std::mutex> hold (lock);
        ScopedSigpipeBlock::holdSigpipeBackForGood(); // a thread that sends keys
        const ScopedSigpipeBlock sigpipe;

        if (! connect() || ! hasXTest)
            return Delivery::routeLost;

        if (events.isEmpty())
            return Delivery::noKey;

        // Released first, so that the keymap followed below no longer has their keysyms.
        releaseSpareKeycodes (false);

        if (! followKeyboard())
            return Delivery::routeLost;

        KeyCode keycodes[KeyEvents::KeyEventList::capacity] = {};
        int index = 0;

        // A key this keyboard does not have sends nothing at all: neither the key nor the
        // modifiers around it.
        for (const auto& event : events)
            if ((keycodes[index++] = keycodeForEvent (event)) == 0)
                return Delivery::notOnLayout;

        index = 0;

        for (const auto& event : events)
            xcb_test_fake_input (xcb,
                                 (event.flags & KeyEvents::keyUpFlag) == 0 ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                 keycodes[index++], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);

        return closeIfBroken() ? Delivery::routeLost : Delivery::sent;
    }

    void flush()
    {
        const std::lock_guard<std::mutex> hold (lock);
        ScopedSigpipeBlock::holdSigpipeBackForGood(); // a thread that sends keys
        const ScopedSigpipeBlock sigpipe;
        readDue = true;

        if (display != nullptr)
        {
            xcb_flush (xcb); // Xlib's requests, if any, go out before XCB's: XCB takes the socket back
            closeIfBroken();
        }
    }

    std::optional<juce::String> getForegroundWindowTitle()
    {
        const std::lock_guard<std::mutex> hold (lock);
        ScopedSigpipeBlock::holdSigpipeBackForGood(); // a thread that sends keys
        const ScopedSigpipeBlock sigpipe;

        if (! connect())
            return std::nullopt;

        std::optional<juce::String> title;

        {
            // Windows may vanish while they are looked at: then the title is not known now.
            const XErrorTrap trap (display);
            auto window = findActiveWindow();

            if (window == None)
                window = findFocusWindowWithTitle();

            title = window == None ? juce::String() : readTitle (window);

            if (trap.hasErrors())
                title.reset();
        }

        return closeIfBroken() ? std::nullopt : title;
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character)
    {
        const std::lock_guard<std::mutex> hold (lock);
        ScopedSigpipeBlock::holdSigpipeBackForGood(); // a thread that sends keys
        const ScopedSigpipeBlock sigpipe;

        if (! connect() || ! followKeyboard() || keymap == nullptr)
            return std::nullopt;

        for (const auto keysym : keysymsForCharacter (character))
            if (keysym != NoSymbol)
                if (auto found = findKeyForKeysym ((KeySym) keysym))
                    return found;

        return std::nullopt;
    }

    /** Whether keys can go out now. Unless keys are being sent, a connection is checked for a
        server that went away (without waiting), and a lost one opened again when it is due. */
    Delivery getRouteState()
    {
        const std::unique_lock<std::mutex> hold (lock, std::try_to_lock);

        if (hold.owns_lock())
        {
            const ScopedSigpipeBlock sigpipe;

            if (connect())
            {
                readArrivedEvents();
                closeIfBroken();
            }
        }

        return state.load();
    }

private:
    //==============================================================================
    /** True with a connection, opened again when the last one broke. */
    bool connect()
    {
        closeIfBroken();

        if (connection == nullptr)
            open();

        return connection != nullptr;
    }

    void open()
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (lastOpened.has_value() && now - *lastOpened < reopenIntervalMilliseconds)
            return;

        lastOpened = now;
        auto opened = std::make_unique<XConnection> (displayName);
        auto* d = opened->getDisplay();

        if (d == nullptr)
            return;

        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor) != False;

        netActiveWindow = XInternAtom (d, "_NET_ACTIVE_WINDOW", False);
        netWmName = XInternAtom (d, "_NET_WM_NAME", False);
        utf8String = XInternAtom (d, "UTF8_STRING", False);

        // Hear of a new keymap (setxkbmap, a desktop's layout switch) and of another group, so
        // that lookups follow them.
        int opcode = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        xkbEventType = -1;
        group = 0;
        replaceKeymap();

        if (XkbQueryExtension (d, &opcode, &xkbEventType, &errorBase, &xkbMajor, &xkbMinor) != False)
        {
            constexpr unsigned long keymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents (d, XkbUseCoreKbd, keymapEvents, keymapEvents);
            XkbSelectEventDetails (d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);

            XkbStateRec keyboardState{};
            XkbGetState (d, XkbUseCoreKbd, &keyboardState);
            group = keyboardState.group;
            replaceKeymap (XkbGetMap (d, XkbAllClientInfoMask, XkbUseCoreKbd));
        }

        if (opened->isBroken())
        {
            replaceKeymap();
            return;
        }

        XSetEventQueueOwner (d, XCBOwnsEventQueue);
        connection = std::move (opened);
        display = d;
        xcb = XGetXCBConnection (d);
        spares.clear(); // a server of its own, with keycodes none of ours
        keymapChanged = false;
        lastEventRead = juce::Time::getMillisecondCounter();
        readDue = false;
        state = hasXTest ? Delivery::sent : Delivery::routeLost;
    }

    /** Closes a connection whose server has gone; true when there is none now. */
    bool closeIfBroken()
    {
        // Xlib hears of a server that has gone when it reads, XCB when it writes or reads.
        if (connection != nullptr && (connection->isBroken() || xcb_connection_has_error (xcb) != 0))
        {
            replaceKeymap();
            connection.reset();
            display = nullptr;
            xcb = nullptr;
        }

        if (connection == nullptr)
            state = Delivery::routeLost;

        return connection == nullptr;
    }

    /** Takes in what the server has sent, read without waiting. */
    void readArrivedEvents()
    {
        takeEvents(); // what XCB has read already

        // A read costs a system call, and XCB's flush may already have read what came; a look
        // at the socket tells whether anything is left to read.
        if (somethingArrived())
        {
            takeEvent (xcb_poll_for_event (xcb));
            takeEvents();
        }

        lastEventRead = juce::Time::getMillisecondCounter();
        readDue = false;
    }

    /** Whether the server has sent anything the connection has not read yet, or has gone (an
        end of the connection, or an error, is news too). */
    bool somethingArrived() const
    {
        char byte = 0;
        const auto received = ::recv (ConnectionNumber (display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return ! (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    /** Takes in the keymap and group changes that the connection has read. */
    void takeEvents()
    {
        while (takeEvent (xcb_poll_for_queued_event (xcb)))
        {
        }
    }

    /** Takes in one event (XKB's keymap and group changes; anything else, errors of requests
        without a reply among them, goes unheard). False without one. */
    bool takeEvent (xcb_generic_event_t* event)
    {
        if (event == nullptr)
            return false;

        const std::unique_ptr<xcb_generic_event_t, decltype (&std::free)> owned (event, &std::free);

        if ((event->response_type & 0x7f) != xkbEventType)
            return true;

        // The event as the server sent it: XCB keeps the wire's 32 bytes first.
        const auto& xkb = *reinterpret_cast<const xkbEvent*> (event);

        if (xkb.u.any.xkbType == XkbStateNotify)
            group = XkbCharToInt (xkb.u.state.group);
        else
            keymapChanged = true;

        return true;
    }

    /** Brings the keymap and group up to date before key presses and lookups: at the first of
        a datagram or after a pause, with what has arrived meanwhile. False when the connection
        broke. */
    bool followKeyboard()
    {
        if (readDue || juce::Time::getMillisecondCounter() - lastEventRead >= eventReadIntervalMilliseconds)
            readArrivedEvents();
        else
            takeEvents();

        if (keymapChanged && ! closeIfBroken())
        {
            replaceKeymap (XkbGetMap (display, XkbAllClientInfoMask, XkbUseCoreKbd));
            keymapChanged = false;
        }

        return ! closeIfBroken();
    }

    //==============================================================================
    // Keys are looked up in a copy of the keymap of our own rather than through Xlib's, which
    // Xlib fetches again in the middle of a lookup and, with the server gone, leaves empty.

    /** The key that has the keysym nearest the first of its symbols, as Xlib finds it: of the
        keys that have it, the one where it comes earliest among the key's symbols, and of those
        the lowest keycode. */
    KeyCode findKeycode (KeySym keysym) const
    {
        const auto* xkb = keymap.get();

        if (xkb == nullptr) // without XKB, from the core keymap
            return xkbEventType < 0 ? XKeysymToKeycode (display, keysym) : (KeyCode) 0;

        if (keycodesBySym.empty())
            indexKeymap (*xkb);

        const auto found = keycodesBySym.find (keysym);
        return found != keycodesBySym.end() ? found->second : (KeyCode) 0;
    }

    /** Every keysym of the keymap with the key findKeycode gives for it, so that a key press
        looks its key up at once rather than going through the keymap. */
    void indexKeymap (const XkbDescRec& xkb) const
    {
        for (int index = 0, onSomeKey = 1; onSomeKey != 0; ++index)
        {
            onSomeKey = 0;

            for (int keycode = xkb.min_key_code; keycode <= xkb.max_key_code; ++keycode)
            {
                if (index < XkbKeyNumSyms (&xkb, keycode))
                {
                    onSomeKey = 1;
                    keycodesBySym.emplace (XkbKeySym (&xkb, keycode, index),
                                           (KeyCode) keycode); // the first stays
                }
            }
        }
    }

    void replaceKeymap (XkbDescPtr next = nullptr)
    {
        keymap.reset (next);
        keycodesBySym.clear();
    }

    /** The keysym of a key in a group at a shift level; NoSymbol where the key has none. */
    KeySym keysymAt (KeyCode keycode, int level) const
    {
        const auto* xkb = keymap.get();

        if (keycode < xkb->min_key_code || keycode > xkb->max_key_code ||
            group >= XkbKeyNumGroups (xkb, keycode) || level >= XkbKeyGroupWidth (xkb, keycode, group))
            return NoSymbol;

        return XkbKeySymEntry (xkb, keycode, level, group);
    }

    std::optional<KeyEvents::LayoutKey> findKeyForKeysym (KeySym keysym) const
    {
        const auto keycode = findKeycode (keysym);

        if (keycode == 0)
            return std::nullopt;

        for (int level = 0; level < numTypingLevels; ++level)
            if (keysymAt (keycode, level) == keysym)
                return KeyEvents::LayoutKey{(std::uint16_t) (KeyEvents::firstPlatformKey + keycode),
                                            modifiersForLevel (level)};

        return std::nullopt;
    }

    /** The keycode that presses an event's key: the layout's own, else a spare keycode given the
        keysym (a character or a function key the layout lacks). 0 when there is neither. */
    KeyCode keycodeForEvent (const KeyEvents::KeyEvent& event)
    {
        if ((event.flags & KeyEvents::unicodeFlag) == 0 && event.virtualKey >= KeyEvents::firstPlatformKey)
            return (KeyCode) (event.virtualKey - KeyEvents::firstPlatformKey);

        const auto keysym = (KeySym) keysymForVirtualKey (event.virtualKey, event.flags);

        if (keysym == NoSymbol)
            return 0;

        for (auto& spare : spares)
            if (spare.keysym == keysym)
                return bindSpareKeycode (keysym);

        if (const auto keycode = findKeycode (keysym); keycode != 0)
            return keycode;

        return bindSpareKeycode (keysym);
    }

    /** Gives a keycode that has no keysyms (the keymap's spare ones, which no key of the
        keyboard sends) this keysym, or finds the one that has it already; 0 when the keymap has
        no spare keycode. The user's keys keep what they type. */
    KeyCode bindSpareKeycode (KeySym keysym)
    {
        const auto now = juce::Time::getMillisecondCounter();

        for (auto& spare : spares)
            if (spare.keysym == keysym)
            {
                spare.lastUsed = now;
                return spare.keycode;
            }

        auto keycode = findSpareKeycode();

        // None left: the one unused for longest takes the new keysym.
        if (keycode == 0 && ! spares.empty())
        {
            auto oldest =
                std::min_element (spares.begin(), spares.end(),
                                  [] (const Spare& a, const Spare& b) { return a.lastUsed < b.lastUsed; });
            keycode = oldest->keycode;
            spares.erase (oldest);
        }

        if (keycode == 0)
            return 0;

        // The same keysym on both levels, so that a held Shift changes nothing.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping (display, keycode, 2, syms, 1);
        XSync (display, False);
        spares.push_back ({keycode, keysym, now});
        return keycode;
    }

    KeyCode findSpareKeycode() const
    {
        int minKeycode = 0, maxKeycode = 0, keysymsPerKeycode = 0;
        XDisplayKeycodes (display, &minKeycode, &maxKeycode);
        auto* mapping = XGetKeyboardMapping (display, (KeyCode) minKeycode, maxKeycode - minKeycode + 1,
                                             &keysymsPerKeycode);

        if (mapping == nullptr)
            return 0;

        KeyCode found = 0;

        // From the top, where keymaps leave their unused keycodes.
        for (int keycode = maxKeycode; keycode >= minKeycode && found == 0; --keycode)
        {
            const auto* syms = mapping + (keycode - minKeycode) * keysymsPerKeycode;

            if (std::all_of (syms, syms + keysymsPerKeycode, [] (KeySym k) { return k == NoSymbol; }))
                found = (KeyCode) keycode;
        }

        XFree (mapping);
        return found;
    }

    /** Takes their keysyms off the spare keycodes again: all of them, or those unused for a
        while. Xlib clients fetch a changed keymap when they next read a key, not when it
        changed, so a keycode keeps its keysym until the clients have surely read its keys. */
    void releaseSpareKeycodes (bool all)
    {
        constexpr juce::uint32 keptForMilliseconds = 2000;
        const auto now = juce::Time::getMillisecondCounter();
        KeySym none = NoSymbol;
        bool changed = false;

        for (auto spare = spares.begin(); spare != spares.end();)
        {
            if (all || now - spare->lastUsed >= keptForMilliseconds)
            {
                XChangeKeyboardMapping (display, spare->keycode, 1, &none, 1);
                spare = spares.erase (spare);
                changed = true;
            }
            else
            {
                ++spare;
            }
        }

        if (changed)
            XSync (display, False);
    }

    //==============================================================================
    Window findActiveWindow() const
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        Window result = None;

        if (XGetWindowProperty (display, DefaultRootWindow (display), netActiveWindow, 0, 1, False, XA_WINDOW,
                                &actualType, &actualFormat, &numItems, &bytesAfter, &data) == Success &&
            data != nullptr)
        {
            if (actualType == XA_WINDOW && actualFormat == 32 && numItems == 1)
                result = (Window) * reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return result;
    }

    /** Without a window manager the focus usually sits on a child of the titled window. */
    Window findFocusWindowWithTitle() const
    {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);

        const auto root = DefaultRootWindow (display);

        for (auto window = focus; window != None && window != PointerRoot && window != root;)
        {
            if (hasTitle (window))
                return window;

            Window parent = None, rootReturn = None;
            Window* children = nullptr;
            unsigned int numChildren = 0;

            if (XQueryTree (display, window, &rootReturn, &parent, &children, &numChildren) == 0)
                break;

            if (children != nullptr)
                XFree (children);

            window = parent;
        }

        return None;
    }

    bool hasTitle (Window window) const
    {
        return readUtf8Property (window, netWmName).isNotEmpty() || readWmName (window).isNotEmpty();
    }

    juce::String readTitle (Window window) const
    {
        auto title = readUtf8Property (window, netWmName);
        return title.isNotEmpty() ? title : readWmName (window);
    }

    juce::String readUtf8Property (Window window, Atom property) const
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        juce::String result;

        if (XGetWindowProperty (display, window, property, 0, 4096, False, utf8String, &actualType,
                                &actualFormat, &numItems, &bytesAfter, &data) == Success &&
            data != nullptr)
        {
            if (actualType == utf8String && actualFormat == 8)
                result = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) numItems);

            XFree (data);
        }

        return result;
    }

    juce::String readWmName (Window window) const
    {
        XTextProperty property{};

        if (XGetWMName (display, window, &property) == 0 || property.value == nullptr)
            return {};

        juce::String result;
        char** list = nullptr;
        int count = 0;

        if (Xutf8TextPropertyToTextList (display, &property, &list, &count) >= Success && list != nullptr)
        {
            if (count > 0 && list[0] != nullptr)
                result = juce::String::fromUTF8 (list[0]);

            XFreeStringList (list);
        }

        XFree (property.value);
        return result;
    }

    //==============================================================================
    const juce::String displayName; // opened again by this name, whatever DISPLAY says later
    std::mutex lock;                // held by whoever asks through the connection
    std::unique_ptr<XConnection> connection;
    Display* display = nullptr;      // the connection's, or null
    xcb_connection_t* xcb = nullptr; // the same connection, as XCB has it
    std::atomic<Delivery> state{Delivery::routeLost};
    std::optional<juce::uint32> lastOpened;

    struct KeymapFree
    {
        void operator() (XkbDescPtr keymapToFree) const
        {
            XkbFreeKeyboard (keymapToFree, XkbAllComponentsMask, True);
        }
    };

    /** A spare keycode given a keysym, and when a key press last used it. */
    struct Spare
    {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        juce::uint32 lastUsed = 0;
    };

    std::vector<Spare> spares;
    bool hasXTest = false;
    juce::uint32 lastEventRead = 0; // when what had arrived was last read
    bool readDue = false;           // a datagram ended since
    int xkbEventType = -1;
    int group = 0;                                             // the keyboard's active group (layout)
    std::unique_ptr<XkbDescRec, KeymapFree> keymap;            // null without XKB
    mutable std::unordered_map<KeySym, KeyCode> keycodesBySym; // of keymap, made when first asked
    bool keymapChanged = false;                                // announced since it was fetched
    Atom netActiveWindow = None, netWmName = None, utf8String = None;

    JUCE_DECLARE_NON_COPYABLE (X11Display)
};

class X11Platform final : public Platform
{
public:
    explicit X11Platform (const juce::String& noticeToShow)
        : notice (noticeToShow)
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        return x11.sendKeyEvents (events);
    }

    void flush() override { x11.flush(); }

    std::optional<juce::String> getForegroundWindowTitle() override { return x11.getForegroundWindowTitle(); }

    KeyRoute getKeyRoute() const override { return {"XTest (X11)", notice, {}}; }

    Delivery getRouteState() const override { return x11.getRouteState(); }

    bool typesCharactersOffLayout() const override { return true; }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        return x11.findKeyForCharacter (character);
    }

private:
    juce::String notice;
    mutable X11Display x11; // asking follows the connection: it reads events, opens it again
};
} // namespace

std::unique_ptr<Platform> createX11Platform (const juce::String& notice)
{
    return std::make_unique<X11Platform> (notice);
}
