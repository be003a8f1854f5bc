#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** A real X client for tests, tools and benchmarks: a titled top-level window that takes the
    keyboard focus and records the key events it receives, with their keysym, modifier state
    and typed text. Plain C++ and Xlib only (X's own headers would clash with JUCE's names).

    It holds two connections to the display: the window's events are read on one, everything
    else (focus, title, looking at other windows) goes through the other, so one thread may
    read events while another takes the focus back. */
class KeyRecorderWindow
{
public:
    // The X modifier masks the events carry.
    static constexpr unsigned int shiftMask = 1, controlMask = 4, altMask = 8, altGrMask = 128;

    struct Event
    {
        bool press = false;
        std::string keysym;         // of the key without modifiers; "?" when X has no name for it
        unsigned int modifiers = 0; // ShiftMask, ControlMask, Mod1Mask (Alt), Mod5Mask (AltGr)
        std::string text;           // of a press: the text the key typed
        std::string typedKeysym;    // of a press: what the key typed with its modifiers (EuroSign)
        unsigned int keycode = 0;
        unsigned long time = 0; // the X server's time of the event, in milliseconds

        bool operator== (const Event& other) const
        {
            return press == other.press && keysym == other.keysym && modifiers == other.modifiers;
        }
    };

    struct Placement
    {
        int x = 10, y = 10, width = 300, height = 100;
        bool releases = true; // also record key releases
        bool names = true;    // keysym names, modifiers and typed text; without, only press and key code
    };

    /** Opens the display of $DISPLAY, shows the window and gives it the focus. */
    explicit KeyRecorderWindow (const std::string& title);
    KeyRecorderWindow (const std::string& title, const Placement& placement);
    ~KeyRecorderWindow();

    KeyRecorderWindow (const KeyRecorderWindow&) = delete;
    KeyRecorderWindow& operator= (const KeyRecorderWindow&) = delete;

    /** True once the window is shown. */
    bool isReady() const;

    /** Raises the window and gives it the input focus (with a window manager, asks it to
        activate the window as a click would). True when the server reports it has the focus. */
    bool focus();

    /** True when the window has the input focus and, under a window manager, is also the
        active window. */
    bool hasFocus();

    /** Focuses the window until hasFocus() holds or the time is up. */
    bool takeFocus (int timeoutMilliseconds);

    /** Renames the window (WM_NAME and _NET_WM_NAME) and waits until the server has it. */
    void setTitle (const std::string& title);

    /** True when another viewable window has this name (or, with prefix, a name that begins
        with it). Windows that go while the tree is read are passed over. */
    bool isWindowShown (const std::string& name, bool prefix = false);

    /** Gives the input focus to the viewable window of exactly this name (of this process,
        when pid is not 0); false when there is none. */
    bool focusWindowNamed (const std::string& name, long pid = 0);

    /** The key code of a keysym name ("x", "Control_L"); 0 when the keyboard has none. */
    unsigned int keycodeOf (const std::string& keysymName);

    //==============================================================================
    /** The descriptor of the event connection, to wait on it with poll(). */
    int eventDescriptor() const;

    /** True when events are queued or arrive within the time. */
    bool waitForData (int timeoutMilliseconds);

    /** Reads what has arrived on the event connection without waiting, and hands every key
        event to the callback in order. */
    void readArrived (const std::function<void (const Event&)>& onKey);

    /** Appends the key events that have arrived, waiting at most this long for the first. */
    void collect (std::vector<Event>& events, int waitMilliseconds);

    /** Collects events until this many have arrived or the time is up. */
    std::vector<Event> waitForEvents (size_t count, int timeoutMilliseconds = 3000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

std::string describe (const std::vector<KeyRecorderWindow::Event>& events);
