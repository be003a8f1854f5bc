#pragma once

#include "engine/OscKeyTranslator.h"

/** What the user is told when the applied copy of the table cannot be loaded. */
namespace TableLoading
{
/** When the table file is invalid, shows the "Error" alert; its "Reset File" writes the
    default file and loads again (asking again if that is invalid too). True when the
    applied copy is usable afterwards. */
bool offerReset (OscKeyTranslator& translator);

/** Loads the applied copy from the table file again, then offerReset. */
bool reload (OscKeyTranslator& translator);
} // namespace TableLoading
