// The X11 platform layer: XTest for key injection, EWMH (or the input focus) for the title.

#include "engine/platform/Platform.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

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
        failed = false;
        previous = XSetErrorHandler (&ScopedErrorTrap::handler);
    }

    ~ScopedErrorTrap()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }

    static bool hasFailed() { return failed; }

private:
    static int handler (Display*, XErrorEvent*)
    {
        failed = true;
        return 0;
    }

    Display* display;
    XErrorHandler previous = nullptr;
    static inline bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedErrorTrap)
};

KeySym keysymForVirtualKey (std::uint16_t virtualKey)
{
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XK_a + (virtualKey - 'A'); // the lower-case keysym, so no Shift is implied

    if (virtualKey >= '0' && virtualKey <= '9')
        return XK_0 + (virtualKey - '0');

    switch (virtualKey)
    {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0C:
            return XK_Clear;
        case 0x0D:
            return XK_Return;
        case 0x10:
            return XK_Shift_L;
        case 0x11:
            return XK_Control_L;
        case 0x12:
            return XK_Alt_L;
        case 0x13:
            return XK_Pause;
        case 0x14:
            return XK_Caps_Lock;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x23:
            return XK_End;
        case 0x24:
            return XK_Home;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x29:
            return XK_Select;
        case 0x2A:
            return XK_Print;
        case 0x2B:
            return XK_Execute;
        case 0x2C:
            return XK_Print;
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        case 0x2F:
            return XK_Help;
        case 0xA5:
            return XK_ISO_Level3_Shift;
        default:
            return NoSymbol;
    }
}

/** The keysyms a keymap may hold for a character: the one xkbcommon names (Latin-1 as it is,
    the legacy keysyms such as EuroSign or Cyrillic_zhe beyond it), then the Unicode keysym
    that some layouts use instead. */
std::array<KeySym, 2> keysymsForCharacter (char32_t character)
{
    const auto named = (KeySym) xkb_utf32_to_keysym ((uint32_t) character);
    const auto unicode = (KeySym) (0x01000000 | character);
    return {named, named == unicode ? NoSymbol : unicode};
}

class X11Platform final : public Platform
{
public:
    X11Platform()
        : display (XOpenDisplay (nullptr))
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
            XCloseDisplay (display);
    }

    void sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        if (display == nullptr || ! hasXTest || events.isEmpty())
            return;

        followKeymapChanges();

        KeyCode keycodes[KeyEvents::KeyEventList::capacity] = {};
        int index = 0;

        // A key this keyboard does not have sends nothing at all: neither the key nor the
        // modifiers around it.
        for (const auto& event : events)
            if ((keycodes[index++] = keycodeForVirtualKey (event.virtualKey)) == 0)
                return;

        index = 0;

        for (const auto& event : events)
            XTestFakeKeyEvent (display, keycodes[index++], (event.flags & KeyEvents::keyUpFlag) == 0,
                               CurrentTime);

        XFlush (display);
    }

    juce::String getForegroundWindowTitle() override
    {
        if (display == nullptr)
            return {};

        ScopedErrorTrap trap (display);
        auto window = findActiveWindow();

        if (window == None)
            window = findFocusWindowWithTitle();

        if (window == None)
            return {};

        return readTitle (window);
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        if (display == nullptr)
            return std::nullopt;

        followKeymapChanges();

        XkbStateRec state{};
        XkbGetState (display, XkbUseCoreKbd, &state);

        for (const auto keysym : keysymsForCharacter (character))
            if (keysym != NoSymbol)
                if (auto found = findKeyForKeysym (keysym, state.group))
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

        static constexpr int modifiersForLevel[] = {0, KeyEvents::shiftBit, KeyEvents::altGrBit,
                                                    KeyEvents::altGrBit | KeyEvents::shiftBit};

        for (int level = 0; level < 4; ++level)
            if (XkbKeycodeToKeysym (display, keycode, group, level) == keysym)
                return KeyEvents::LayoutKey{(std::uint16_t) (KeyEvents::firstPlatformKey + keycode),
                                            modifiersForLevel[level]};

        return std::nullopt;
    }

    KeyCode keycodeForVirtualKey (std::uint16_t virtualKey) const
    {
        if (virtualKey >= KeyEvents::firstPlatformKey)
            return (KeyCode) (virtualKey - KeyEvents::firstPlatformKey);

        const auto keysym = keysymForVirtualKey (virtualKey);
        return keysym == NoSymbol ? (KeyCode) 0 : XKeysymToKeycode (display, keysym);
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
    bool hasXTest = false;
    int xkbEventType = -1;
    Atom netActiveWindow = None, netWmName = None, utf8String = None;
};
} // namespace

std::unique_ptr<Platform> createPlatform()
{
    return std::make_unique<X11Platform>();
}

bool isSystemTrayAvailable()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto selectionName = "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (display));
    const auto selection = XInternAtom (display, selectionName.toRawUTF8(), False);
    const bool owned = XGetSelectionOwner (display, selection) != None;

    XCloseDisplay (display);
    return owned;
}
