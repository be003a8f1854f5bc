#pragma once

// The table and the message every benchmark uses, so the end-to-end runs and the matching
// benchmark measure the same work. Plain C++ only: the driver and the floor receiver do not
// link JUCE.

#include "support/TableFixture.h"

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

/** The enabled rows of a table with this many rows. Every row but the last misses the
    message, in the ways real tables do: mostly other plain addresses of the same depth, one
    in ten a wildcard pattern that fails on the last part, one in ten the same address with
    another value. The last row matches. */
inline std::vector<TableFixture::Row> makeRows (int rows, int key = keyCode)
{
    using namespace TableFormat;
    std::vector<TableFixture::Row> items;

    for (int i = 0; i + 1 < rows; ++i)
    {
        const auto n = std::to_string (i);
        TableFixture::Row row ("/bench/row" + n, 'y');
        row.withDescription ("row " + n);

        if (i % 10 == 3)
        {
            row.address = messageAddress;
            row.withData (DataType::integer, Compare::equal, std::to_string (messageValue + 1 + i));
        }
        else if (i % 10 == 7)
        {
            row.address = "/bench/k?y" + n;
        }

        items.push_back (row);
    }

    items.push_back (TableFixture::Row (messageAddress, key)
                         .withData (DataType::integer, Compare::equal, std::to_string (messageValue))
                         .withDescription ("the key"));
    return items;
}

/** A complete table file with these rows. */
inline std::string makeDocument (int rows, int key = keyCode)
{
    return TableFixture::tableText (makeRows (rows, key));
}

/** The settings file: the port, and no window-title filter. */
inline std::string makeSettings (int port)
{
    return TableFixture::settingsText (port);
}

} // namespace BenchTable
