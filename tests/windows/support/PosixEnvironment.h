#pragma once

// setenv() for MinGW, whose C library has only _putenv_s(); forced into the shared test
// support sources that set environment variables.

#include <cstdlib>

inline int setenv (const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv (name) != nullptr)
        return 0;

    return _putenv_s (name, value);
}
