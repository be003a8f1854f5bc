#pragma once

#include "engine/AppliedTable.h"

/** What the user is told when the table file cannot be read or written. */
namespace TableLoading
{
enum class Outcome
{
    usable,      // the applied copy is usable
    reset,       // "Reset File" wrote the default file, and the applied copy holds it
    keptInvalid, // the file is invalid and was left as it is ("OK")
    resetFailed, // "Reset File" could not write the default file (or keep the old one)
    notWritten   // the file is missing and the default could not be written
};

/** When the table file is invalid, shows the "Error" alert; its "Reset File" writes the
    default file and loads again (asking again if that is invalid too). A reset that cannot
    be written is reported (reportFailedWrite). */
Outcome offerReset (AppliedTable& table);

/** Loads the applied copy from the table file again, then offerReset. */
Outcome reload (AppliedTable& table);

/** The "Error" alert for a file that could not be written: its name, why (the failure's
    message, as Files::replaceFileContent words it) and what became of the user's work. */
void reportFailedWrite (const juce::File& file, const juce::Result& failure, const juce::String& consequence);
} // namespace TableLoading
