/*
 * Collects the key presses that reach one focused X window and files their arrival times by
 * letter. start() fills the key map and the track list before it launches the thread, and both
 * stay unchanged from then on, so the thread reads them without a lock. That thread is the one
 * writer of stamps; readers may look only at stamps below the count they have loaded.
 */
#include "PressRecorder.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

namespace Bench
{
bool PressRecorder::start (const std::vector<char>& letters)
{
    window = std::make_unique<KeyRecorderWindow> ("Mirvane benchmark",
                                                  KeyRecorderWindow::Placement{0, 0, 200, 100, false, false});

    if (window->eventDescriptor() < 0 || ! window->isReady())
        return false;

    trackOfKey.fill (-1);

    for (const auto letter : letters)
    {
        const auto key = window->keycodeOf (std::string (1, letter));

        // Two letters on one key could not be told apart, so a repeated key fails the start.
        if (key == 0 || key >= trackOfKey.size() || trackOfKey[key] >= 0)
            return false;

        trackOfKey[key] = (int) tracks.size();
        tracks.push_back (std::make_unique<Track>());
    }

    // Drops events that are already waiting, before the thread can count them.
    window->readArrived ([] (const KeyRecorderWindow::Event&) {});
    thread = std::thread ([this] { run(); });
    return takeFocus();
}

void PressRecorder::stop()
{
    if (thread.joinable())
    {
        // run() sees the flag after a wait of at most about 50 ms. The window must outlive the
        // thread, which reads from it.
        stopRequested = true;
        thread.join();
    }

    window.reset();
}

bool PressRecorder::openMirvaneMonitor (long pid)
{
    if (! window->focusWindowNamed ("Mirvane - FREEWARE", pid))
        return false;

    sleepFor (200 * millis);

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto ctrlKey = XKeysymToKeycode (display, XK_Control_L);
    const auto mKey = XKeysymToKeycode (display, XK_m);
    XTestFakeKeyEvent (display, ctrlKey, True, CurrentTime);
    XTestFakeKeyEvent (display, mKey, True, CurrentTime);
    XTestFakeKeyEvent (display, mKey, False, CurrentTime);
    XTestFakeKeyEvent (display, ctrlKey, False, CurrentTime);
    // Makes the server process the four key events before the connection closes.
    XSync (display, False);
    XCloseDisplay (display);

    // 250 tries 20 ms apart give the monitor about 5 s to appear.
    for (int attempt = 0; attempt < 250; ++attempt)
    {
        if (window->isWindowShown ("Mirvane - Monitor"))
            return true;

        sleepFor (20 * millis);
    }

    return false;
}

void PressRecorder::run()
{
    while (! stopRequested)
    {
        if (! window->waitForData (50))
            continue;

        // The time the data reached us: every event read with it gets it.
        const Nanos arrived = now();

        window->readArrived (
            [this, arrived] (const KeyRecorderWindow::Event& event)
            {
                if (! event.press || event.keycode >= trackOfKey.size())
                    return;

                if (const int index = trackOfKey[event.keycode]; index >= 0)
                {
                    auto& track = *tracks[(size_t) index];
                    // Relaxed is enough here, since no other thread changes the count.
                    const auto next = track.recorded.load (std::memory_order_relaxed);

                    if (next < capacity)
                    {
                        track.stamps[next] = arrived;
                        // Published after the stamp is written: a reader that gets this count
                        // through the acquire in count() also sees the stamp.
                        track.recorded.store (next + 1, std::memory_order_release);
                    }
                }
            });
    }
}
} // namespace Bench
