#include "system/SafeXml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace SafeXml
{
namespace
{
bool startsWith (const std::string& text, size_t at, const char* prefix)
{
    return text.compare (at, std::strlen (prefix), prefix) == 0;
}

/** The position of the first occurrence of the terminator at or after from, or npos. */
size_t find (const std::string& text, size_t from, const char* terminator)
{
    return from > text.size() ? std::string::npos : text.find (terminator, from);
}

/** The position just after the first occurrence of the terminator, or the end of the text. */
size_t skipPast (const std::string& text, size_t from, const char* terminator)
{
    const auto at = find (text, from, terminator);
    return at == std::string::npos ? text.size() : at + std::strlen (terminator);
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

//==============================================================================
/** UTF-16 after its byte-order mark; false for a cut-off unit or an unpaired surrogate. */
bool decodeUtf16 (const unsigned char* data, size_t size, bool bigEndian, std::string& out)
{
    if (size % 2 != 0)
        return false;

    const auto unitAt = [&] (size_t i) -> juce::uint32
    {
        return bigEndian ? (juce::uint32) ((data[i] << 8) | data[i + 1])
                         : (juce::uint32) ((data[i + 1] << 8) | data[i]);
    };

    for (size_t i = 0; i < size; i += 2)
    {
        auto unit = unitAt (i);

        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;

        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 4 > size)
                return false;

            const auto low = unitAt (i + 2);

            if (low < 0xDC00 || low > 0xDFFF)
                return false;

            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }

        appendUtf8 (out, unit);
    }

    return true;
}

/** The encoding named by an XML declaration at the start of the text, or empty. */
std::string declaredEncoding (const std::string& text)
{
    size_t start = 0;

    while (start < text.size() && isSpace (text[start]))
        ++start;

    if (! startsWith (text, start, "<?xml"))
        return {};

    const auto end = find (text, start, "?>");
    const auto declaration = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
    auto at = declaration.find ("encoding");

    if (at == std::string::npos)
        return {};

    at += 8;

    while (at < declaration.size() && isSpace (declaration[at]))
        ++at;

    if (at >= declaration.size() || declaration[at] != '=')
        return {};

    ++at;

    while (at < declaration.size() && isSpace (declaration[at]))
        ++at;

    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};

    const auto close = declaration.find (declaration[at], at + 1);
    return close == std::string::npos ? std::string() : declaration.substr (at + 1, close - at - 1);
}

bool namesLatin1 (const std::string& encoding)
{
    for (const auto* name : {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "LATIN1", "LATIN-1"})
        if (juce::String (encoding).equalsIgnoreCase (name))
            return true;

    return false;
}

/** The file's text as UTF-8, up to its first NUL; nothing when it is invalid in its encoding. */
std::optional<std::string> decode (const void* bytes, size_t size)
{
    const auto* data = static_cast<const unsigned char*> (bytes);
    std::string text;

    if (size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE)))
    {
        if (! decodeUtf16 (data + 2, size - 2, data[0] == 0xFE, text))
            return std::nullopt;
    }
    else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    {
        text.assign (reinterpret_cast<const char*> (data) + 3, size - 3);
    }
    else
    {
        text.assign (reinterpret_cast<const char*> (data), size);

        if (namesLatin1 (declaredEncoding (text.substr (0, std::min (text.find ('\0'), text.size())))))
        {
            std::string converted;

            for (const auto c : text)
                appendUtf8 (converted, (unsigned char) c);

            text = std::move (converted);
        }
    }

    // The parser's text ends at a NUL; what follows is never read.
    text.resize (std::min (text.find ('\0'), text.size()));

    if (! isValidUtf8 (text.data(), text.size()))
        return std::nullopt;

    return text;
}

//==============================================================================
/** The character-name rule the check of references uses: ASCII letters and digits, '_', '-',
    '.', ':' and anything beyond ASCII. No markup character can be part of a name. */
