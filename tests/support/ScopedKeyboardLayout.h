#pragma once

#include <memory>
#include <string>

/** Switches the test display to another keyboard layout with setxkbmap (Debian package
    x11-xkb-utils) and back to the one it had when this goes away. */
class ScopedKeyboardLayout
{
public:
    explicit ScopedKeyboardLayout (const std::string& layout);
    ~ScopedKeyboardLayout();

    bool isSwitched() const { return switched; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    bool switched = false;
};
