/*
 * Turns the bytes of a settings file into names and values, and back. Reading a file loads it
 * whole and hands the bytes on, where the first four choose between the binary reader, directly or
 * through decompression, and the XML reader. An empty result without values means "nothing stored
 * yet", while no result means "present but unreadable"; Settings makes a backup copy on the
 * strength of that difference. Writing knows only XML, so a binary file changes form when it is
 * next saved.
 */
#include "panel/SettingsFile.h"

#include "panel/SettingsFormat.h"
#include "system/Files.h"
#include "system/SafeXml.h"

#include <cstring>

namespace SettingsFile
{
namespace
{
const char* const fileName = "Mirvane.stgs";

/** Far more than any settings file holds; a compressed file that unpacks to more is refused. */
constexpr juce::int64 maxBinarySize = 16 << 20;

/** The framework's binary form: a count, then that many pairs of NUL-terminated UTF-8 texts.
    A count larger than the pairs present ends early, as the framework's reader does. */
std::optional<Values> readBinary (juce::InputStream& input)
{
    // False makes names match with case, so "Port" and "port" stay two entries; the class's own
    // default would merge them.
    Values values (false);
    const int count = input.readInt();

    const auto readText = [&input]() -> std::optional<juce::String>
    {
        juce::MemoryOutputStream bytes;

        for (;;)
        {
            // At the end of the stream readByte gives 0, so a text cut short ends there instead of
            // looping on.
            const auto c = input.readByte();

            if (c == 0)
                break;

            // The position counts unpacked bytes from the start of the stream, so the texts share
            // one limit of 16,777,216 bytes.
            if (input.getPosition() > maxBinarySize)
                return std::nullopt;

            bytes.writeByte (c);
        }

        if (! SafeXml::isValidUtf8 (static_cast<const char*> (bytes.getData()), bytes.getDataSize()))
            return std::nullopt;

        return bytes.toUTF8();
    };

    // A negative count holds no values, as the framework's reader takes it.
    for (int i = 0; i < count && ! input.isExhausted(); ++i)
    {
        const auto name = readText();
        const auto value = readText();

        if (! name || ! value)
            return std::nullopt;

        // Both texts are already consumed, so skipping a nameless pair keeps the next one aligned.
        // A repeated name keeps its last value.
        if (name->isNotEmpty())
            values.set (*name, *value);
    }

    return values;
}

std::optional<Values> readXml (const void* data, size_t size)
{
    const auto document = SafeXml::parse (data, size);

    if (document == nullptr || ! document->getTagName().equalsIgnoreCase (SettingsFormat::rootElement))
        return std::nullopt;

    Values values (false);

    for (auto* element : document->getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase (SettingsFormat::valueElement))
            continue;

        const auto name = element->getStringAttribute (SettingsFormat::nameAttribute);

        // A value that was itself XML may be stored as the element's child.
        if (name.isNotEmpty())
            values.set (name, element->getFirstChildElement() != nullptr
                                  ? SafeXml::toSingleLine (*element->getFirstChildElement())
                                  : element->getStringAttribute (SettingsFormat::valueAttribute));
    }

    return values;
}
} // namespace

juce::File getFile()
{
    return Files::getDataFolder().getChildFile (fileName);
}

juce::File getAllUsersFile()
{
    // The system type is a specific Windows version that contains the Windows bit, hence the mask.
    // Settings::load takes the empty file as "no all-users file".
    if ((juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Windows) == 0)
        return {};

    const auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Mirvane").getChildFile (fileName);
}

std::optional<Values> read (const void* data, size_t size)
{
    // The size is tested first, so the comparisons never read past a shorter input.
    if (size >= 4 && (std::memcmp (data, "PROP", 4) == 0 || std::memcmp (data, "CPRP", 4) == 0))
    {
        const bool compressed = std::memcmp (data, "CPRP", 4) == 0;
        // False means the bytes are not copied: the caller's data must outlive the stream.
        juce::MemoryInputStream stream (static_cast<const char*> (data) + 4, size - 4, false);

        if (! compressed)
            return readBinary (stream);

        juce::GZIPDecompressorInputStream unzipped (stream);
        return readBinary (unzipped);
    }

    return readXml (data, size);
}

std::optional<Values> read (const juce::File& file)
{
    if (! file.exists())
        return Values (false);

    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return std::nullopt;

    return read (bytes.getData(), bytes.getSize());
}

bool write (const juce::File& file, const Values& values)
{
    juce::XmlElement document (SettingsFormat::rootElement);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* value = document.createNewChildElement (SettingsFormat::valueElement);
        value->setAttribute (SettingsFormat::nameAttribute, values.getAllKeys()[i]);
        value->setAttribute (SettingsFormat::valueAttribute, values.getAllValues()[i]);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text);

    // replaceFileContent refuses a missing folder, so it is created first; if that fails, the
    // write reports it.
    file.getParentDirectory().createDirectory();
    return Files::replaceFileContent (file, text.getMemoryBlock());
}

} // namespace SettingsFile
