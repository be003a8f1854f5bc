#pragma once

#include "engine/OscAddressMatch.h"
#include "engine/OscMessage.h"
#include "engine/StringKeys.h"
#include "table/TableDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** The applied copy of the translation table, loaded from the table file, and the matching
    of OSC messages against it.

    The applied copy only changes in load, so everything matching reads from it (which rows
    are enabled ITEMs, their parsed address patterns and attribute values) is worked out
    there once into a Rows snapshot that never changes afterwards and gives the same answers
    as reading the rows again for every message.

    Threads: load runs on the message thread and swaps in a new snapshot whole; getRows may
    be called from any thread (the dispatcher calls it on the OSC input thread for every
    datagram), so a message is matched against either the old or the new rows, never a mix.
*/
class AppliedTable
{
public:
    enum LoadError
    {
        noError = 0,
        defaultFileNotWritten = 1,
        invalidFile = 2
    };

    /** What a row does with its key (key_action, press_ms, repeat_ms, window_title), as read
        from the row; a row without these attributes taps at once, in any window. */
    struct KeyAction
    {
        int action = TableFormat::Action::tap;
        int pressMilliseconds = 0;
        int repeatMilliseconds = TableFormat::Timing::defaultRepeatMs;
        juce::String window;   // the row fires only while the focused window's title contains it
        juce::String identity; // the row as a whole: a later table with the same row holds the same key
        juce::String address;  // the row's address pattern, as records show it

        bool holds() const noexcept { return action != TableFormat::Action::tap; }
    };

    /** What a matched message asks of a row's key. */
    enum class Step
    {
        tap,    // down and up (a Tap row, or a Hold row's message without a pressed or released value)
        press,  // a Hold or Repeat row: down, and it stays down
        release // a Hold or Repeat row: up
    };

    /** One row that matched a message: its place in the table (from 1), its key press, what
        to do with it and its description. keyAction lives as long as the Rows it came from. */
    struct Match
    {
        int rowNumber = 0;
        juce::KeyPress keyPress;
        Step step = Step::tap;
        const KeyAction* keyAction = nullptr;
        juce::String description;
    };

    /** Why a message found key presses or not. */
    enum class Outcome
    {
        matched,
        noRowForAddress,
        noDataTestPassed
    };

    class Rows;

    /** Loads the table file (the document writes the default file on a first run). */
    AppliedTable();

    /** Reloads the applied copy from the table file, writing the default file when there is
        none. True when usable; otherwise getLoadError says why (the caller decides what to
        tell the user, and may reset the file). */
    bool load();

    /** The rows of the latest load; null while the applied copy is unusable. */
    std::shared_ptr<const Rows> getRows() const;

    int getLoadError() const { return loadError; }
    int getNumRows() const { return table.getNumRows(); }

    /** Called on the message thread after every load, once the new rows are in force. */
    std::function<void()> onRowsChanged;

private:
    void publishRows (bool usable);

    TableDocument::TableCopy table;
    std::atomic<int> loadError{noError};

    std::shared_ptr<const Rows> rows;
    mutable juce::SpinLock rowsLock;
    std::uint64_t numLoads = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppliedTable)
};

/** The enabled rows of one load of the applied copy, ready for matching. Never changes. */
class AppliedTable::Rows
{
public:
    /** generation: which load made them; a later load's rows have a higher one. */
    explicit Rows (const juce::XmlElement& dataList, std::uint64_t generation = 0);

    const std::uint64_t generation;

    /** Adds every enabled row that matches the message to matches, in table order, and says
        why there is none when none does. A Tap row matches when its data test passes; a Hold
        or Repeat row matches every message to its address: a press when the test passes, a
        release when it does not (see stepFor). */
    Outcome match (const OscMessage& message, std::vector<Match>& matches) const;

    bool isEmpty() const { return rows.empty(); }

    /** Whether this table has an enabled row with this identity (KeyAction::identity). */
    bool hasRow (const juce::String& identity) const;

    /** How a Hold or Repeat row reads a message to its address: released when the data test
        fails; when it passes, a message without arguments is a tap, and with the comparison
        "Ignore" the first argument says pressed (a non-zero Integer, a Float of 0.5 or more,
        true) or released (0, a Float below 0.5, false; any other argument is a tap). */
    static Step stepFor (bool dataTestPassed, int compareCode, const OscMessage& message);

    /** What the data test reads of a row, as read from its attributes. */
    struct RowData
    {
        bool hasDataType = false; // osc_datatype present
        int dataType = 0;         // osc_datatype read with atoi
        int compareCode = 0;      // osc_data_compare, as getIntAttribute reads it
        int intValue = 0;         // osc_data as getIntAttribute reads it
        float floatValue = 0.0f;  // osc_data as getDoubleAttribute reads it, at float precision
        juce::String textValue;   // osc_data as text

        static RowData read (const juce::XmlElement& row);
    };

    static bool dataMatches (int messageType, const OscMessage& message, const RowData& row);

private:
    /** One enabled ITEM row, ready for matching. */
    struct Row
    {
        OscAddressMatch::Pattern pattern; // osc_address as the framework reads it; empty when malformed
        RowData data;
        int rowNumber = 0;
        juce::KeyPress keyPress;
        juce::String description;
        std::unique_ptr<KeyAction> keyAction; // where matches point: it stays put as rows grow
    };

    /** A row on an address without wildcards, with what its data test reads: the rows of the
        message's address are tested from these alone, side by side in memory, and the row
        itself is read only when it makes a match. */
    struct AddressRow
    {
        int row = 0; // in rows
        bool holds = false;
        RowData data;
    };

    /** A row whose pattern has wildcards, with what turns most addresses away: its number of
        parts and the bytes its last part ends with (at most the last 8 of them), side by side
        in memory; the pattern itself is tried only when these agree. */
    struct WildcardRow
    {
        int row = 0; // in rows
        std::uint32_t numParts = 0;
        std::uint8_t endingLength = 0;
        char ending[8] = {};

        explicit WildcardRow (int rowIndex, const OscAddressMatch::Pattern& pattern);
        /** False when an address of this many parts, with this last part, cannot match. */
        bool mayMatch (size_t addressParts, std::string_view lastPart) const noexcept;
    };

    /** The enabled rows in table order, with two indexes that find the rows whose address
        test can pass without looking at the others: a pattern without wildcards matches only
        the address with its own text, so those rows are found by that text; the rows with
        wildcards are tried one by one, each against the address split into parts once per
        message. Both indexes list rows in table order. */
    std::vector<Row> rows;
    std::unordered_map<juce::String, std::vector<AddressRow>, StringKeys::Hash, StringKeys::Equal>
        rowsByAddress;
    std::vector<WildcardRow> wildcardRows;
    std::unordered_set<juce::String, StringKeys::Hash, StringKeys::Equal> identities; // of the enabled rows
};
