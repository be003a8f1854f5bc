#pragma once

#include <functional>

/** Ending the program from outside its window: on Linux SIGTERM (what a session that ends and
    `kill` send), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal gone) call onQuit on
    the message thread, so the program ends as through its window and releases the keys it
    holds. On Windows a session that ends asks the application itself (systemRequestedQuit),
    and nothing is installed here. */
namespace QuitSignals
{
/** Installs the handlers, once, for the life of the program. */
void install (std::function<void()> onQuit);
} // namespace QuitSignals
