#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The table file: where it lives, its default content, and the rules for reading and
    writing it. Both in-memory copies of the table (the one being edited and the one that
    is applied) load through here. */
namespace TableDocument
{
/** "OscKeyTable.xml" in the data folder (Files::getDataFolder), built anew on every call. */
juce::File getTableFile();

/** The document a first run starts with: the default header and one disabled row. */
std::unique_ptr<juce::XmlElement> createDefaultDocument();

/** The row the "Add" button appends. */
std::unique_ptr<juce::XmlElement> createNewRow();

/** Writes a tree as the table file is written: UTF-8, no DTD, the default layout.
    The write goes through a temporary file (Files::replaceFileContent), so the target is
    never left half-written; a failure says why. */
juce::Result writeDocument (const juce::XmlElement& document, const juce::File& file);

/** Creates the data folder when missing and writes the default document to the table file.
    An existing table file is first copied to its backup name; when that copy cannot be
    made the table file is left as it is. A failure says why, to follow the table file's name. */
juce::Result writeDefaultFile();

/** The elements a valid document must hold: OSC_TO_KEY with HEADER and DATA. */
struct Sections
{
    juce::XmlElement* header = nullptr;
    juce::XmlElement* data = nullptr;

    bool isValid() const { return header != nullptr && data != nullptr; }
};

/** Tag names are matched ignoring case, as tables written by other tools may differ. */
juce::XmlElement* findChildIgnoringCase (const juce::XmlElement* parent, juce::StringRef tagName);

Sections findSections (juce::XmlElement* root);

/** Gives a header that shows the key (key_data) the later columns it lacks (TableFormat's
    columns marked addedWhenMissing: the row's action, press and repeat lengths and window),
    each placed after the column that comes before it in the default header, under its default
    id or, where that id is taken, the next free one. Other headers are left as they are. */
void addMissingColumns (juce::XmlElement& header);

/** True when the file parses and holds the sections a table needs. */
bool isValidTableFile (const juce::File& file);

/** One in-memory copy of the table: the parsed tree and the sections inside it. */
struct TableCopy
{
    enum class LoadResult
    {
        defaultFileNotWritten, // the file was missing and could not be created; nothing changed
        invalid,               // the file did not parse, or lacks a section
        valid
    };

    /** Reads the table file into this copy, writing the default file first when the file is
        missing. The header gains the later columns it lacks (addMissingColumns): in this copy
        only, until it is written. */
    LoadResult load();

    /** Writes this copy to the table file; a failure says why and leaves the file as it was.
        A copy that holds no document (the file could not be parsed) writes nothing: there is
        nothing of the user's in it to keep. */
    juce::Result save() const;

    int getNumRows() const { return dataList != nullptr ? dataList->getNumChildElements() : 0; }
    juce::XmlElement* getRow (int rowNumber) const;

    std::unique_ptr<juce::XmlElement> tableDocument;
    juce::XmlElement* columnList = nullptr;
    juce::XmlElement* dataList = nullptr;
};
} // namespace TableDocument
