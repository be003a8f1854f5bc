#include "support/ScopedKeyboardLayout.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace
{
/** Runs a shell command and collects its output; true when it succeeded. */
bool runCommand (const std::string& command, std::string& output)
{
    auto* pipe = popen (command.c_str(), "r");

    if (pipe == nullptr)
        return false;

    std::array<char, 256> buffer{};

    while (fgets (buffer.data(), (int) buffer.size(), pipe) != nullptr)
        output += buffer.data();

    return pclose (pipe) == 0;
}

/** The value of one "name: value" line of setxkbmap -query; empty when there is none. */
std::string queryValue (const std::string& query, const std::string& name)
{
    const auto start = query.find (name + ":");

    if (start == std::string::npos)
        return {};

    const auto valueStart = query.find_first_not_of (" \t", start + name.size() + 1);
    const auto end = query.find ('\n', start);

    if (valueStart == std::string::npos || valueStart >= end)
        return {};

    return query.substr (valueStart, end - valueStart);
}
} // namespace

struct ScopedKeyboardLayout::Impl
{
    // The X server goes back to its first keymap once its last client has gone: this
    // connection keeps the switched layout in place for the test.
    Display* display = nullptr;
    std::string restoreCommand;
};

ScopedKeyboardLayout::ScopedKeyboardLayout (const std::string& layout)
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);
    std::string query;

    if (impl->display == nullptr || ! runCommand ("setxkbmap -query 2>/dev/null", query))
        return;

    impl->restoreCommand = "setxkbmap -layout '" + queryValue (query, "layout") + "' -variant '" +
                           queryValue (query, "variant") + "' 2>&1";

    std::string ignored;
    switched = runCommand ("setxkbmap -layout '" + layout + "' -variant '' 2>&1", ignored);
}

ScopedKeyboardLayout::~ScopedKeyboardLayout()
{
    if (switched)
    {
        std::string ignored;
        runCommand (impl->restoreCommand, ignored);
    }

    if (impl->display != nullptr)
        XCloseDisplay (impl->display);
}
