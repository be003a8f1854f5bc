#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string_view>

/** juce::String as the key of a hash table, hashed and compared by its UTF-8 bytes: the same
    strings, without reading them character by character as juce::String's own hash and
    comparison do. */
namespace StringKeys
{
inline std::string_view bytesOf (const juce::String& text) noexcept
{
    const auto* utf8 = text.toRawUTF8();
    return {utf8, std::strlen (utf8)};
}

struct Hash
{
    size_t operator() (const juce::String& text) const noexcept
    {
        return std::hash<std::string_view>{}(bytesOf (text));
    }
};

struct Equal
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
    }
};
} // namespace StringKeys
