#pragma once

#include "table/TableDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

/** The applied copy of the translation table, and the matching of OSC messages against it.

    Matching queues one key press per enabled row that matches a message, in table order;
    the caller takes them off the queue and sends them.

    The applied copy only changes in loadTable, so everything matching reads from it (which
    rows are enabled ITEMs, their parsed address patterns and attribute values) is worked
    out there once and kept in a compiled form that gives the same answers as reading the
    rows again for every message.

    Threads: loadTable and createDefaultFile run on the message thread. translateMessage and
    the queue may be used from one other thread (the OSC receiver's): the compiled rows are
    swapped in whole, so a message is matched against either the old or the new copy.
*/
class OscKeyTranslator
{
public:
    enum LoadError
    {
        noError = 0,
        defaultFileNotWritten = 1,
        invalidFile = 2,
        resetFailed = 3
    };

    /** Loads the table file, creating the default file on a first run. */
    OscKeyTranslator();

    /** Reloads the applied copy from the table file. An invalid file raises the "Error" alert,
        whose "Reset File" writes the default file and loads again. True when usable. */
    bool loadTable();

    /** Writes the default table file; a failed write sets the error to resetFailed. */
    bool createDefaultFile();

    /** Queues a key press for every enabled row that matches the message. Does nothing while
        the applied copy is unusable. */
    void translateMessage (const juce::OSCMessage& message);

    /** The data test of one row: type of the first argument, then its comparison. */
    static bool rowDataMatches (const juce::OSCMessage& message, const juce::XmlElement& row);

    bool hasPendingKeyPresses() const { return ! pendingKeyPresses.isEmpty(); }
    juce::KeyPress takeNextKeyPress() { return pendingKeyPresses.removeAndReturn (0); }

    int getLoadError() const { return loadError; }
    int getNumRows() const { return table.getNumRows(); }

private:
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

    /** One enabled ITEM row of the applied copy, ready for matching. */
    struct CompiledRow
    {
        std::optional<juce::OSCAddressPattern> pattern; // none when osc_address is malformed
        int numParts = 0;                               // the pattern's "/"-separated parts
        RowData data;
        juce::KeyPress keyPress;
    };

    struct StringHash
    {
        size_t operator() (const juce::String& text) const noexcept { return (size_t) text.hash(); }
    };

    /** The enabled rows in table order, with two indexes that find the rows whose address
        test can pass without looking at the others: a pattern without wildcards matches only
        the address with its own text, so those rows are found by that text; the rows with
        wildcards are tried one by one. Both indexes list rows in table order. */
    struct CompiledRows
    {
        std::vector<CompiledRow> rows;
        std::unordered_map<juce::String, std::vector<int>, StringHash> rowsByAddress;
        std::vector<int> wildcardRows;
    };

    static bool dataMatches (int messageType, const juce::OSCMessage& message, const RowData& row);

    /** Rebuilds the compiled rows from the applied copy; none when it has no DATA section. */
    void compileRows();
    std::shared_ptr<const CompiledRows> getCompiledRows() const;

    TableDocument::TableCopy table;
    juce::Array<juce::KeyPress> pendingKeyPresses;
    std::atomic<int> loadError{noError};

    std::shared_ptr<const CompiledRows> compiledRows;
    mutable juce::SpinLock compiledRowsLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscKeyTranslator)
};

/** How a message's first argument is classified, in the numbering of osc_datatype. */
namespace OscDataType
{
constexpr int other = 0; // blob, colour or anything else
constexpr int integer = 1;
constexpr int floatingPoint = 2;
constexpr int string = 3;
constexpr int noData = 4;
constexpr int ignoreType = 5;

int ofMessage (const juce::OSCMessage& message);
} // namespace OscDataType
