// Writes a table or settings file with the tests' C++ writer (TableFixture), from the same
// command line as tests/support/table_fixture.py, so that a test can compare the two:
//   mirvane_fixture_writer table FILE [--row NAME=VALUE ...] ...
//   mirvane_fixture_writer settings FILE [NAME=VALUE ...]
//   mirvane_fixture_writer codes     (the table's codes under the Python writer's names)
// FILE "-" is the standard output.

#include "support/TableFixture.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Pair = std::pair<std::string, std::string>;

bool split (const std::string& argument, Pair& pair)
{
    const auto separator = argument.find ('=');

    if (separator == std::string::npos || separator == 0)
        return false;

    pair = {argument.substr (0, separator), argument.substr (separator + 1)};
    return true;
}

bool setField (TableFixture::Row& row, const Pair& field)
{
    const auto& [name, value] = field;

    if (name == "address")
        row.address = value;
    else if (name == "key")
        row.key = value;
    else if (name == "datatype")
        row.dataType = std::stoi (value);
    else if (name == "compare")
        row.compare = std::stoi (value);
    else if (name == "data")
        row.data = value;
    else if (name == "mod")
        row.modifiers = std::stoi (value);
    else if (name == "enable")
        row.enabled = value != "0";
    else if (name == "description")
        row.description = value;
    else if (name == "action")
        row.action = std::stoi (value);
    else if (name == "press_ms")
        row.pressMs = std::stoi (value);
    else if (name == "repeat_ms")
        row.repeatMs = std::stoi (value);
    else if (name == "window")
        row.window = value;
    else
        return false;

    return true;
}

void printCodes()
{
    using namespace TableFormat;
    const std::pair<const char*, int> codes[] = {
        {"INT", DataType::integer},
        {"FLOAT", DataType::floatingPoint},
        {"STRING", DataType::string},
        {"NO_DATA", DataType::noData},
        {"ANY_TYPE", DataType::ignoreType},
        {"EQ", Compare::equal},
        {"NE", Compare::notEqual},
        {"GT", Compare::greater},
        {"LT", Compare::less},
        {"GE", Compare::greaterOrEqual},
        {"LE", Compare::lessOrEqual},
        {"IGNORE", Compare::ignore},
        {"SHIFT", Modifier::shift},
        {"CTRL", Modifier::ctrl},
        {"ALT", Modifier::alt},
        {"KEY_BACKSPACE", Key::backspace},
        {"KEY_ENTER", Key::enter},
        {"KEY_ESCAPE", Key::escape},
        {"KEY_SPACE", Key::space},
        {"KEY_PAGE_UP", Key::pageUp},
        {"KEY_PAGE_DOWN", Key::pageDown},
        {"KEY_LEFT", Key::arrowLeft},
        {"KEY_UP", Key::arrowUp},
        {"KEY_RIGHT", Key::arrowRight},
        {"KEY_DOWN", Key::arrowDown},
        {"KEY_DELETE", Key::deleteKey},
        {"TAP", Action::tap},
        {"HOLD", Action::hold},
        {"REPEAT", Action::repeat},
    };

    for (const auto& [name, code] : codes)
        std::cout << name << " " << code << "\n";
}

int usage (const std::string& problem)
{
    std::cerr << problem << "\nusage: mirvane_fixture_writer table FILE [--row NAME=VALUE ...] ...\n"
              << "       mirvane_fixture_writer settings FILE [NAME=VALUE ...]\n"
              << "       mirvane_fixture_writer codes\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (arguments.size() == 1 && arguments[0] == "codes")
    {
        printCodes();
        return 0;
    }

    if (arguments.size() < 2 || (arguments[0] != "table" && arguments[0] != "settings"))
        return usage ("expected table or settings, and a file");

    std::string text;

    if (arguments[0] == "table")
    {
        std::vector<TableFixture::Row> rows;

        for (size_t i = 2; i < arguments.size(); ++i)
        {
            Pair field;

            if (arguments[i] == "--row")
                rows.emplace_back();
            else if (rows.empty())
                return usage ("a row starts with --row, not " + arguments[i]);
            else if (! split (arguments[i], field) || ! setField (rows.back(), field))
                return usage ("not a row's NAME=VALUE: " + arguments[i]);
        }

        text = TableFixture::tableText (rows);
    }
    else
    {
        std::vector<Pair> values;

        for (size_t i = 2; i < arguments.size(); ++i)
        {
            Pair value;

            if (! split (arguments[i], value))
                return usage ("expected NAME=VALUE, not " + arguments[i]);

            values.push_back (value);
        }

        text = TableFixture::settingsText (values);
    }

    if (arguments[1] == "-")
    {
        std::cout << text;
        return std::cout.good() ? 0 : 1;
    }

    std::ofstream file (arguments[1], std::ios::binary);
    file << text;
    return file.good() ? 0 : 1;
}
