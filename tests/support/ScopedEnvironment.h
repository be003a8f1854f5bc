#pragma once

#include <cstdlib>
#include <optional>
#include <string>

/** Sets (or, with nothing, removes) an environment variable and puts it back as it was. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const std::optional<std::string>& value)
        : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value)
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    /** value: null removes the variable. */
    ScopedEnvironment (const char* variableName, const char* value)
        : ScopedEnvironment (variableName,
                             value != nullptr ? std::optional<std::string> (value) : std::nullopt)
    {
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
