#pragma once

#include "support/ScopedEnvironment.h"
#include "support/SystemProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

/** A headless sway of the test's own, for the Wayland routes against a real compositor: in a
    runtime folder of its own, run as an unprivileged user when the test runs as root (sway
    refuses root; MIRVANE_WAYLAND_TEST_USER, else "nobody"). The test stops it, kills it and
    starts it again on purpose; a new start takes the same socket. */
class HeadlessSway
{
public:
    HeadlessSway();
    ~HeadlessSway();

    HeadlessSway (const HeadlessSway&) = delete;
    HeadlessSway& operator= (const HeadlessSway&) = delete;

    /** Starts sway and waits until it answers on its socket; false with why not. */
    bool start (std::string& whyNot);

    /** The value for WAYLAND_DISPLAY: the socket's full path. */
    const std::string& getSocketPath() const { return socketPath; }

    /** Kills sway at once (SIGKILL) and waits for its end: every client's connection breaks. */
    void kill();

    /** Stops sway (SIGSTOP): it keeps its clients' connections but answers none. */
    void pause();

    /** Lets a stopped sway go on (SIGCONT). */
    void resume();

private:
    std::unique_ptr<SystemProbe::ScratchFolder> runtime;
    SystemProbe::Child sway;
    std::string socketPath;
    bool paused = false;
};

/** A test against a headless sway that WAYLAND_DISPLAY names while the test runs; skipped where
    sway cannot start. */
class OnHeadlessSway : public testing::Test
{
protected:
    void SetUp() override;

    HeadlessSway sway;
    std::unique_ptr<ScopedEnvironment> waylandDisplay;
};
