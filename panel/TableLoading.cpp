#include "panel/TableLoading.h"

#include "table/Alerts.h"

namespace TableLoading
{
bool offerReset (OscKeyTranslator& translator)
{
    while (translator.getLoadError() == OscKeyTranslator::invalidFile)
    {
        const auto result = Alerts::runWarning (
            "Error", "OSC/Key translation file invalid! Try to reset file.", {{"Reset File", 1}, {"OK", 0}});

        if (result != 1 || ! translator.createDefaultFile())
            return false;

        translator.loadTable();
    }

    return translator.getLoadError() == OscKeyTranslator::noError;
}

bool reload (OscKeyTranslator& translator)
{
    translator.loadTable();
    return offerReset (translator);
}
} // namespace TableLoading
