#pragma once

#include "table/TableDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

/** The applied copy of the translation table, and the matching of OSC messages against it.

    Matching queues one key press per enabled row that matches a message, in table order;
    the caller takes them off the queue and sends them.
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
    TableDocument::TableCopy table;
    juce::Array<juce::KeyPress> pendingKeyPresses;
    int loadError = noError;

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
