// mirvane_bench_floor PORT [LETTER]: the least work that turns the benchmark's message into a key
// press. It blocks on the UDP socket, checks that the datagram is exactly the one message it
// expects (address, type tag and value) and injects the key down and up with XTest (the
// letter x unless told another), flushing once. No receiver that decodes OSC and types through XTest can do less.

#include "BenchTable.h"
#include "support/OscWire.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: mirvane_bench_floor PORT [LETTER]\n");
        return 2;
    }

    const int port = std::atoi (argv[1]);
    const int socketHandle = ::socket (AF_INET, SOCK_DGRAM, 0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    if (socketHandle < 0 ||
        ::bind (socketHandle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        std::perror ("mirvane_bench_floor: bind");
        return 1;
    }

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "mirvane_bench_floor: cannot open the display\n");
        return 1;
    }

    const KeyCode key = XKeysymToKeycode (display, argc == 3 ? XStringToKeysym (argv[2]) : XK_x);
    const auto expected =
        OscWire::message (BenchTable::messageAddress, ",i", OscWire::int32 (BenchTable::messageValue));
    char buffer[2048];

    for (;;)
    {
        const auto length = ::recv (socketHandle, buffer, sizeof (buffer), 0);

        if (length < 0)
            break;

        // Address, type tag and value, as an OSC decoder would look at them: the message is
        // the padded address "/bench/key", the tag ",i" and the big-endian int32 1.
        if ((size_t) length != expected.size() || std::memcmp (buffer, "/bench/key", 11) != 0 ||
            std::memcmp (buffer + 12, ",i", 3) != 0)
            continue;

        std::uint32_t value = 0;
        std::memcpy (&value, buffer + 16, sizeof (value));

        if ((std::int32_t) ntohl (value) != BenchTable::messageValue)
            continue;

        XTestFakeKeyEvent (display, key, True, CurrentTime);
        XTestFakeKeyEvent (display, key, False, CurrentTime);
        XFlush (display);
    }

    XCloseDisplay (display);
    return 0;
}
