#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reading XML files that come from outside (the table file, imported tables, the settings
    file) without handing the framework's parser what it cannot take: text that is not valid
    UTF-8 makes it read past its buffer, each nesting level costs it a recursion, and a
    processing instruction after the start can make it loop for ever. */
namespace SafeXml
{
/** Deeper than any file this program writes (four levels) by a wide margin. */
constexpr int maxNesting = 256;

/** True when the text is valid UTF-8, its elements nest no deeper than maxNesting, no tag
    holds a '<' and no processing instruction stands anywhere but at the very start. */
bool isSafeToParse (const char* data, size_t size);

/** Parses a file, or returns null when it is missing, unreadable, unsafe or not XML. */
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

/** True when the file is missing or safe to parse. */
bool isSafeToParse (const juce::File& file);
} // namespace SafeXml
