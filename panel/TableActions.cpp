/*
 * Moves whole tables between the editor's copy, the table file and the applied copy. The file is
 * the only way across: edits are saved to it and the applied copy is loaded from it, so the keys
 * in effect come from what was really written. Each action stops at its first failure with an
 * alert, before later steps can act on a half-done one. Loads of the applied copy end in
 * afterLoading, which keeps the editor in step after a reset.
 */
#include "panel/TableActions.h"

#include "panel/TableLoading.h"
#include "panel/TableTransfer.h"
#include "table/Alerts.h"

namespace
{
void showInvalidPath (const juce::String& message)
{
    Alerts::runWarning ("Invalid path", message, {{"OK", 0}});
}

class SystemFileChooser final : public TableFileChooser
{
public:
    std::optional<juce::File> chooseFileToImport() override
    {
        juce::FileChooser chooser ("Open Translation Table File", desktopFolder(), "*.xml", true, false,
                                   nullptr);

        if (chooser.browseForFileToOpen())
            return chooser.getResult();

        return std::nullopt;
    }

    std::optional<juce::File> chooseFileToExport() override
    {
        juce::FileChooser chooser ("Save Translation Table File", desktopFolder(), "*.xml", true, false,
                                   nullptr);

        // True makes the dialog ask before an existing file is chosen; exportTo does not ask
        // again.
        if (chooser.browseForFileToSave (true))
            return chooser.getResult();

        return std::nullopt;
    }

private:
    static juce::File desktopFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    }
};
} // namespace

std::unique_ptr<TableFileChooser> createSystemFileChooser()
{
    return std::make_unique<SystemFileChooser>();
}

//==============================================================================
TableActions::TableActions (OscKeyTable& editedTable, AppliedTable& appliedTable,
                            std::unique_ptr<TableFileChooser> chooserToUse)
    : edited (editedTable)
    , applied (appliedTable)
    , chooser (std::move (chooserToUse))
{
}

void TableActions::offerResetIfUnreadable()
{
    // Nothing is loaded first: the alert depends on the error left by the applied copy's last
    // load.
    afterLoading (TableLoading::offerReset (applied));
}

void TableActions::reloadApplied()
{
    afterLoading (TableLoading::reload (applied));
}

void TableActions::afterLoading (TableLoading::Outcome outcome)
{
    // "Reset File" replaced the table file: the editor shows the new one too, so the next
    // Apply cannot write back what was reset.
    if (outcome == TableLoading::Outcome::reset)
        edited.loadData();
}

void TableActions::apply()
{
    // What cannot be written is not applied: the keys in effect stay those of the table file,
    // and the edits stay in the editor for another try.
    if (const auto written = edited.saveData(); written.failed())
    {
        TableLoading::reportFailedWrite (TableDocument::getTableFile(), written,
                                         "Nothing was applied; your changes are still in the table.");
        return;
    }

    reloadApplied();
}

void TableActions::importTable()
{
    if (const auto file = chooser->chooseFileToImport())
        importFrom (*file);
}

void TableActions::importFrom (const juce::File& chosenFile)
{
    // The check comes before the copy, so a file that is no valid table never replaces the current
    // one.
    switch (TableTransfer::checkImportSource (chosenFile))
    {
        case TableTransfer::ImportCheck::notAFile:
            showInvalidPath (
                "Sorry, can't read settings from this file. Please select a file on this PC, network "
                "folders are not supported.");
            return;

        case TableTransfer::ImportCheck::invalidTable:
            Alerts::runWarning ("Error",
                                "Sorry, this file is not a valid translation table. Nothing was imported.",
                                {{"OK", 0}});
            return;

        case TableTransfer::ImportCheck::accepted:
            break;
    }

    // Choosing the table file itself counts as a successful copy, and both tables are still loaded
    // again below.
    if (const auto copied = TableTransfer::copyOverTableFile (chosenFile); copied.failed())
    {
        TableLoading::reportFailedWrite (TableDocument::getTableFile(), copied,
                                         "Nothing was imported; your table is as it was.");
        return;
    }

    // The editor is loaded here because reloadApplied refreshes it only after a reset. Edits not
    // yet saved give way to the imported table.
    edited.loadData();
    reloadApplied();
}

void TableActions::exportTable()
{
    // Export copies the table file: the edits must be in it first.
    if (const auto written = edited.saveData(); written.failed())
    {
        TableLoading::reportFailedWrite (TableDocument::getTableFile(), written,
                                         "Nothing was exported; your changes are still in the table.");
        return;
    }

    // Cancelling here does not undo the save above. The applied copy is not reloaded either, so
    // exported edits take effect only when it is next loaded, as by Apply.
    if (const auto file = chooser->chooseFileToExport())
        exportTo (*file);
}

void TableActions::exportTo (const juce::File& chosenFile)
{
    // Only the folder is checked here; a target that cannot be written in an existing folder is
    // reported by the copy below.
    if (! TableTransfer::canExportTo (chosenFile))
    {
        showInvalidPath (
            "Sorry, can't save settings to this file. Please select a location on this PC, network "
            "folders are not supported.");
        return;
    }

    if (const auto copied = TableTransfer::copyTableFileTo (chosenFile); copied.failed())
        TableLoading::reportFailedWrite (chosenFile, copied, "Nothing was exported.");
}
