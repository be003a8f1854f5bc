#include "ReferenceTable.h"

#include <cmath>
#include <cstdint>

namespace ReferenceTable
{
namespace
{
struct Row
{
    const char* address;
    int dataType; // 1 integer, 2 float, 3 string, 4 no data, 5 ignore type
    int compare;  // 1 "=", 2 "!=", 3 ">", 7 ignore
    const char* data;
    const char* key;
    bool enabled;
};

// key_data is the character code of the key; every key is a lower-case letter, typed
// without modifiers.
const Row rows[] = {
    {"/valid/int", 1, 1, "42", "a", true},
    {"/valid/float", 2, 3, "0.5", "b", true},
    {"/valid/string", 3, 1, "go", "c", true},
    {"/valid/none", 4, 7, "", "d", true},
    {"/mixer/*", 5, 7, "", "e", true},
    {"/deck/{left,right}/play", 5, 7, "", "f", true},
    {"/valid/int", 1, 2, "42", "g", true},
    {"/flood", 5, 7, "", "k", true},
    {"/flo?d", 5, 7, "", "l", true},
    {"/probe", 4, 7, "", "p", true},
    {"/valid/int", 5, 7, "", "x", false},
    {"/bad address", 5, 7, "", "y", true},
    {"/", 5, 7, "", "w", true},
};

// Rows with several "*" in one part, which take a backtracking matcher very long on a long
// address part, and a plain row.
const Row wildcardRows[] = {
    {"/*a*a*b", 5, 7, "", "q", true},
    {"/*a*a*a*a*c", 5, 7, "", "r", true},
    {"/normal", 5, 7, "", "n", true},
    {"/probe", 4, 7, "", "p", true},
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
        case 1:
            return message == row;
        case 2:
            return message != row;
        case 3:
            return message > row;
        case 7:
            return true;
        default:
            return false;
    }
}

int dataTypeOf (const OscWire::Message& message)
{
    if (message.arguments.empty())
        return 4;

    const auto& first = message.arguments[0];

    switch (first.type)
    {
        case 'i':
        case 'T':
        case 'F':
            return 1;
        case 'h':
            return first.int64Value >= INT32_MIN && first.int64Value <= INT32_MAX ? 1 : 0;
        case 'f':
        case 'd':
            return 2;
        case 's':
        case 'S':
            return 3;
        default:
            return 0;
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
    if (row.compare == 7)
        return true;

    switch (dataType)
    {
        case 1:
            return compareValues (row.compare, intOf (argument), std::stoi (row.data));
        case 2:
            return compareValues (row.compare, floatOf (argument), std::stof (row.data));
        case 3:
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
        case 1:
        case 2:
        case 3:
            return type == row.dataType && compareFirstArgument (row, type, message.arguments[0]);
        case 4:
            return type == 4;
        case 5:
            if (type == 4)
                return row.compare == 7;

            return type != 0 && compareFirstArgument (row, type, message.arguments[0]);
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
template <size_t count>
std::string tableText (const Row (&tableRows)[count])
{
    std::string items;

    for (const auto& row : tableRows)
    {
        items += std::string ("      <ITEM enable=\"") + (row.enabled ? "1" : "0") + "\" osc_address=\"" +
                 row.address + "\" osc_data=\"" + row.data + "\" description=\"\" osc_datatype=\"" +
                 std::to_string (row.dataType) + "\" key_mod=\"0\" key_data=\"" +
                 std::to_string ((int) row.key[0]) + "\" osc_data_compare=\"" + std::to_string (row.compare) +
                 "\"/>\n";
    }

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<OSC_KEY_TRANSLATION>\n"
           "  <OSC_TO_KEY>\n"
           "    <HEADER>\n"
           "      <COLUMN columnId=\"1\" name=\"enable\" friendlyName=\"Enable\" width=\"60\"/>\n"
           "      <COLUMN columnId=\"2\" name=\"osc_address\" friendlyName=\"OSC Address\" width=\"200\"/>\n"
           "      <COLUMN columnId=\"3\" name=\"osc_datatype\" friendlyName=\"OSC Datatype\" "
           "width=\"130\"/>\n"
           "      <COLUMN columnId=\"4\" name=\"osc_data_compare\" friendlyName=\"Compare Data\" "
           "width=\"100\"/>\n"
           "      <COLUMN columnId=\"5\" name=\"osc_data\" friendlyName=\"OSC Data\" width=\"80\"/>\n"
           "      <COLUMN columnId=\"6\" name=\"key_mod\" friendlyName=\"Key Modifier\" width=\"120\"/>\n"
           "      <COLUMN columnId=\"7\" name=\"key_data\" friendlyName=\"Key\" width=\"120\"/>\n"
           "      <COLUMN columnId=\"8\" name=\"description\" friendlyName=\"Description\" width=\"200\"/>\n"
           "    </HEADER>\n"
           "    <DATA>\n" +
           items +
           "    </DATA>\n"
           "  </OSC_TO_KEY>\n"
           "</OSC_KEY_TRANSLATION>\n";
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
