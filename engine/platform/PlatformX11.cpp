// The X11 platform layer: XTest for key injection, EWMH (or the input focus) for the title.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/XkbKeymapLayout.h"

#include <algorithm>
#include <vector>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
/** Traps X errors raised while looking at windows that may vanish under our feet. */
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap (Display* d)
        : display (d)
    {
        XSync (display, False);
        previous = XSetErrorHandler (&ScopedErrorTrap::handler);
    }

    ~ScopedErrorTrap()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }

private:
    static int handler (Display*, XErrorEvent*) { return 0; }

    Display* display;
    XErrorHandler previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedErrorTrap)
};

class X11Platform final : public Platform
{
public:
    explicit X11Platform (const juce::String& noticeToShow)
        : display (XOpenDisplay (nullptr))
        , notice (noticeToShow)
    {
        if (display == nullptr)
            return;

        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != False;

        netActiveWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        netWmName = XInternAtom (display, "_NET_WM_NAME", False);
        utf8String = XInternAtom (display, "UTF8_STRING", False);

        // Hear of a new keymap (setxkbmap, a desktop's layout switch), so that lookups follow it.
        int opcode = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;

        if (XkbQueryExtension (display, &opcode, &xkbEventType, &errorBase, &xkbMajor, &xkbMinor) != False)
        {
            constexpr unsigned long keymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents (display, XkbUseCoreKbd, keymapEvents, keymapEvents);
        }
        else
        {
            xkbEventType = -1;
        }
    }

    ~X11Platform() override
    {
        if (display != nullptr)
        {
            releaseSpareKeycodes (true);
            XCloseDisplay (display);
        }
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        if (display == nullptr || ! hasXTest)
            return Delivery::routeLost;

        if (events.isEmpty())
            return Delivery::noKey;

        // Released first, so that the keymap followed below no longer has their keysyms.
        releaseSpareKeycodes (false);
        followKeymapChanges();

        KeyCode keycodes[KeyEvents::KeyEventList::capacity] = {};
        int index = 0;

        // A key this keyboard does not have sends nothing at all: neither the key nor the
        // modifiers around it.
        for (const auto& event : events)
            if ((keycodes[index++] = keycodeForEvent (event)) == 0)
                return Delivery::notOnLayout;

        index = 0;

        for (const auto& event : events)
            XTestFakeKeyEvent (display, keycodes[index++], (event.flags & KeyEvents::keyUpFlag) == 0,
                               CurrentTime);

        XFlush (display);
        return Delivery::sent;
    }

    std::optional<juce::String> getForegroundWindowTitle() override
    {
        if (display == nullptr)
            return std::nullopt;

        ScopedErrorTrap trap (display);
        auto window = findActiveWindow();

        if (window == None)
            window = findFocusWindowWithTitle();

        if (window == None)
            return juce::String();

        return readTitle (window);
    }

    KeyRoute getKeyRoute() const override { return {"XTest (X11)", notice, {}}; }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        if (display == nullptr)
            return std::nullopt;

        followKeymapChanges();

        XkbStateRec state{};
        XkbGetState (display, XkbUseCoreKbd, &state);

        for (const auto keysym : keysymsForCharacter (character))
            if (keysym != NoSymbol)
                if (auto found = findKeyForKeysym ((KeySym) keysym, state.group))
                    return found;

        return std::nullopt;
    }

private:
    /** Reads the events that announce a new keymap. Xlib reloads its copy of the keymap when
        it sees them (on any round trip); reading them here keeps the event queue empty. */
    void followKeymapChanges() const
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == xkbEventType)
            {
                auto& xkbEvent = reinterpret_cast<XkbEvent&> (event);

                if (xkbEvent.any.xkb_type == XkbMapNotify)
                    XkbRefreshKeyboardMapping (&xkbEvent.map);
            }
        }
    }

    std::optional<KeyEvents::LayoutKey> findKeyForKeysym (KeySym keysym, int group) const
    {
        const auto keycode = XKeysymToKeycode (display, keysym);

        if (keycode == 0)
            return std::nullopt;

        for (int level = 0; level < numTypingLevels; ++level)
            if (XkbKeycodeToKeysym (display, keycode, group, level) == keysym)
                return KeyEvents::LayoutKey{(std::uint16_t) (KeyEvents::firstPlatformKey + keycode),
                                            modifiersForLevel (level)};

        return std::nullopt;
    }

    bool typesCharactersOffLayout() const override { return true; }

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

        if (const auto keycode = XKeysymToKeycode (display, keysym); keycode != 0)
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

    Display* display = nullptr;

    /** A spare keycode given a keysym, and when a key press last used it. */
    struct Spare
    {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        juce::uint32 lastUsed = 0;
    };

    std::vector<Spare> spares;
    juce::String notice;
    bool hasXTest = false;
    int xkbEventType = -1;
    Atom netActiveWindow = None, netWmName = None, utf8String = None;
};
} // namespace

std::unique_ptr<Platform> createX11Platform (const juce::String& notice)
{
    return std::make_unique<X11Platform> (notice);
}
