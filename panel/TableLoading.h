#pragma once

#include "engine/AppliedTable.h"

/** What the user is told when the applied copy of the table cannot be loaded. */
namespace TableLoading
{
enum class Outcome
{
    usable,      // the applied copy is usable
    keptInvalid, // the file is invalid and was left as it is ("OK")
    resetFailed, // "Reset File" could not write the default file (or keep the old one)
    notWritten   // the file is missing and the default could not be written
};

/** When the table file is invalid, shows the "Error" alert; its "Reset File" writes the
    default file and loads again (asking again if that is invalid too). */
Outcome offerReset (AppliedTable& table);

/** Loads the applied copy from the table file again, then offerReset. */
Outcome reload (AppliedTable& table);
} // namespace TableLoading
