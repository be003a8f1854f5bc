// mirvane_windows_key_recorder: a titled window that takes the foreground and prints every
// key message it receives, one line each (see describe() in support/Win32KeyRecorder.h):
//
//   ready
//   down 0x41 mods=-
//   char 0x61
//   up 0x41 mods=-
//
// Usage: mirvane_windows_key_recorder <title> <seconds to run>

#include "support/Win32KeyRecorder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: mirvane_windows_key_recorder <title> <seconds>\n");
        return 2;
    }

    const std::string title (argv[1]);
    Win32KeyRecorder recorder (std::wstring (title.begin(), title.end()));

    if (! recorder.bringToFront())
    {
        std::fprintf (stderr, "mirvane_windows_key_recorder: the window did not come to the front\n");
        return 1;
    }

    std::printf ("ready\n");
    std::fflush (stdout);

    const auto endMilliseconds = std::atoi (argv[2]) * 1000;

    for (int elapsed = 0; elapsed < endMilliseconds; elapsed += 50)
    {
        for (const auto& event : recorder.waitForKeyEvents (1000000, 50))
            std::printf ("%s\n", describe (event).c_str());

        std::fflush (stdout);
    }

    return 0;
}
