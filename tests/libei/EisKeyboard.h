#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct eis;
struct eis_seat;
struct eis_device;
struct eis_event;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

/** A receiver of input emulation listening on a socket, as a desktop offers it: one seat
    with a keyboard whose keymap is compiled from layout names. It reads the keys it receives
    through that keymap, as the focused program would, on a thread of its own. */
class EisKeyboard
{
public:
    /** A key other than a modifier going down: its keysym, its text, and the modifiers held
        ("Shift", "Ctrl", "Alt", "AltGr", joined with "+"). */
    struct Typed
    {
        std::string keysym, text, modifiers;

        bool operator== (const Typed& other) const
        {
            return keysym == other.keysym && text == other.text && modifiers == other.modifiers;
        }

        friend std::ostream& operator<< (std::ostream& out, const Typed& typed)
        {
            return out << typed.keysym << " \"" << typed.text << "\" [" << typed.modifiers << "]";
        }
    };

    explicit EisKeyboard (const std::string& layout);
    ~EisKeyboard();

    /** False when the socket or the keymap could not be made. */
    bool isListening() const { return listening; }

    /** The socket's path, for LIBEI_SOCKET or for a portal handing out connections. */
    const std::string& getSocketPath() const { return socketPath; }

    /** Waits until count keys have been typed since the last call and every key is up again
        (or the given time has gone by), and returns what was typed meanwhile. */
    std::vector<Typed> take (size_t count, int waitMilliseconds = 5000);

    /** How a desktop replaces a keyboard: some remove the old one first, others add the new
        one first. */
    enum class Replacement
    {
        removeThenAdd,
        addThenRemove
    };

    /** Replaces the keyboard with one of another layout, as a desktop does when the user
        switches layouts. */
    void replaceKeyboard (const std::string& layout, Replacement order = Replacement::removeThenAdd);

    /** Removes the keyboard and offers none until replaceKeyboard(). */
    void removeKeyboard();

    /** Holds input emulation back, as a desktop does while the screen is locked, and lets it
        go on again. */
    void pauseKeyboard();
    void resumeKeyboard();

    /** Makes another layout of the keymap (an XKB group, from 0) the active one and tells
        the sender, as a desktop does when the user switches layouts. */
    void switchLayout (unsigned int layoutIndex);

    /** How many keys are held down now. */
    int keysDown() const;

    /** How many key presses arrived through keyboards added since the last replaceKeyboard(). */
    int pressesOnCurrentKeyboard() const;

private:
    void run();
    void handle (eis_event* event);
    void addKeyboard();
    bool compileKeymap (const std::string& layout);
    void receiveKey (unsigned int code, bool press);

    std::string folder, socketPath;
    bool listening = false;

    mutable std::mutex lock;
    std::condition_variable typedChanged;
    std::vector<Typed> typed;
    std::vector<unsigned int> down;
    int pressesOnKeyboard = 0;

    eis* context = nullptr;
    eis_seat* seat = nullptr;
    eis_device* keyboard = nullptr;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    int wakeFd = -1;
    std::thread loop;
};
