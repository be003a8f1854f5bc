#pragma once

#include "engine/AppliedTable.h"
#include "panel/TableLoading.h"
#include "table/OscKeyTable.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

/** Where the user picks the file to import, or the place to export to. The system's file
    dialogs in the program; a test answers in their place. */
class TableFileChooser
{
public:
    virtual ~TableFileChooser() = default;

    /** The chosen file; nothing when the user cancelled. */
    virtual std::optional<juce::File> chooseFileToImport() = 0;
    virtual std::optional<juce::File> chooseFileToExport() = 0;
};

/** The system's open and save dialogs, starting on the desktop, for "*.xml" files. */
std::unique_ptr<TableFileChooser> createSystemFileChooser();

/** What the panel does with whole tables: "Apply" (the edited copy to the table file, and the
    applied copy reloaded from it), Import, Export, and the alert that offers "Reset File" when
    the applied copy cannot be read. Each tells the user what went wrong in an alert. */
class TableActions final
{
public:
    TableActions (OscKeyTable& editedTable, AppliedTable& appliedTable,
                  std::unique_ptr<TableFileChooser> chooserToUse);

    /** The alert for an applied table that cannot be read, as at start; "Reset File" reloads
        the editor too. */
    void offerResetIfUnreadable();

    void apply();

    /** Asks for a file, then importFrom. */
    void importTable();
    /** What Import does once a file has been chosen. */
    void importFrom (const juce::File& chosenFile);

    /** Writes the edited copy to the table file, asks for a place, then exportTo. */
    void exportTable();
    /** What Export does once a place has been chosen (the table file is already written). */
    void exportTo (const juce::File& chosenFile);

    void setFileChooser (std::unique_ptr<TableFileChooser> chooserToUse)
    {
        chooser = std::move (chooserToUse);
    }

private:
    void reloadApplied();
    void afterLoading (TableLoading::Outcome outcome);

    OscKeyTable& edited;
    AppliedTable& applied;
    std::unique_ptr<TableFileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableActions)
};
