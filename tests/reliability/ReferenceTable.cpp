#include "ReferenceTable.h"

#include "support/TableFixture.h"

#include <cmath>
#include <cstdint>

namespace ReferenceTable
{
namespace
{
using namespace TableFormat::DataType;
namespace Compare = TableFormat::Compare;

/** What the data test takes any other first argument for (no row's type). */
constexpr int otherType = 0;

struct Row
{
    const char* address;
    int dataType;
    int compare; // "=", "!=", ">" or ignore
    const char* data;
    const char* key;
    bool enabled;
};

const Row rows[] = {
    {"/valid/int", integer, Compare::equal, "42", "a", true},
    {"/valid/float", floatingPoint, Compare::greater, "0.5", "b", true},
    {"/valid/string", string, Compare::equal, "go", "c", true},
    {"/valid/none", noData, Compare::ignore, "", "d", true},
    {"/mixer/*", ignoreType, Compare::ignore, "", "e", true},
    {"/deck/{left,right}/play", ignoreType, Compare::ignore, "", "f", true},
    {"/valid/int", integer, Compare::notEqual, "42", "g", true},
    {"/flood", ignoreType, Compare::ignore, "", "k", true},
    {"/flo?d", ignoreType, Compare::ignore, "", "l", true},
    {"/probe", noData, Compare::ignore, "", "p", true},
    {"/valid/int", ignoreType, Compare::ignore, "", "x", false},
    {"/bad address", ignoreType, Compare::ignore, "", "y", true},
    {"/", ignoreType, Compare::ignore, "", "w", true},
};

// Rows with several "*" in one part, which take a backtracking matcher very long on a long
// address part, and a plain row.
const Row wildcardRows[] = {
    {"/*a*a*b", ignoreType, Compare::ignore, "", "q", true},
    {"/*a*a*a*a*c", ignoreType, Compare::ignore, "", "r", true},
    {"/normal", ignoreType, Compare::ignore, "", "n", true},
    {"/probe", noData, Compare::ignore, "", "p", true},
};

/** The address as the program's matching sees it: split at "/", empty parts dropped, and
    as text with the trailing slashes removed. Empty when it cannot be a concrete address. */
struct Target
{
    bool valid = false;
    std::string text;
    std::vector<std::string> parts;
};

Target makeTarget (const std::string& address)
{
    Target target;
    target.text = address;

    while (! target.text.empty() && target.text.back() == '/')
        target.text.pop_back();

    if (target.text.empty() || target.text[0] != '/')
        return target;

    std::string part;

    for (size_t i = 1; i <= target.text.size(); ++i)
    {
        if (i == target.text.size() || target.text[i] == '/')
        {
            if (! part.empty())
                target.parts.push_back (part);

            part.clear();
            continue;
        }

        const char c = target.text[i];

        if (c < ' ' || c > '~' || std::string (" #*,?[]{}").find (c) != std::string::npos)
            return target;

        part += c;
    }

    target.valid = true;
    return target;
}

bool addressMatches (const Row& row, const Target& target)
{
    const std::string pattern = row.address;

    if (pattern == "/mixer/*")
        return target.parts.size() == 2 && target.parts[0] == "mixer";

    if (pattern == "/deck/{left,right}/play")
        return target.parts.size() == 3 && target.parts[0] == "deck" &&
               (target.parts[1] == "left" || target.parts[1] == "right") && target.parts[2] == "play";

    if (pattern == "/flo?d")
        return target.parts.size() == 1 && target.parts[0].size() == 5 &&
               target.parts[0].compare (0, 3, "flo") == 0 && target.parts[0][4] == 'd';

    if (pattern == "/bad address" || pattern == "/")
        return false;

    return target.text == pattern;
}

template <typename Value>
bool compareValues (int compare, Value message, Value row)
{
    switch (compare)
    {
        case Compare::equal:
            return message == row;
        case Compare::notEqual:
            return message != row;
        case Compare::greater:
            return message > row;
        case Compare::ignore:
            return true;
        default:
            return false;
    }
}

int dataTypeOf (const OscWire::Message& message)
{
    if (message.arguments.empty())
        return noData;

    const auto& first = message.arguments[0];

    switch (first.type)
    {
        case 'i':
        case 'T':
        case 'F':
            return integer;
        case 'h':
            return first.int64Value >= INT32_MIN && first.int64Value <= INT32_MAX ? integer : otherType;
        case 'f':
        case 'd':
            return floatingPoint;
        case 's':
        case 'S':
            return string;
        default:
            return otherType;
    }
}

/** The first argument as the integer, float or text that matching compares. */
std::int32_t intOf (const OscWire::Argument& argument)
{
    switch (argument.type)
    {
        case 'T':
            return 1;
        case 'F':
            return 0;
        case 'h':
            return (std::int32_t) argument.int64Value;
        default:
            return argument.intValue;
    }
}

float floatOf (const OscWire::Argument& argument)
{
    return argument.type == 'd' ? (float) argument.doubleValue : argument.floatValue;
}

bool compareFirstArgument (const Row& row, int dataType, const OscWire::Argument& argument)
{
    if (row.compare == Compare::ignore)
        return true;

    switch (dataType)
    {
        case integer:
            return compareValues (row.compare, intOf (argument), std::stoi (row.data));
        case floatingPoint:
            return compareValues (row.compare, floatOf (argument), std::stof (row.data));
        case string:
            return compareValues (row.compare, argument.text.compare (row.data), 0);
        default:
            return false;
    }
}

bool dataMatches (const Row& row, const OscWire::Message& message)
{
    const int type = dataTypeOf (message);

    switch (row.dataType)
    {
        case integer:
        case floatingPoint:
        case string:
            return type == row.dataType && compareFirstArgument (row, type, message.arguments[0]);
        case noData:
            return type == noData;
        case ignoreType:
            if (type == noData)
                return row.compare == Compare::ignore;

            return type != otherType && compareFirstArgument (row, type, message.arguments[0]);
        default:
            return false;
    }
}

bool isPlainAscii (const std::string& text)
{
    for (const auto c : text)
        if ((unsigned char) c >= 0x80)
            return false;

    return true;
}

// key_data is the character code of the key; every key is a lower-case letter, typed
// without modifiers.
template <size_t count>
std::string tableText (const Row (&tableRows)[count])
{
    std::vector<TableFixture::Row> items;

    for (const auto& row : tableRows)
    {
        TableFixture::Row item (row.address, (int) row.key[0]);
        item.withData (row.dataType, row.compare, row.data);
        items.push_back (row.enabled ? item : item.disabled());
    }

    return TableFixture::tableText (items);
}
} // namespace

std::string fileText()
{
    return tableText (rows);
}

std::string wildcardFileText()
{
    return tableText (wildcardRows);
}

std::vector<std::string> keysFor (const OscWire::Message& message)
{
    std::vector<std::string> keys;

    // The program reads text as UTF-8; a string argument that is not plain ASCII is never
    // equal to a row's ASCII value, and its order against it is not modelled here.
    for (const auto& argument : message.arguments)
        if ((argument.type == 's' || argument.type == 'S') && ! isPlainAscii (argument.text) &&
            &argument == &message.arguments[0])
            return {"?"};

    const auto target = makeTarget (message.address);

    if (! target.valid)
        return keys;

    for (const auto& row : rows)
        if (row.enabled && addressMatches (row, target) && dataMatches (row, message))
            keys.push_back (row.key);

    return keys;
}

std::vector<std::string> keysFor (const OscWire::Bytes& datagram)
{
    std::vector<std::string> keys;
    const auto messages = OscWire::readStrictly (datagram.data(), datagram.size());

    if (! messages)
        return keys;

    for (const auto& message : *messages)
        for (auto& key : keysFor (message))
            keys.push_back (key);

    return keys;
}

OscWire::Bytes probe()
{
    return OscWire::message ("/probe");
}

std::vector<OscWire::Bytes> validMessages()
{
    using namespace OscWire;
    std::vector<Bytes> messages;

    auto withInt = [] (std::int32_t v)
    {
        Bytes b;
        appendInt32 (b, v);
        return b;
    };
    auto withFloat = [] (float v)
    {
        Bytes b;
        appendFloat32 (b, v);
        return b;
    };
    auto withString = [] (const std::string& s)
    {
        Bytes b;
        appendString (b, s);
        return b;
    };

    messages.push_back (message ("/valid/int", ",i", withInt (42)));
    messages.push_back (message ("/valid/int", ",i", withInt (-7)));
    messages.push_back (message ("/valid/float", ",f", withFloat (0.75f)));
    messages.push_back (message ("/valid/float", ",f", withFloat (0.25f)));
    messages.push_back (message ("/valid/string", ",s", withString ("go")));
    messages.push_back (message ("/valid/none"));
    messages.push_back (message ("/mixer/fader1", ",f", withFloat (1.0f)));
    messages.push_back (message ("/deck/left/play"));
    messages.push_back (message ("/deck/right/play/", ",s", withString ("x")));
    messages.push_back (message ("/flood"));
    return messages;
}
} // namespace ReferenceTable
