#include "table/SafeXml.h"

#include <cstring>
#include <string>

namespace SafeXml
{
namespace
{
/** The position just after the first occurrence of the terminator, or size. */
size_t skipPast (const char* data, size_t size, size_t from, const char* terminator)
{
    const size_t length = std::strlen (terminator);

    for (size_t i = from; i + length <= size; ++i)
        if (std::memcmp (data + i, terminator, length) == 0)
            return i + length;

    return size;
}

bool startsWith (const char* data, size_t size, size_t at, const char* prefix)
{
    const size_t length = std::strlen (prefix);
    return at + length <= size && std::memcmp (data + at, prefix, length) == 0;
}

/** Scans a start tag from its '<' to its '>', honouring quoted attribute values. Returns
    the position after the tag, or 0 for a tag the parser could read differently: one with a
    '<' inside it (not allowed in XML, quoted or not) or one that never ends. */
size_t skipStartTag (const char* data, size_t size, size_t from, bool& selfClosing)
{
    char quote = 0;

    for (size_t i = from + 1; i < size; ++i)
    {
        const char c = data[i];

        if (c == '<')
            return 0;

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            selfClosing = data[i - 1] == '/';
            return i + 1;
        }
    }

    return 0;
}

/** Processing instructions are taken only as the declaration at the very start. */
bool hasOnlyALeadingDeclaration (const char* data, size_t size)
{
    size_t start = startsWith (data, size, 0, "\xEF\xBB\xBF") ? 3 : 0;

    while (start < size && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) data[start]))
        ++start;

    for (size_t i = 0; i + 1 < size; ++i)
        if (data[i] == '<' && data[i + 1] == '?' && i != start)
            return false;

    return true;
}

/** Strict UTF-8: no truncated, overlong or surrogate sequences, nothing past U+10FFFF. */
bool isValidUtf8 (const char* text, size_t size)
{
    const auto* data = reinterpret_cast<const unsigned char*> (text);

    for (size_t i = 0; i < size;)
    {
        const unsigned char lead = data[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the sequence's length and the smallest value it may encode.
        size_t extra = 0;
        juce::uint32 value = 0, minimum = 0;

        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            value = lead & 0x1Fu;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            value = lead & 0x0Fu;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            value = lead & 0x07u;
            minimum = 0x10000;
        }
        else
        {
            return false;
        }

        if (extra >= size - i)
            return false; // truncated at the end of the text

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((data[i + k] & 0xC0) != 0x80)
                return false;

            value = (value << 6) | (data[i + k] & 0x3Fu);
        }

        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;

        i += extra + 1;
    }

    return true;
}

/** False for elements nested deeper than maxNesting, and for start tags the parser could
    read differently from this scan. */
bool hasSafeStructure (const char* data, size_t size)
{
    int depth = 0;

    for (size_t i = 0; i < size;)
    {
        if (data[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (data, size, i, "<!--"))
            i = skipPast (data, size, i + 4, "-->");
        else if (startsWith (data, size, i, "<![CDATA["))
            i = skipPast (data, size, i + 9, "]]>");
        else if (startsWith (data, size, i, "<?") || startsWith (data, size, i, "<!"))
            i = skipPast (data, size, i + 2, ">");
        else if (startsWith (data, size, i, "</"))
        {
            depth = std::max (0, depth - 1);
            i = skipPast (data, size, i + 2, ">");
        }
        else
        {
            bool selfClosing = false;
            i = skipStartTag (data, size, i, selfClosing);

            if (i == 0 || (! selfClosing && ++depth > maxNesting))
                return false;
        }
    }

    return true;
}
/** True when every '&' starts one of the references the program's files can hold: &amp;
    &lt; &gt; &quot; &apos;, or a decimal or hexadecimal character reference to a character
    other than NUL or a surrogate. The parser reads past its buffer on others ("&<i>&#x;"). */
bool hasOnlyPlainReferences (const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] != '&')
            continue;

        size_t end = i + 1;

        while (end < size && end - i <= 12 && data[end] != ';')
            ++end;

        if (end >= size || data[end] != ';')
            return false;

        const std::string name (data + i + 1, end - i - 1);

        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            continue;

        if (name.size() < 2 || name[0] != '#')
            return false;

        const bool hex = name[1] == 'x' || name[1] == 'X';
        const auto digits = name.substr (hex ? 2 : 1);

        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of (hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            return false;

        const auto code = std::stoul (digits, nullptr, hex ? 16 : 10);

        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;

        i = end;
    }

    return true;
}
} // namespace

bool isSafeToParse (const char* data, size_t size)
{
    return isValidUtf8 (data, size) && hasOnlyALeadingDeclaration (data, size) &&
           hasSafeStructure (data, size) && hasOnlyPlainReferences (data, size);
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return nullptr;

    const auto* data = static_cast<const char*> (bytes.getData());

    if (! isSafeToParse (data, bytes.getSize()))
        return nullptr;

    return juce::XmlDocument::parse (juce::String::fromUTF8 (data, (int) bytes.getSize()));
}

bool isSafeToParse (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile())
        return true;

    return file.loadFileAsData (bytes) &&
           isSafeToParse (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace SafeXml