bool isNameChar (char c)
{
    return (unsigned char) c >= 0x80 || juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

enum class Reference
{
    invalid,
    builtIn, // a character reference or one of the five entities every parser knows
    named    // any other entity name, which only a DOCTYPE could give a meaning
};

/** Checks the reference whose '&' is at 'at' and sets 'end' just past its ';'. A '&' must
    be followed by a name or a character reference and its ';': the parser takes everything up
    to the next ';' as the name, however far away it is, and would skip over markup. */
Reference readReference (const std::string& text, size_t at, size_t& end)
{
    size_t i = at + 1;

    if (i < text.size() && text[i] == '#')
    {
        const bool hex = i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
        i += hex ? 2 : 1;
        const auto digitsStart = i;

        while (i < text.size() &&
               (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i]) >= 0
                    : juce::CharacterFunctions::isDigit (text[i])))
            ++i;

        // The parser reads at most 8 hexadecimal or 12 decimal digits.
        const auto digits = text.substr (digitsStart, i - digitsStart);

        if (digits.empty() || digits.size() > (hex ? 8u : 12u) || i >= text.size() || text[i] != ';')
            return Reference::invalid;

        const auto code = std::stoull (digits, nullptr, hex ? 16 : 10);

        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Reference::invalid;

        end = i + 1;
        return Reference::builtIn;
    }

    while (i < text.size() && isNameChar (text[i]))
        ++i;

    if (i == at + 1 || i >= text.size() || text[i] != ';')
        return Reference::invalid;

    end = i + 1;
    const juce::String name (text.data() + at + 1, i - at - 1);

    for (const auto* builtIn : {"amp", "lt", "gt", "quot", "apos"})
        if (name.equalsIgnoreCase (builtIn))
            return Reference::builtIn;

    return Reference::named;
}

/** Scans a start tag from its '<' to its '>', honouring quoted attribute values. Returns the
    position after the tag, or npos for a tag the parser could read differently: one with a
    '<' inside it (not allowed in XML, quoted or not), a broken reference, or one that never
    ends. */
size_t skipStartTag (const std::string& text, size_t from, bool& selfClosing, bool& hasNamedReference)
{
    char quote = 0;

    for (size_t i = from + 1; i < text.size(); ++i)
    {
        const char c = text[i];

        if (c == '<')
            return std::string::npos;

        if (c == '&')
        {
            size_t end = 0;
            const auto reference = readReference (text, i, end);

            if (reference == Reference::invalid)
                return std::string::npos;

            hasNamedReference = hasNamedReference || reference == Reference::named;
            i = end - 1;
        }
        else if (quote != 0)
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
            selfClosing = text[i - 1] == '/';
            return i + 1;
        }
    }

    return std::string::npos;
}

/** The name after "<?": up to white space or "?>". */
std::string instructionTarget (const std::string& text, size_t at)
{
    size_t end = at + 2;

    while (end < text.size() && ! isSpace (text[end]) && ! startsWith (text, end, "?>"))
        ++end;

    return text.substr (at + 2, end - at - 2);
}

/** The text for the parser, or nothing for a structure it cannot take safely. Follows the
    parser: comments and CDATA are taken as they are, a DOCTYPE only before the first element
    (its '<' and '>' counted as the parser counts them), and a "<!" anywhere else as a '<'
    the parser gives up on, reading on after it. */
