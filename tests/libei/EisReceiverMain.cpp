// A receiver of input emulation for scripts: listens on a socket with a keyboard of the
// layout given, prints the socket's path, then one line per key typed ("keysym text
// [modifiers]") until its input ends.
//
// Usage: mirvane_eis_receiver LAYOUT

#include "EisKeyboard.h"

#include <poll.h>
#include <unistd.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: mirvane_eis_receiver LAYOUT\n";
        return 2;
    }

    EisKeyboard receiver (argv[1]);

    if (! receiver.isListening())
    {
        std::cerr << "no receiver could be started\n";
        return 1;
    }

    std::cout << receiver.getSocketPath() << std::endl;

    for (;;)
    {
        for (const auto& typed : receiver.take (1, 100))
            std::cout << typed << std::endl;

        pollfd input{STDIN_FILENO, POLLIN, 0};

        if (poll (&input, 1, 0) > 0)
        {
            char buffer[64];

            if (read (STDIN_FILENO, buffer, sizeof (buffer)) <= 0)
                return 0;
        }
    }
}
