#pragma once

#include "table/TableFormat.h"

#include <string>
#include <utility>
#include <vector>

/** The table file and the settings file as the tests, benchmarks and tools write them: one
    element a line, indented by two spaces, the default header, rows built from a few fields.
    Plain C++, for code with or without the framework.

    tests/support/table_fixture.py writes the same text for the Python and shell tests (the
    test fixture_writers_agree compares them). */
namespace TableFixture
{
/** One ITEM: by default an enabled row for any data, typing its key without modifiers. The
    action attributes are written only when set (0 and an empty window leave them out, as in
    files from before they existed). */
struct Row
{
    std::string address = "/";
    std::string key; // key_data: a key code as text, or empty for no key
    int dataType = TableFormat::DataType::ignoreType;
    int compare = TableFormat::Compare::ignore;
    std::string data;
    int modifiers = 0;
    bool enabled = true;
    std::string description;
    int action = 0;     // key_action: TableFormat::Action, or 0 for none
    int pressMs = 0;    // press_ms, when not 0
    int repeatMs = 0;   // repeat_ms, when not 0
    std::string window; // window_title, when not empty

    Row() = default;
    Row (std::string rowAddress, int keyCode);

    Row& withData (int newDataType, int newCompare = TableFormat::Compare::ignore, std::string newData = {});
    Row& withModifiers (int newModifiers);
    Row& withDescription (std::string newDescription);
    Row& withAction (int newAction, int newPressMs = 0, int newRepeatMs = 0);
    Row& inWindow (std::string newWindow);
    Row& disabled();
};

/** An attribute value as the file holds it, between double quotes: & < > " and the line
    breaks and tabs written as references. */
std::string escapeAttribute (const std::string& value);

/** One row as its ITEM element, on one line without indent or line break. */
std::string rowText (const Row& row);

/** The rows as the DATA section holds them: one indented line each. */
std::string itemsText (const std::vector<Row>& rows);

/** A table file with the default header around DATA text as given (ITEM elements or
    anything else a test wants there). */
std::string tableTextAround (const std::string& dataText);

/** A table file with the default header and these rows. */
std::string tableText (const std::vector<Row>& rows);

/** A settings file holding these names and values, in this order. */
std::string settingsText (const std::vector<std::pair<std::string, std::string>>& values);

/** A settings file with the port and the window-title filter. */
std::string settingsText (int port, const std::string& windowTitle = {});
} // namespace TableFixture