std::optional<std::string> prepareStructure (const std::string& text)
{
    // The parser skips processing instructions but loops for ever on one followed by text
    // inside an element. An empty comment in its place is skipped everywhere.
    static const char* const emptyComment = "<!---->";

    std::string out;
    out.reserve (text.size());
    int depth = 0;
    bool inProlog = true, hasDoctype = false, hasNamedReference = false;

    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];

        if (c == '&')
        {
            size_t end = 0;
            const auto reference = readReference (text, i, end);

            if (reference == Reference::invalid)
                return std::nullopt;

            hasNamedReference = hasNamedReference || reference == Reference::named;
            out.append (text, i, end - i);
            inProlog = false;
            i = end;
            continue;
        }

        if (c != '<')
        {
            inProlog = inProlog && isSpace (c);
            out += c;
            ++i;
            continue;
        }

        size_t end = 0;

        if (startsWith (text, i, "<?"))
        {
            // The declaration belongs at the very start; "xml" names nothing else.
            if (juce::String (instructionTarget (text, i)).equalsIgnoreCase ("xml") &&
                ! (inProlog && out.find_first_not_of (" \t\r\n") == std::string::npos))
                return std::nullopt;

            out += emptyComment;
            i = skipPast (text, i + 2, "?>");
            continue;
        }

        if (startsWith (text, i, "<!--"))
        {
            end = skipPast (text, i + 4, "-->");
        }
        else if (startsWith (text, i, "<![CDATA["))
        {
            end = skipPast (text, i + 9, "]]>");
            inProlog = false;
        }
        else if (inProlog && startsWith (text, i, "<!DOCTYPE"))
        {
            end = i + 9;

            for (int open = 1; open > 0 && end < text.size(); ++end)
                open += text[end] == '<' ? 1 : (text[end] == '>' ? -1 : 0);

            hasDoctype = true;
            inProlog = false;
        }
        else if (startsWith (text, i, "<!"))
        {
            end = i + 1;
            inProlog = false;
        }
        else if (startsWith (text, i, "</"))
        {
            depth = std::max (0, depth - 1);
            end = skipPast (text, i + 2, ">");
            inProlog = false;
        }
        else
        {
            bool selfClosing = false;
            end = skipStartTag (text, i, selfClosing, hasNamedReference);

            if (end == std::string::npos || (! selfClosing && ++depth > maxNesting))
                return std::nullopt;

            inProlog = false;
        }

        out.append (text, i, end - i);
        i = end;
    }

    // Without a DOCTYPE the parser keeps an unknown entity's name as text; with one it looks
    // the name up in the declarations, which can refer to each other without end.
    if (hasDoctype && hasNamedReference)
        return std::nullopt;

    return out;
}
} // namespace

//==============================================================================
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

std::optional<juce::String> toParserText (const void* data, size_t size)
{
    const auto text = decode (data, size);

    if (! text)
        return std::nullopt;

    const auto prepared = prepareStructure (*text);

    if (! prepared)
        return std::nullopt;

    return juce::String::fromUTF8 (prepared->data(), (int) prepared->size());
}

bool isSafeToParse (const void* data, size_t size)
{
    return toParserText (data, size).has_value();
}

std::unique_ptr<juce::XmlElement> parse (const void* data, size_t size)
{
    const auto text = toParserText (data, size);
    return text ? juce::XmlDocument::parse (*text) : nullptr;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return nullptr;

    return parse (bytes.getData(), bytes.getSize());
}

juce::String toSingleLine (const juce::XmlElement& element)
{
    const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    juce::MemoryOutputStream text; // grows by doubling, where a String grows by what is added

    // Each piece the framework writes on its own has no text before it, so it stays on one
    // line: text, an element without children, or the start tag of one with children (the
    // element written while its children are set aside, its "/>" turned into ">"). Returns
    // whether the element's children come next.
    const auto writeOpening = [&text, &oneLine] (juce::XmlElement& piece)
    {
        if (piece.isTextElement() || piece.getFirstChildElement() == nullptr)
        {
            text << piece.toString (oneLine);
            return false;
        }

        std::vector<juce::XmlElement*> children;

        while (auto* child = piece.getFirstChildElement())
        {
            piece.removeChildElement (child, false);
            children.push_back (child);
        }

        text << piece.toString (oneLine).dropLastCharacters (2) << ">";

        for (auto child = children.rbegin(); child != children.rend(); ++child)
            piece.prependChildElement (*child);

        return true;
    };

    struct Open
    {
        const juce::XmlElement* element;
        juce::XmlElement* nextChild;
    };

    // A copy whose children can be set aside; the same elements come back in the same order.
    juce::XmlElement copy (element);
    std::vector<Open> open;

    if (writeOpening (copy))
        open.push_back ({&copy, copy.getFirstChildElement()});

    while (! open.empty())
    {
        auto& innermost = open.back();

        if (innermost.nextChild == nullptr)
        {
            text << "</" << innermost.element->getTagName() << ">";
            open.pop_back();
            continue;
        }

        auto& child = *innermost.nextChild;
        innermost.nextChild = child.getNextElement();

        if (writeOpening (child))
            open.push_back ({&child, child.getFirstChildElement()});
    }

    return text.toUTF8();
}

bool isSafeToParse (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile())
        return true;

    return file.loadFileAsData (bytes) && isSafeToParse (bytes.getData(), bytes.getSize());
}
} // namespace SafeXml
