#pragma once

/** Runs Debian's trayer, a real system tray, on the test display: started and stopped by the
    test, as a desktop panel restarts. Stops it when it goes. */
class Trayer
{
public:
    Trayer() = default;
    ~Trayer();

    /** Starts trayer and waits until it owns the system-tray selection; false when it did not. */
    bool start();

    /** Kills trayer and waits until the desktop has no tray any more. */
    void stop();

    /** True when the window (a native window handle) is docked in this trayer's panel. */
    bool holds (void* windowHandle) const;

private:
    int processId = 0;

    Trayer (const Trayer&) = delete;
    Trayer& operator= (const Trayer&) = delete;
};
