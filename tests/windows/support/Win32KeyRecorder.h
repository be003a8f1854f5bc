#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

/** A real Win32 top-level window for tests: it takes the foreground and records the keyboard
    messages it receives, as any Windows program would see them. Messages are handled while
    the recorder waits, on the thread that made it. */
class Win32KeyRecorder
{
public:
    /** Modifier keys held while a message was handled (GetKeyState at that moment). */
    static constexpr unsigned shift = 1, ctrl = 2, alt = 4;

    struct Event
    {
        enum Kind
        {
            keyDown,  // WM_KEYDOWN or WM_SYSKEYDOWN
            keyUp,    // WM_KEYUP or WM_SYSKEYUP
            character // WM_CHAR or WM_SYSCHAR
        };

        Kind kind = keyDown;
        unsigned code = 0;     // the virtual key, or the UTF-16 unit of a character
        bool extended = false; // bit 24 of lParam of a key message
        unsigned modifiers = 0;
        unsigned scanCode = 0; // bits 16 to 23 of lParam of a key message (not compared)

        bool operator== (const Event& other) const
        {
            return kind == other.kind && code == other.code && extended == other.extended &&
                   modifiers == other.modifiers;
        }
    };

    explicit Win32KeyRecorder (const std::wstring& title);
    ~Win32KeyRecorder();

    /** Shows the window and makes it the foreground window with the keyboard focus; false when
        it did not get there in time. */
    bool bringToFront (int timeoutMilliseconds = 5000);

    /** Handles messages until this many key events (characters not counted) have arrived or
        the time is up; returns everything recorded since the last call, characters included. */
    std::vector<Event> waitForKeyEvents (size_t count, int timeoutMilliseconds = 3000);

    /** Renames the window. */
    void setTitle (const std::wstring& title);

    /** Handles the messages that are waiting, for at least this long. */
    void handleMessagesFor (int milliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Only the key events, without the characters. */
std::vector<Win32KeyRecorder::Event> keyEventsOf (const std::vector<Win32KeyRecorder::Event>& events);

/** The characters typed, as UTF-8. */
std::string typedText (const std::vector<Win32KeyRecorder::Event>& events);

/** One line per event, e.g. "down 0x25 ext mods=C+S", "char 0x2e". */
std::string describe (const Win32KeyRecorder::Event& event);
std::string describe (const std::vector<Win32KeyRecorder::Event>& events);

/** How GoogleTest shows an event. */
void PrintTo (const Win32KeyRecorder::Event& event, std::ostream* out);
