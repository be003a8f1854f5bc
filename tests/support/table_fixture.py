#!/usr/bin/env python3
"""The table file and the settings file as the Python and shell tests write them: the same text
as the C++ tests' writer (tests/support/TableFixture), which a test compares with this one.

As a module: row(...), table_text(rows), settings_text(values) and the table's codes.
From the shell:
    table_fixture.py table FILE [--row NAME=VALUE ...] ...
    table_fixture.py settings FILE [NAME=VALUE ...]
FILE "-" is the standard output. A row's names are those of row() (address, key, datatype,
compare, data, mod, enable, description, action, press_ms, repeat_ms, window), address "/" and
key "" unless given; a settings file holds its names in the order given.
"""

import sys

# The codes the table stores (osc_datatype, osc_data_compare, key_mod, key_data).
INT, FLOAT, STRING, NO_DATA, ANY_TYPE = 1, 2, 3, 4, 5
EQ, NE, GT, LT, GE, LE, IGNORE = 1, 2, 3, 4, 5, 6, 7
SHIFT, CTRL, ALT = 1, 2, 4
KEY_BACKSPACE, KEY_ENTER, KEY_ESCAPE, KEY_SPACE = 8, 13, 27, 32
KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_LEFT, KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_DELETE = (
    0x10021, 0x10022, 0x10025, 0x10026, 0x10027, 0x10028, 0x1002E)
TAP, HOLD, REPEAT = 1, 2, 3

# The default header: column id, attribute name, caption, width; ITEM attributes follow its order.
COLUMNS = [(1, "enable", "Enable", 60), (2, "osc_address", "OSC Address", 200),
           (3, "osc_datatype", "OSC Datatype", 130), (4, "osc_data_compare", "Compare Data", 100),
           (5, "osc_data", "OSC Data", 80), (6, "key_mod", "Key Modifier", 120), (7, "key_data", "Key", 120),
           (9, "key_action", "Action", 80), (10, "press_ms", "Press ms", 80), (11, "repeat_ms", "Repeat ms", 80),
           (12, "window_title", "Window", 150), (8, "description", "Description", 200)]

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n\n'


def row(address, key, datatype=ANY_TYPE, compare=IGNORE, data="", mod=0, enable=True, description="",
        action=0, press_ms=0, repeat_ms=0, window=""):
    """One ITEM; key is a key code, or "" for no key. The action's attributes only when set (0 and
    an empty window leave them out, as in files from before they existed)."""
    item = dict(enable="1" if enable else "0", osc_address=address, osc_datatype=str(datatype),
                osc_data_compare=str(compare), osc_data=str(data), key_mod=str(mod), key_data=str(key),
                description=description)
    for name, value in (("key_action", action), ("press_ms", press_ms), ("repeat_ms", repeat_ms),
                        ("window_title", window)):
        if value not in (0, "0", ""):
            item[name] = str(value)
    return item


ROW_FIELDS = ("address", "key", "datatype", "compare", "data", "mod", "enable", "description", "action",
              "press_ms", "repeat_ms", "window")


def escape_attribute(value):
    """An attribute value between double quotes, as the C++ writer writes it."""
    for plain, reference in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"),
                             ("\n", "&#10;"), ("\r", "&#13;"), ("\t", "&#9;")):
        value = value.replace(plain, reference)
    return value


def _element(tag, attributes):
    return "<" + tag + "".join(f' {name}="{escape_attribute(str(value))}"' for name, value in attributes) + "/>"


def table_text(rows):
    lines = ["<OSC_KEY_TRANSLATION>", "  <OSC_TO_KEY>", "    <HEADER>"]
    for column_id, name, friendly, width in COLUMNS:
        lines.append("      " + _element("COLUMN", [("columnId", column_id), ("name", name),
                                                    ("friendlyName", friendly), ("width", width)]))
    lines += ["    </HEADER>", "    <DATA>"]
    for item in rows:
        lines.append("      " + _element("ITEM", [(name, item[name]) for _, name, _, _ in COLUMNS if name in item]))
    lines += ["    </DATA>", "  </OSC_TO_KEY>", "</OSC_KEY_TRANSLATION>", ""]
    return DECLARATION + "\n".join(lines)


def settings_text(values):
    """values: (name, value) pairs in file order."""
    lines = ["<PROPERTIES>"]
    lines += ["  " + _element("VALUE", [("name", name), ("val", value)]) for name, value in values]
    lines += ["</PROPERTIES>", ""]
    return DECLARATION + "\n".join(lines)


def settings_for(port, window_title="", more=()):
    return settings_text([("osc_in_port", str(port)), ("window_title", window_title), *more])


def _pairs(arguments):
    pairs = []
    for argument in arguments:
        name, separator, value = argument.partition("=")
        if not separator or not name:
            raise SystemExit(f"expected NAME=VALUE, not {argument!r}")
        pairs.append((name, value))
    return pairs


def _rows(arguments):
    rows, fields = [], None
    for argument in arguments:
        if argument == "--row":
            if fields is not None:
                rows.append(fields)
            fields = []
        elif fields is None:
            raise SystemExit(f"a row starts with --row, not {argument!r}")
        else:
            fields.append(argument)
    if fields is not None:
        rows.append(fields)

    made = []
    for fields in rows:
        given = dict(address="/", key="")
        for name, value in _pairs(fields):
            if name not in ROW_FIELDS:
                raise SystemExit(f"a row has no field {name!r}")
            given[name] = value
        if "enable" in given:
            given["enable"] = given["enable"] != "0"
        made.append(row(**given))
    return made


def main(arguments):
    if len(arguments) < 2 or arguments[0] not in ("table", "settings"):
        raise SystemExit(__doc__)
    kind, path, rest = arguments[0], arguments[1], arguments[2:]
    text = table_text(_rows(rest)) if kind == "table" else settings_text(_pairs(rest))
    if path == "-":
        sys.stdout.buffer.write(text.encode("utf-8"))
    else:
        with open(path, "w", encoding="utf-8", newline="") as file:
            file.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
