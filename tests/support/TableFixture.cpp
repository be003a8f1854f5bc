#include "support/TableFixture.h"

#include "panel/SettingsFormat.h"

namespace TableFixture
{
namespace
{
constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

std::string attribute (const char* name, const std::string& value)
{
    return std::string (name) + "=\"" + escapeAttribute (value) + "\"";
}

std::string element (const char* tagName, const std::vector<std::string>& attributes)
{
    std::string text = std::string ("<") + tagName;

    for (const auto& each : attributes)
        text += " " + each;

    return text + "/>";
}
} // namespace

Row::Row (std::string rowAddress, int keyCode)
    : address (std::move (rowAddress))
    , key (std::to_string (keyCode))
{
}

Row& Row::withData (int newDataType, int newCompare, std::string newData)
{
    dataType = newDataType;
    compare = newCompare;
    data = std::move (newData);
    return *this;
}

Row& Row::withModifiers (int newModifiers)
{
    modifiers = newModifiers;
    return *this;
}

Row& Row::withDescription (std::string newDescription)
{
    description = std::move (newDescription);
    return *this;
}

Row& Row::withAction (int newAction, int newPressMs, int newRepeatMs)
{
    action = newAction;
    pressMs = newPressMs;
    repeatMs = newRepeatMs;
    return *this;
}

Row& Row::inWindow (std::string newWindow)
{
    window = std::move (newWindow);
    return *this;
}

Row& Row::disabled()
{
    enabled = false;
    return *this;
}

std::string escapeAttribute (const std::string& value)
{
    std::string text;

    for (const char c : value)
    {
        switch (c)
        {
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            case '"':
                text += "&quot;";
                break;
            case '\n':
                text += "&#10;";
                break;
            case '\r':
                text += "&#13;";
                break;
            case '\t':
                text += "&#9;";
                break;
            default:
                text += c;
                break;
        }
    }

    return text;
}

std::string rowText (const Row& row)
{
    using namespace TableFormat;

    // The attributes in the order of the columns; the action's only when set.
    std::vector<std::string> attributes{
        attribute (Attribute::enable, row.enabled ? enabledText : disabledText),
        attribute (Attribute::address, row.address),
        attribute (Attribute::dataType, std::to_string (row.dataType)),
        attribute (Attribute::compare, std::to_string (row.compare)),
        attribute (Attribute::data, row.data),
        attribute (Attribute::modifiers, std::to_string (row.modifiers)),
        attribute (Attribute::key, row.key)};

    if (row.action != 0)
        attributes.push_back (attribute (Attribute::action, std::to_string (row.action)));

    if (row.pressMs != 0)
        attributes.push_back (attribute (Attribute::pressMs, std::to_string (row.pressMs)));

    if (row.repeatMs != 0)
        attributes.push_back (attribute (Attribute::repeatMs, std::to_string (row.repeatMs)));

    if (! row.window.empty())
        attributes.push_back (attribute (Attribute::window, row.window));

    attributes.push_back (attribute (Attribute::description, row.description));
    return element (Element::row, attributes);
}

std::string itemsText (const std::vector<Row>& rows)
{
    std::string text;

    for (const auto& row : rows)
        text += "      " + rowText (row) + "\n";

    return text;
}

std::string tableTextAround (const std::string& dataText)
{
    using namespace TableFormat;
    const auto open = [] (const char* tagName) { return std::string ("<") + tagName + ">\n"; };
    const auto close = [] (const char* tagName) { return std::string ("</") + tagName + ">\n"; };

    std::string text =
        declaration + open (Element::root) + "  " + open (Element::table) + "    " + open (Element::header);

    for (const auto& column : columns)
        text +=
            "      " +
            element (Element::column, {attribute (ColumnAttribute::id, std::to_string (column.id)),
                                       attribute (ColumnAttribute::name, column.name),
                                       attribute (ColumnAttribute::friendlyName, column.friendlyName),
                                       attribute (ColumnAttribute::width, std::to_string (column.width))}) +
            "\n";

    return text + "    " + close (Element::header) + "    " + open (Element::data) + dataText + "    " +
           close (Element::data) + "  " + close (Element::table) + close (Element::root);
}

std::string tableText (const std::vector<Row>& rows)
{
    return tableTextAround (itemsText (rows));
}

std::string settingsText (const std::vector<std::pair<std::string, std::string>>& values)
{
    using namespace SettingsFormat;
    std::string text = declaration + std::string ("<") + rootElement + ">\n";

    for (const auto& [name, value] : values)
        text += "  " +
                element (valueElement, {attribute (nameAttribute, name), attribute (valueAttribute, value)}) +
                "\n";

    return text + "</" + rootElement + ">\n";
}

std::string settingsText (int port, const std::string& windowTitle)
{
    return settingsText ({{SettingsFormat::Name::port, std::to_string (port)},
                          {SettingsFormat::Name::windowTitle, windowTitle}});
}
} // namespace TableFixture
