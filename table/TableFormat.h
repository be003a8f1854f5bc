#pragma once

/** The table file's format: its element and attribute names, the columns of its header, and
    the numbers its rows store (data types, comparisons, modifier bits, special keys).

    Plain constants without framework types, so that everything that reads or writes the
    file (the program, and the tests' and benchmarks' own writers) takes them from here. */
namespace TableFormat
{
/** The elements, from the root down: OSC_KEY_TRANSLATION > OSC_TO_KEY > HEADER (COLUMN ...)
    and DATA (ITEM ...). */
namespace Element
{
constexpr const char* root = "OSC_KEY_TRANSLATION";
constexpr const char* table = "OSC_TO_KEY";
constexpr const char* header = "HEADER";
constexpr const char* column = "COLUMN";
constexpr const char* data = "DATA";
constexpr const char* row = "ITEM";
} // namespace Element

/** The attributes of a COLUMN. */
namespace ColumnAttribute
{
constexpr const char* id = "columnId";
constexpr const char* name = "name";
constexpr const char* friendlyName = "friendlyName";
constexpr const char* width = "width";
} // namespace ColumnAttribute

/** The attributes of an ITEM: one a column, named by the column's "name". */
namespace Attribute
{
constexpr const char* enable = "enable";
constexpr const char* address = "osc_address";
constexpr const char* dataType = "osc_datatype";
constexpr const char* compare = "osc_data_compare";
constexpr const char* data = "osc_data";
constexpr const char* modifiers = "key_mod";
constexpr const char* key = "key_data";
constexpr const char* description = "description";
constexpr const char* action = "key_action";
constexpr const char* pressMs = "press_ms";
constexpr const char* repeatMs = "repeat_ms";
constexpr const char* window = "window_title";

/** Not a column: rows that sort alike are ordered by it. */
constexpr const char* sortId = "ID";
} // namespace Attribute

/** The column ids of the default header. */
namespace ColumnId
{
constexpr int enable = 1;
constexpr int address = 2;
constexpr int dataType = 3;
constexpr int compare = 4;
constexpr int data = 5;
constexpr int modifiers = 6;
constexpr int key = 7;
constexpr int description = 8;
constexpr int action = 9;
constexpr int pressMs = 10;
constexpr int repeatMs = 11;
constexpr int window = 12;
} // namespace ColumnId

/** One COLUMN of the default header. */
struct Column
{
    int id;
    const char* name;
    const char* friendlyName;
    int width;
    bool addedWhenMissing = false; // a later column: a header that shows the key gains it on loading
};

/** The default header, in order. */
constexpr Column columns[] = {
    {ColumnId::enable, Attribute::enable, "Enable", 60},
    {ColumnId::address, Attribute::address, "OSC Address", 200},
    {ColumnId::dataType, Attribute::dataType, "OSC Datatype", 130},
    {ColumnId::compare, Attribute::compare, "Compare Data", 100},
    {ColumnId::data, Attribute::data, "OSC Data", 80},
    {ColumnId::modifiers, Attribute::modifiers, "Key Modifier", 120},
    {ColumnId::key, Attribute::key, "Key", 120},
    {ColumnId::action, Attribute::action, "Action", 80, true},
    {ColumnId::pressMs, Attribute::pressMs, "Press ms", 80, true},
    {ColumnId::repeatMs, Attribute::repeatMs, "Repeat ms", 80, true},
    {ColumnId::window, Attribute::window, "Window", 150, true},
    {ColumnId::description, Attribute::description, "Description", 200},
};

/** osc_datatype: what the first argument of a message must be. */
namespace DataType
{
constexpr int integer = 1;
constexpr int floatingPoint = 2;
constexpr int string = 3;
constexpr int noData = 4;     // a message without arguments
constexpr int ignoreType = 5; // any argument, or none
} // namespace DataType

/** osc_data_compare: how the first argument compares with osc_data (message on the left). */
namespace Compare
{
constexpr int equal = 1;
constexpr int notEqual = 2;
constexpr int greater = 3;
constexpr int less = 4;
constexpr int greaterOrEqual = 5;
constexpr int lessOrEqual = 6;
constexpr int ignore = 7;
} // namespace Compare

/** key_mod: the modifier keys held with the key, as bits; 0 for none. */
namespace Modifier
{
constexpr int shift = 1;
constexpr int ctrl = 2;
constexpr int alt = 4;
constexpr int win = 8; // the Windows key, Super on Linux
} // namespace Modifier

/** key_action: what a row does with its key. A row without it (or with another value) taps. */
namespace Action
{
constexpr int tap = 1;    // down and up: after press_ms, or at once
constexpr int hold = 2;   // down while the row's messages say pressed, up when they say released
constexpr int repeat = 3; // held, and pressed again every repeat_ms while held
} // namespace Action

/** press_ms and repeat_ms: milliseconds as a decimal integer. A missing press_ms is 0 (the key
    goes up at once); a missing or 0 repeat_ms is defaultRepeatMs. Values beyond the bounds are
    read as the nearest bound. */
namespace Timing
{
constexpr int maxPressMs = 10000;
constexpr int defaultRepeatMs = 50;
constexpr int minRepeatMs = 10;
constexpr int maxRepeatMs = 10000;
} // namespace Timing

/** key_data: a character's code, or for the keys that are none a Windows virtual key plus
    extendedBase. */
namespace Key
{
constexpr int none = 0;
constexpr int backspace = 8;
constexpr int tab = 9;
constexpr int enter = 13;
constexpr int escape = 27;
constexpr int space = 32;

constexpr int extendedBase = 0x10000;
constexpr int pageUp = extendedBase + 0x21;
constexpr int pageDown = extendedBase + 0x22;
constexpr int arrowLeft = extendedBase + 0x25;
constexpr int arrowUp = extendedBase + 0x26;
constexpr int arrowRight = extendedBase + 0x27;
constexpr int arrowDown = extendedBase + 0x28;
constexpr int deleteKey = extendedBase + 0x2E;

constexpr int f1 = extendedBase + 0x70; // F1 to F24 follow one another
constexpr int f24 = extendedBase + 0x87;

constexpr int home = extendedBase + 0x24;
constexpr int end = extendedBase + 0x23;
constexpr int insert = extendedBase + 0x2D;
constexpr int printScreen = extendedBase + 0x2C;
constexpr int pause = extendedBase + 0x13;
constexpr int contextMenu = extendedBase + 0x5D;

constexpr int keypad0 = extendedBase + 0x60; // keypad 0 to 9 follow one another
constexpr int keypad9 = extendedBase + 0x69;
constexpr int keypadMultiply = extendedBase + 0x6A;
constexpr int keypadAdd = extendedBase + 0x6B;
constexpr int keypadSubtract = extendedBase + 0x6D;
constexpr int keypadDecimal = extendedBase + 0x6E;
constexpr int keypadDivide = extendedBase + 0x6F;

/** Windows gives keypad Enter no virtual key of its own: it is VK_RETURN (0x0D) with the
    extended flag. Virtual keys fit in one byte, so 0x100 + 0x0D above extendedBase stays clear
    of every virtual key this scheme can hold, and of every character below it. */
constexpr int keypadEnter = extendedBase + 0x100 + 0x0D;

constexpr int capsLock = extendedBase + 0x14;
constexpr int numLock = extendedBase + 0x90;
constexpr int scrollLock = extendedBase + 0x91;

constexpr int volumeMute = extendedBase + 0xAD;
constexpr int volumeDown = extendedBase + 0xAE;
constexpr int volumeUp = extendedBase + 0xAF;
constexpr int nextTrack = extendedBase + 0xB0;
constexpr int previousTrack = extendedBase + 0xB1;
constexpr int stopMedia = extendedBase + 0xB2;
constexpr int playPause = extendedBase + 0xB3;

/** Whether a code above ASCII is a character that a key cell holds and a key press types:
    the first plane without the C1 controls, the surrogates and the two non-characters at its
    end (é 233, € 8364 and the private use area are characters; codes from extendedBase up are
    the special keys). */
constexpr bool isCharacterBeyondAscii (int code)
{
    return (code >= 0xA0 && code < 0xD800) || (code >= 0xE000 && code <= 0xFFFD);
}
} // namespace Key

/** An enable attribute's text. */
constexpr const char* enabledText = "1";
constexpr const char* disabledText = "0";
} // namespace TableFormat
