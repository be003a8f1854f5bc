// The table file as a user or an imported file leaves it, then messages matched against it.
//
// Input: the bytes of the table file, a NUL byte, then bytes that describe up to sixteen OSC
// messages (without a NUL the whole input is the table and the messages come from nothing).
// A table that starts with a UTF-16 byte-order mark ends at its first NUL unit (two NUL bytes
// at an even position) instead.
// The file goes through every reader of the program: the edited copy's load, the import
// check, and the applied copy's load (after which the file may be reset, as "Reset File"
// does).
// Each message is then matched as the receiver's callback matches it, and every row's data
// test runs on its own as well. Besides crashes and sanitizer reports, it stops on:
//   - a key press queued while the applied copy is unusable, or more than one per row;
//   - a different result when the same message is matched twice;
//   - a file that one reader accepts and another rejects.

#include "FuzzFolders.h"
#include "KnownBugs.h"

#include "engine/AppliedTable.h"
#include "engine/KeyEvents.h"
#include "table/TableDocument.h"
#include "table/TableFormat.h"
#include "tests/support/FakeKeyboardLayout.h"
#include "tests/support/MatchedKeys.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_table_matching: %s\n", what);
        std::abort();
    }
}

/** Addresses as the rows of the table name them, so that messages often reach the data test. */
juce::StringArray rowAddresses (const juce::XmlElement* dataList)
{
    juce::StringArray addresses;

    if (dataList != nullptr)
        for (auto* row : dataList->getChildIterator())
            addresses.add (row->getStringAttribute (TableFormat::Attribute::address));

    return addresses;
}

/** Text for a message. The receiver makes its strings from the datagram's bytes; bytes that
    are not UTF-8 overrun JUCE's string buffers there (see the socket tests), so messages
    here carry valid UTF-8 only and the matching is what gets fuzzed. */
juce::String anyText (FuzzedDataProvider& input, size_t maxLength)
{
    const auto bytes = input.ConsumeRandomLengthString (maxLength);

    if (! juce::CharPointer_UTF8::isValidString (bytes.c_str(), (int) bytes.size()))
        return juce::String::repeatedString ("x", (int) bytes.size());
    return juce::String::fromUTF8 (bytes.c_str(), (int) bytes.size());
}

/** A row's address with its wildcards filled in one way, as a sender might address it. */
juce::String concreteAddressFor (const juce::String& pattern, FuzzedDataProvider& input)
{
    juce::String result;

    for (auto c : pattern)
    {
        if (c == '*' || c == '?')
            result << juce::String::charToString (
                (juce::juce_wchar) input.ConsumeIntegralInRange<int> ('a', 'z'));
        else if (! juce::String ("{}[],!").containsChar (c))
            result << juce::String::charToString (c);
    }

    return result;
}

juce::OSCArgument makeArgument (FuzzedDataProvider& input, const juce::StringArray& rowValues)
{
    switch (input.ConsumeIntegralInRange (0, 7))
    {
        case 0:
            return juce::OSCArgument (input.ConsumeIntegral<std::int32_t>());
        case 1:
            return juce::OSCArgument (input.ConsumeFloatingPoint<float>());
        case 2:
            return juce::OSCArgument (input.PickValueInArray (
                {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                 -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 0.1f, 0.5f}));
        case 3:
            return juce::OSCArgument (anyText (input, 32));
        case 4:
        {
            const auto bytes = input.ConsumeBytes<char> (input.ConsumeIntegralInRange (0, 16));
            return juce::OSCArgument (juce::MemoryBlock (bytes.data(), bytes.size()));
        }
        case 5:
            return juce::OSCArgument (juce::OSCColour::fromInt32 (input.ConsumeIntegral<std::uint32_t>()));
        default:
        {
            // A row's own comparison value, as text or as the number it reads as.
            const auto value = rowValues.isEmpty()
                                   ? juce::String()
                                   : rowValues[input.ConsumeIntegralInRange (0, rowValues.size() - 1)];
            switch (input.ConsumeIntegralInRange (0, 2))
            {
                case 0:
                    return juce::OSCArgument (value.getIntValue());
                case 1:
                    return juce::OSCArgument (value.getFloatValue());
                default:
                    return juce::OSCArgument (value);
            }
        }
    }
}

/** A message as the receiver could hand it over: its address passed the framework's
    pattern check (the receiver drops the datagram otherwise). */
