#pragma once

// The table and the message every benchmark uses, so the end-to-end runs and the matching
// benchmark measure the same work. Plain C++ only: the driver and the floor receiver do not
// link JUCE.

#include <cstdint>
#include <string>
#include <vector>

namespace BenchTable
{
/** The one message the sender sends: this address with the int32 argument 1. */
constexpr const char* messageAddress = "/bench/key";
constexpr std::int32_t messageValue = 1;

/** The key the matching row types unless told otherwise: 'x' (key code 120), which X
    reports as keysym x. Receivers measured side by side each type a letter of their own. */
constexpr int keyCode = 120;

/** The enabled rows of a table with this many rows, as ITEM elements. Every row but the
    last misses the message, in the ways real tables do: mostly other plain addresses of the
    same depth, one in ten a wildcard pattern that fails on the last part, one in ten the
    same address with another value. The last row matches. */
inline std::string makeItems (int rows, int key = keyCode)
{
    std::string items;

    for (int i = 0; i + 1 < rows; ++i)
    {
        const auto n = std::to_string (i);
        std::string address = "/bench/row" + n;
        std::string type = "5", compare = "7", data;

        if (i % 10 == 3)
        {
            address = messageAddress;
            type = "1";
            compare = "1";
            data = std::to_string (messageValue + 1 + i);
        }
        else if (i % 10 == 7)
        {
            address = "/bench/k?y" + n;
        }

        items += "      <ITEM enable=\"1\" osc_address=\"" + address + "\" osc_datatype=\"" + type +
                 "\" osc_data_compare=\"" + compare + "\" osc_data=\"" + data +
                 "\" key_mod=\"0\" key_data=\"121\" description=\"row " + n + "\"/>\n";
    }

    items += "      <ITEM enable=\"1\" osc_address=\"" + std::string (messageAddress) +
             "\" osc_datatype=\"1\" osc_data_compare=\"1\" osc_data=\"" + std::to_string (messageValue) +
             "\" key_mod=\"0\" key_data=\"" + std::to_string (key) + "\" description=\"the key\"/>\n";
    return items;
}

/** A complete table file with these rows. */
inline std::string makeDocument (int rows, int key = keyCode)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<OSC_KEY_TRANSLATION>
  <OSC_TO_KEY>
    <HEADER>
      <COLUMN columnId="1" name="enable" friendlyName="Enable" width="60"/>
      <COLUMN columnId="2" name="osc_address" friendlyName="OSC Address" width="200"/>
      <COLUMN columnId="3" name="osc_datatype" friendlyName="OSC Datatype" width="130"/>
      <COLUMN columnId="4" name="osc_data_compare" friendlyName="Compare Data" width="100"/>
      <COLUMN columnId="5" name="osc_data" friendlyName="OSC Data" width="80"/>
      <COLUMN columnId="6" name="key_mod" friendlyName="Key Modifier" width="120"/>
      <COLUMN columnId="7" name="key_data" friendlyName="Key" width="120"/>
      <COLUMN columnId="8" name="description" friendlyName="Description" width="200"/>
    </HEADER>
    <DATA>
)" + makeItems (rows, key) +
           R"(    </DATA>
  </OSC_TO_KEY>
</OSC_KEY_TRANSLATION>
)";
}

/** The settings file: the port, and no window-title filter. */
inline std::string makeSettings (int port)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"osc_in_port\" "
           "val=\"" +
           std::to_string (port) + "\"/>\n  <VALUE name=\"window_title\" val=\"\"/>\n</PROPERTIES>\n";
}

/** The datagram of the message: the padded address, the type tag ",i" and the value. */
inline std::vector<char> makeDatagram()
{
    std::vector<char> bytes;

    auto addPadded = [&bytes] (const char* text)
    {
        for (; *text != 0; ++text)
            bytes.push_back (*text);

        bytes.push_back (0);

        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
    };

    addPadded (messageAddress);
    addPadded (",i");

    const auto value = (std::uint32_t) messageValue;

    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((char) ((value >> shift) & 0xFF));

    return bytes;
}
} // namespace BenchTable
