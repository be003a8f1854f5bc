#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

/** Reading XML files that come from outside (the table file, imported tables, the settings
    file) without handing the framework's parser what it cannot take: text that is not valid
    UTF-8 makes it read past its buffer, each nesting level costs it a recursion, a processing
    instruction followed by text inside an element makes it loop for ever, a '&' without its
    ';' close by makes it skip over markup, and entities declared in a DOCTYPE can make it
    recurse without end.

    Files are read as the XML standard reads them: UTF-8 (with or without a byte-order mark),
    UTF-16 with a byte-order mark, or ISO-8859-1 when the declaration names it. The text the
    parser gets is UTF-8 with every processing instruction (the declaration included) turned
    into an empty comment, which the parser skips as it would skip the instruction. */
namespace SafeXml
{
/** Deeper than any file this program writes (four levels) by a wide margin. */
constexpr int maxNesting = 256;

/** The text to hand the parser for a file's bytes, or nothing when the parser cannot take
    them safely: text invalid in its encoding, elements nested deeper than maxNesting, a tag
    holding a '<', a '&' outside comments and CDATA that does not start a complete reference,
    a misplaced XML declaration, or a DOCTYPE together with references to entities other than
    the five built-in ones. The text ends where the bytes hold a NUL, as the parser's does. */
std::optional<juce::String> toParserText (const void* data, size_t size);

/** True when toParserText takes these bytes. */
bool isSafeToParse (const void* data, size_t size);

/** Parses bytes, or returns null when they are unsafe or not XML. */
std::unique_ptr<juce::XmlElement> parse (const void* data, size_t size);

/** Parses a file, or returns null when it is missing, unreadable, unsafe or not XML. */
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

/** True when the file is missing or safe to parse. */
bool isSafeToParse (const juce::File& file);

/** An element and what it holds as one line of XML without header: the text the framework's
    one-line writer gives where that works. That writer treats an element that follows text
    inside another as indented, and crashes writing the line break it has none of before that
    element's children or between its attributes when they are longer than a line. */
juce::String toSingleLine (const juce::XmlElement& element);

/** Strict UTF-8: no truncated, overlong or surrogate sequences, nothing past U+10FFFF. */
bool isValidUtf8 (const char* text, size_t size);
} // namespace SafeXml