std::optional<juce::OSCMessage> makeMessage (FuzzedDataProvider& input, const juce::StringArray& addresses,
                                             const juce::StringArray& rowValues)
{
    juce::String address;

    switch (input.ConsumeIntegralInRange (0, 3))
    {
        case 0:
            address = anyText (input, 48);
            break;
        case 1:
            address = "/" + anyText (input, 48);
            break;
        default:
            if (! addresses.isEmpty())
            {
                const auto& row = addresses[input.ConsumeIntegralInRange (0, addresses.size() - 1)];
                address = input.ConsumeBool() ? row : concreteAddressFor (row, input);
            }
            break;
    }

    try
    {
        juce::OSCMessage message{juce::OSCAddressPattern (address)};
        const int numArguments = input.ConsumeIntegralInRange (0, 3);

        for (int i = 0; i < numArguments; ++i)
            message.addArgument (makeArgument (input, rowValues));

        return message;
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt;
    }
}

std::vector<std::pair<int, int>> translate (AppliedTable& translator, const juce::OSCMessage& message)
{
    MatchedKeys matched (translator);
    matched.translate (message);
    std::vector<std::pair<int, int>> keys;

    while (matched.hasPending())
    {
        const auto key = matched.takeNext();
        keys.emplace_back (key.getKeyCode(), key.getModifiers().getRawFlags());
    }

    return keys;
}

int countEnabledItems (const juce::XmlElement* dataList)
{
    int count = 0;

    if (dataList != nullptr)
        for (auto* row : dataList->getChildIterator())
            if (row->getTagName().equalsIgnoreCase (TableFormat::Element::row) &&
                row->getBoolAttribute (TableFormat::Attribute::enable))
                ++count;

    return count;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzFolders::useOwnFolders ("table");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto* end = data + size;
    const bool utf16 =
        size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    const auto* split = end;

    if (utf16)
    {
        for (auto* unit = data + 2; unit + 1 < end && split == end; unit += 2)
            if (unit[0] == 0 && unit[1] == 0)
                split = unit;
    }
    else
    {
        split = std::find (data, end, std::uint8_t (0));
    }

    const auto* messageBytes = split == end ? end : split + (utf16 ? 2 : 1);
    FuzzedDataProvider input (messageBytes, (size_t) (end - messageBytes));

    if (KnownBugs::shouldPassOver (data, (size_t) (split - data)))
        return 0;

    const auto tableFile = TableDocument::getTableFile();
    check (tableFile.replaceWithData (data, (size_t) (split - data)), "cannot write the table file");

    // The edited copy and the import check read the file as it is.
    TableDocument::TableCopy edited;
    const auto editedResult = edited.load();
    const bool importAccepts = TableDocument::isValidTableFile (tableFile);
    check (importAccepts == (editedResult == TableDocument::TableCopy::LoadResult::valid),
           "the import check and the table load disagree");

    // The applied copy; an invalid file is kept or reset, as the user may choose.
    AppliedTable translator;
    check ((translator.getLoadError() == AppliedTable::invalidFile) == ! importAccepts,
           "the load error did not follow the file's validity");

    if (! importAccepts && input.ConsumeBool() && TableDocument::writeDefaultFile())
        translator.load();

    TableDocument::TableCopy applied;
    applied.load();
    const int enabledRows =
        translator.getLoadError() == AppliedTable::noError ? countEnabledItems (applied.dataList) : 0;

    const auto addresses = rowAddresses (edited.dataList);
    juce::StringArray rowValues;

    if (edited.dataList != nullptr)
        for (auto* row : edited.dataList->getChildIterator())
            rowValues.add (row->getStringAttribute (TableFormat::Attribute::data));

    const int numMessages = input.ConsumeIntegralInRange (1, 16);

    for (int i = 0; i < numMessages && input.remaining_bytes() > 0; ++i)
    {
        const auto message = makeMessage (input, addresses, rowValues);

        if (! message)
            continue;

        const auto keys = translate (translator, *message);
        check ((int) keys.size() <= enabledRows, "more key presses than enabled rows");
        check (keys == translate (translator, *message), "the same message matched differently");

        for (const auto& [keyCode, modifiers] : keys)
        {
            static const FakeKeyboardLayout layout;
            const auto events = KeyEvents::makeKeyEvents (keyCode, modifiers, &layout);
            check (events.size == 0 || events.size % 2 == 0, "key events without their releases");
        }

        if (edited.dataList != nullptr)
            for (auto* row : edited.dataList->getChildIterator())
                MatchedKeys::rowDataMatches (*message, *row);
    }

    return 0;
}
