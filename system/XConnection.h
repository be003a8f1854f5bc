#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <signal.h>
#include <vector>

struct _XDisplay; // Xlib's Display

/** A display connection of the program's own to an X server (Xlib), and the X error handling
    that all of the program's connections share.

    Xlib's error handlers belong to the whole process, and JUCE's display has handlers of its
    own. The program installs its handlers once (installErrorHandlers) and never swaps them:
    an error on one of the program's connections goes to the XErrorTrap that the thread making
    the request holds for that connection, or is dropped; an error on any other display goes on
    to the handlers installed before (JUCE's). When the server of one of the program's
    connections goes away (it restarts), the process goes on: the connection says it is broken
    and can only be closed.

    A connection is used by one thread at a time, within a ScopedSigpipeBlock.
*/
class XConnection final
{
public:
    /** Opens the display of this name (empty: the one DISPLAY names). */
    explicit XConnection (const juce::String& displayName = {});
    ~XConnection();

    /** Null when the display could not be opened. */
    _XDisplay* getDisplay() const noexcept { return display; }

    /** True once the server has gone: nothing more can be asked on this connection. */
    bool isBroken() const noexcept { return broken.load(); }

    /** Installs the process's X error handlers, once; the first connection does it too. Call
        it on the message thread: JUCE's display is opened first, since JUCE's handlers replace
        any installed before them without ever calling them. */
    static void installErrorHandlers();

private:
    static void noteBroken (_XDisplay* display, void* connection);

    _XDisplay* display = nullptr;
    std::atomic<bool> broken{false};

    JUCE_DECLARE_NON_COPYABLE (XConnection)
};

/** Takes the X errors that requests made through one display on this thread raise while it
    lives (traps nest, the innermost for the display takes them). A request without a reply
    reports its error once the server has answered a later request (XSync). */
class XErrorTrap final
{
public:
    struct Error
    {
        unsigned long resource = 0; // the window (or other resource) the request named
        int code = 0;               // BadWindow, BadMatch, ...
        int request = 0;            // the request's major opcode
    };

    explicit XErrorTrap (_XDisplay* display);
    ~XErrorTrap();

    const std::vector<Error>& getErrors() const noexcept { return errors; }
    bool hasErrors() const noexcept { return ! errors.empty(); }

private:
    friend struct XErrorRouting;

    _XDisplay* display;
    unsigned long firstRequest;
    XErrorTrap* outer;
    std::vector<Error> errors;

    JUCE_DECLARE_NON_COPYABLE (XErrorTrap)
};

/** While it lives, the calling thread holds SIGPIPE back: a write to a connection whose server
    has gone breaks that connection instead of ending the process. A SIGPIPE raised meanwhile
    is discarded. On a thread that holds SIGPIPE back for good (holdSigpipeBackForGood) it
    costs nothing. */
class ScopedSigpipeBlock final
{
public:
    ScopedSigpipeBlock();
    ~ScopedSigpipeBlock();

    /** Holds SIGPIPE back on the calling thread for the rest of its life, so that the blocks
        after it make no system calls: for the threads that send keys, many times a second. */
    static void holdSigpipeBackForGood();

private:
    sigset_t previousMask;
    bool wasPending = false;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedSigpipeBlock)
};
