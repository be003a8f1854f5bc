// Matching of OSC messages against the rows of the applied table: the data test of one row,
// and whole messages run through tables loaded from the table file.

#include "engine/AppliedTable.h"
#include "panel/TableLoading.h"
#include "support/AlertAnswerer.h"
#include "support/MatchedKeys.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace
{
// The address "/test" in these builders plays no part in the row data test: the rows there carry
// no address at all, and many of them still match.
juce::OSCMessage noArguments()
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"));
}

// The cast picks the 32-bit integer argument type of OSC, which is what an Integer row tests for.
juce::OSCMessage withInt (int value)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), (juce::int32) value);
}

// The value travels as a 32-bit float. That matters for numbers such as 0.1, whose float is about
// 0.1000000015: compared with a double 0.1 it would be unequal and greater, so "0.1 = 0.1" would
// fail and "0.1 > 0.1" would hold.
juce::OSCMessage withFloat (float value)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), value);
}

juce::OSCMessage withString (const char* value)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), juce::String (value));
}

// The bytes are arbitrary, since the tests expect a blob to be refused for its type alone.
juce::OSCMessage withBlob()
{
    const char bytes[] = {1, 2, 3, 4};
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), juce::MemoryBlock (bytes, sizeof (bytes)));
}

juce::OSCMessage withColour()
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), juce::OSCColour::fromInt32 (0xff0000ff));
}

// The second argument is there to be ignored: a match must depend on the integer in front.
juce::OSCMessage withIntThenString (int value, const char* text)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), (juce::int32) value, juce::String (text));
}

// The reverse check: the integer an Integer row would accept stands second, behind a float, and
// must not be found.
juce::OSCMessage withFloatThenInt (float value, int second)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/test"), value, (juce::int32) second);
}

// By the floating-point rules every comparison with NaN is false except "not equal", which is
// true. The data test has to keep to this whether the NaN comes from the message or from the row.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

struct DataCase
{
    // Shown when a case fails. Names such as "5 > 4" put the message's value on the left and the
    // row's on the right.
    const char* name;
    juce::OSCMessage message;
    // Leaving an attribute out is a case in its own right, so rows here are often incomplete on
    // purpose.
    const char* rowAttributes; // written inside <ITEM .../>
    bool expected;
};

/** One row of the table, given as the attributes of its ITEM element. */
std::unique_ptr<juce::XmlElement> makeRow (const char* attributes)
{
    auto row = juce::parseXML ("<ITEM " + juce::String (attributes) + "/>");
    // parseXML returns null for malformed text. This assertion acts in debug builds only, so the
    // test loop checks the pointer again before using it.
    jassert (row != nullptr);
    return row;
}

//==============================================================================
/** The key code and raw modifier flags of one queued key press. */
using QueuedKey = std::pair<int, int>;
using QueuedKeys = std::vector<QueuedKey>;

// Empties the queue from the front, so the result lists the presses in the order they were
// matched. Each takeNext removes one press, which is what ends the loop.
QueuedKeys drain (MatchedKeys& matched)
{
    QueuedKeys keys;

    while (matched.hasPending())
    {
        const auto keyPress = matched.takeNext();
        // A matched press carries a key code and modifiers but no text character.
        EXPECT_EQ (keyPress.getTextCharacter(), 0);
        keys.emplace_back (keyPress.getKeyCode(), keyPress.getModifiers().getRawFlags());
    }

    return keys;
}

// Each call gets its own MatchedKeys, so presses from one message cannot show up in the result of
// the next. The table is shared between calls, which lets a test send several messages to the same
// loaded rows.
QueuedKeys keysFor (AppliedTable& translator, const juce::OSCMessage& message)
{
    MatchedKeys matched (translator);
    matched.translate (message);
    return drain (matched);
}

/** Writes a table file with these ITEM lines, loads it and matches one message. */
QueuedKeys keysForTable (const juce::String& items, const juce::OSCMessage& message)
{
    // The file must be written first, because constructing AppliedTable is what loads it. In the
    // other order the test would match against whatever file was there before.
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (items));
    AppliedTable translator;
    // Without this check, a table that failed to load would look just like one in which no row
    // matched. Tests of broken files therefore build their own table instead of calling this
    // helper.
    EXPECT_EQ (translator.getLoadError(), 0);
    return keysFor (translator, message);
}

/** An enabled row that accepts any data, so only its address decides. */
juce::String addressRow (const juce::String& address, int keyCode, int modifiers = 0)
{
    const auto text = TableFixture::itemsText (
        {TableFixture::Row (address.toStdString(), keyCode).withModifiers (modifiers)});
    // The bytes are read as UTF-8 with their length given, so an address with characters beyond
    // ASCII reaches the table file intact.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// The framework checks the address here and throws for one it does not accept. Tests of such
// addresses have to build an OscMessage directly. The integer argument is arbitrary, as addressRow
// accepts any data.
juce::OSCMessage messageTo (const char* address)
{
    return juce::OSCMessage (juce::OSCAddressPattern (address), (juce::int32) 1);
}
} // namespace

//==============================================================================
TEST (RowDataTest, FollowsTheTypeAndComparisonRules)
{
    // As the cases show, data types 1 to 5 stand for Integer, Float, String, No Data and Ignore
    // Type, and compare codes 1 to 7 for =, !=, >, <, >=, <= and Ignore. The type is decisive: a
    // float 5.0 fails an Integer row even with compare 7. Only then does the compare code count,
    // and any other or missing code refuses the message. No Data is the exception, since there the
    // compare code is not considered.
    const std::vector<DataCase> cases{
        // The data type of the first argument against the row's data type.
        {"int to Integer", withInt (5), R"(osc_datatype="1" osc_data_compare="7")", true},
        {"float to Integer", withFloat (5.0f), R"(osc_datatype="1" osc_data_compare="7")", false},
        {"string to Integer", withString ("5"), R"(osc_datatype="1" osc_data_compare="7")", false},
        {"float to Float", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="7")", true},
        {"int to Float", withInt (1), R"(osc_datatype="2" osc_data_compare="7")", false},
        {"string to String", withString ("x"), R"(osc_datatype="3" osc_data_compare="7")", true},
        {"int to String", withInt (1), R"(osc_datatype="3" osc_data_compare="7")", false},
        {"no data to Integer", noArguments(), R"(osc_datatype="1" osc_data_compare="7")", false},
        {"no data to Float", noArguments(), R"(osc_datatype="2" osc_data_compare="7")", false},
        {"no data to String", noArguments(), R"(osc_datatype="3" osc_data_compare="7")", false},
        {"int to Ignore Type", withInt (5), R"(osc_datatype="5" osc_data_compare="7")", true},
        {"float to Ignore Type", withFloat (5.0f), R"(osc_datatype="5" osc_data_compare="7")", true},
        {"string to Ignore Type", withString ("x"), R"(osc_datatype="5" osc_data_compare="7")", true},

        // A blob or a colour first is data type 0: no row takes it.
        {"blob to Integer", withBlob(), R"(osc_datatype="1" osc_data_compare="7")", false},
        {"blob to Float", withBlob(), R"(osc_datatype="2" osc_data_compare="7")", false},
        {"blob to String", withBlob(), R"(osc_datatype="3" osc_data_compare="7")", false},
        {"blob to No Data", withBlob(), R"(osc_datatype="4" osc_data_compare="7")", false},
        {"blob to Ignore Type", withBlob(), R"(osc_datatype="5" osc_data_compare="7")", false},
        {"colour to No Data", withColour(), R"(osc_datatype="4" osc_data_compare="7")", false},
        {"colour to Ignore Type", withColour(), R"(osc_datatype="5" osc_data_compare="7")", false},

        // Every compare code on integers; the message value stands on the left.
        {"5 = 5", withInt (5), R"(osc_datatype="1" osc_data_compare="1" osc_data="5")", true},
        {"5 = 4", withInt (5), R"(osc_datatype="1" osc_data_compare="1" osc_data="4")", false},
        {"5 != 4", withInt (5), R"(osc_datatype="1" osc_data_compare="2" osc_data="4")", true},
        {"5 != 5", withInt (5), R"(osc_datatype="1" osc_data_compare="2" osc_data="5")", false},
        {"5 > 4", withInt (5), R"(osc_datatype="1" osc_data_compare="3" osc_data="4")", true},
        {"5 > 5", withInt (5), R"(osc_datatype="1" osc_data_compare="3" osc_data="5")", false},
        {"5 > 6", withInt (5), R"(osc_datatype="1" osc_data_compare="3" osc_data="6")", false},
        {"5 < 6", withInt (5), R"(osc_datatype="1" osc_data_compare="4" osc_data="6")", true},
        {"5 < 5", withInt (5), R"(osc_datatype="1" osc_data_compare="4" osc_data="5")", false},
        {"5 < 4", withInt (5), R"(osc_datatype="1" osc_data_compare="4" osc_data="4")", false},
        {"5 >= 5", withInt (5), R"(osc_datatype="1" osc_data_compare="5" osc_data="5")", true},
        {"5 >= 6", withInt (5), R"(osc_datatype="1" osc_data_compare="5" osc_data="6")", false},
        {"5 <= 5", withInt (5), R"(osc_datatype="1" osc_data_compare="6" osc_data="5")", true},
        {"5 <= 4", withInt (5), R"(osc_datatype="1" osc_data_compare="6" osc_data="4")", false},
        {"-3 > -4", withInt (-3), R"(osc_datatype="1" osc_data_compare="3" osc_data="-4")", true},
        {"Ignore never reads the data", withInt (5), R"(osc_datatype="1" osc_data_compare="7" osc_data="x")",
         true},
        {"compare 0", withInt (5), R"(osc_datatype="1" osc_data_compare="0" osc_data="5")", false},
        {"compare missing", withInt (5), R"(osc_datatype="1" osc_data="5")", false},
        {"compare 8", withInt (5), R"(osc_datatype="1" osc_data_compare="8" osc_data="5")", false},
        {"compare 8 on a float", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="8" osc_data="0.5")",
         false},
        {"compare 0 on a string", withString ("a"), R"(osc_datatype="3" osc_data_compare="0" osc_data="a")",
         false},
        {"compare missing on Ignore Type", withInt (5), R"(osc_datatype="5" osc_data="5")", false},

        // Only the first argument takes part.
        {"int 7 then a string > 5", withIntThenString (7, "x"),
         R"(osc_datatype="1" osc_data_compare="3" osc_data="5")", true},
        {"float then int to Integer", withFloatThenInt (0.5f, 7), R"(osc_datatype="1" osc_data_compare="7")",
         false},

        // An Integer row reads its data as an integer.
        {"1 = 1.9", withInt (1), R"(osc_datatype="1" osc_data_compare="1" osc_data="1.9")", true},
        {"2 = 1.9", withInt (2), R"(osc_datatype="1" osc_data_compare="1" osc_data="1.9")", false},
        {"0 = abc", withInt (0), R"(osc_datatype="1" osc_data_compare="1" osc_data="abc")", true},
        {"1 = abc", withInt (1), R"(osc_datatype="1" osc_data_compare="1" osc_data="abc")", false},
        {"0 = missing data", withInt (0), R"(osc_datatype="1" osc_data_compare="1")", true},

        // Floats: the row's value is taken at the 32-bit precision senders use.
        {"0.5 = 0.5", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="1" osc_data="0.5")", true},
        {"0.1 = 0.1", withFloat (0.1f), R"(osc_datatype="2" osc_data_compare="1" osc_data="0.1")", true},
        {"0.1 != 0.1", withFloat (0.1f), R"(osc_datatype="2" osc_data_compare="2" osc_data="0.1")", false},
        {"0.1 >= 0.1", withFloat (0.1f), R"(osc_datatype="2" osc_data_compare="5" osc_data="0.1")", true},
        {"0.1 <= 0.1", withFloat (0.1f), R"(osc_datatype="2" osc_data_compare="6" osc_data="0.1")", true},
        {"0.1 > 0.1", withFloat (0.1f), R"(osc_datatype="2" osc_data_compare="3" osc_data="0.1")", false},
        {"0.5 = 0.25", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="1" osc_data="0.25")", false},
        {"0.5 > 0.25", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="3" osc_data="0.25")", true},
        {"0.5 < 0.25", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="4" osc_data="0.25")", false},
        {"0.25 < 0.5", withFloat (0.25f), R"(osc_datatype="2" osc_data_compare="4" osc_data="0.5")", true},
        {"-1.5 < 0", withFloat (-1.5f), R"(osc_datatype="2" osc_data_compare="4" osc_data="0")", true},
        {"0.5 >= 0.5", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="5" osc_data="0.5")", true},
        {"0.5 <= 0.25", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="6" osc_data="0.25")", false},
        {"0 = missing data", withFloat (0.0f), R"(osc_datatype="2" osc_data_compare="1")", true},

        // NaN equals nothing and differs from everything.
        {"NaN = 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="1" osc_data="0.5")",
         false},
        {"NaN != 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="2" osc_data="0.5")",
         true},
        {"NaN > 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="3" osc_data="0.5")",
         false},
        {"NaN < 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="4" osc_data="0.5")",
         false},
        {"NaN >= 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="5" osc_data="0.5")",
         false},
        {"NaN <= 0.5", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="6" osc_data="0.5")",
         false},
        {"NaN Ignore", withFloat (notANumber), R"(osc_datatype="2" osc_data_compare="7")", true},
        {"0.5 = row NaN", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="1" osc_data="nan")", false},
        {"0.5 != row NaN", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="2" osc_data="nan")", true},
        {"0.5 <= row NaN", withFloat (0.5f), R"(osc_datatype="2" osc_data_compare="6" osc_data="nan")",
         false},

        // Strings: case-sensitive, code-point order, a proper prefix sorts first.
        {"Play = Play", withString ("Play"), R"(osc_datatype="3" osc_data_compare="1" osc_data="Play")",
         true},
        {"play = Play", withString ("play"), R"(osc_datatype="3" osc_data_compare="1" osc_data="Play")",
         false},
        {"play != Play", withString ("play"), R"(osc_datatype="3" osc_data_compare="2" osc_data="Play")",
         true},
        {"ab > a", withString ("ab"), R"(osc_datatype="3" osc_data_compare="3" osc_data="a")", true},
        {"empty > a", withString (""), R"(osc_datatype="3" osc_data_compare="3" osc_data="a")", false},
        {"empty < a", withString (""), R"(osc_datatype="3" osc_data_compare="4" osc_data="a")", true},
        {"B < a", withString ("B"), R"(osc_datatype="3" osc_data_compare="4" osc_data="a")", true},
        {"b >= b", withString ("b"), R"(osc_datatype="3" osc_data_compare="5" osc_data="b")", true},
        {"a >= ab", withString ("a"), R"(osc_datatype="3" osc_data_compare="5" osc_data="ab")", false},
        {"b <= c", withString ("b"), R"(osc_datatype="3" osc_data_compare="6" osc_data="c")", true},
        {"c <= b", withString ("c"), R"(osc_datatype="3" osc_data_compare="6" osc_data="b")", false},
        {"empty = missing data", withString (""), R"(osc_datatype="3" osc_data_compare="1")", true},
        {"string on Ignore Type", withString ("Play"),
         R"(osc_datatype="5" osc_data_compare="1" osc_data="Play")", true},
        {"int on Ignore Type", withInt (3), R"(osc_datatype="5" osc_data_compare="4" osc_data="2")", false},
        {"float on Ignore Type", withFloat (0.5f), R"(osc_datatype="5" osc_data_compare="3" osc_data="0.25")",
         true},

        // No Data rows take exactly the messages without arguments, whatever the compare code.
        {"No Data, compare 1", noArguments(), R"(osc_datatype="4" osc_data_compare="1" osc_data="5")", true},
        {"No Data, compare 3", noArguments(), R"(osc_datatype="4" osc_data_compare="3")", true},
        {"No Data, compare 0", noArguments(), R"(osc_datatype="4" osc_data_compare="0")", true},
        {"No Data, compare missing", noArguments(), R"(osc_datatype="4")", true},
        {"No Data, int message", withInt (0), R"(osc_datatype="4" osc_data_compare="7")", false},
        {"No Data, float message", withFloat (0.0f), R"(osc_datatype="4" osc_data_compare="7")", false},
        {"No Data, string message", withString (""), R"(osc_datatype="4" osc_data_compare="7")", false},

        // Ignore Type takes a message without arguments only with compare Ignore.
        {"Ignore Type, no data, Ignore", noArguments(), R"(osc_datatype="5" osc_data_compare="7")", true},
        {"Ignore Type, no data, =", noArguments(), R"(osc_datatype="5" osc_data_compare="1" osc_data="")",
         false},
        {"Ignore Type, no data, !=", noArguments(), R"(osc_datatype="5" osc_data_compare="2" osc_data="1")",
         false},
        {"Ignore Type, no data, 0", noArguments(), R"(osc_datatype="5" osc_data_compare="0")", false},
        {"Ignore Type, no data, missing", noArguments(), R"(osc_datatype="5")", false},

        // A row without a usable data type never matches.
        {"type missing, int", withInt (5), R"(osc_data_compare="7")", false},
        {"type missing, no data", noArguments(), R"(osc_data_compare="7")", false},
        {"type 0, int", withInt (5), R"(osc_datatype="0" osc_data_compare="7")", false},
        {"type 0, no data", noArguments(), R"(osc_datatype="0" osc_data_compare="7")", false},
        {"type 6, int", withInt (5), R"(osc_datatype="6" osc_data_compare="7")", false},
        {"type 6, no data", noArguments(), R"(osc_datatype="6" osc_data_compare="7")", false},
        {"type text, int", withInt (5), R"(osc_datatype="Integer" osc_data_compare="7")", false},
    };

    for (const auto& c : cases)
    {
        // The row is parsed afresh for each case, so one case cannot influence another.
        const auto row = makeRow (c.rowAttributes);
        // ASSERT ends the test here because the next line dereferences the pointer.
        ASSERT_NE (row, nullptr) << c.name;
        // Called without a table or a queue: the function judges one message against one row's
        // type, compare code and data. For "1 = 1.9" it reads the row's data as the integer 1 and
        // matches, while for "0 = abc" the text reads as 0.
        EXPECT_EQ (MatchedKeys::rowDataMatches (c.message, *row), c.expected) << c.name;
    }
}

//==============================================================================
TEST (TranslateMessageTest, IdenticalRowsEachQueueAKeyPress)
{
    // Rows are not merged when they are equal: three copies of a row mean three presses for one
    // message.
    const auto row = addressRow ("/go", 97, 1);
    EXPECT_EQ (keysForTable (row + row + row, messageTo ("/go")), (QueuedKeys{{97, 1}, {97, 1}, {97, 1}}));
}

TEST (TranslateMessageTest, KeyPressesFollowRowOrder)
{
    const auto items = addressRow ("/go", 99, 7) + addressRow ("/other", 120) + addressRow ("/go", 97, 2) +
                       addressRow ("/*", 65570, 4);

    EXPECT_EQ (keysForTable (items, messageTo ("/go")), (QueuedKeys{{99, 7}, {97, 2}, {65570, 4}}));
}

TEST (TranslateMessageTest, KeyAndModifierAreQueuedAsStored)
{
    // The modifier number is a set of JUCE flags: 6 is Ctrl (2) plus Alt (4), with Shift (1)
    // absent, as the checks below confirm. The key code is above 65535, so it would be damaged if
    // it were cut to 16 bits.
    const auto items = addressRow ("/go", 65570, 6);
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (items));
    AppliedTable translator;
    MatchedKeys matched (translator);
    matched.translate (messageTo ("/go"));

    // ASSERT, because takeNext below needs a press in the queue.
    ASSERT_TRUE (matched.hasPending());
    const auto keyPress = matched.takeNext();
    EXPECT_EQ (keyPress.getKeyCode(), 65570);
    EXPECT_TRUE (keyPress.getModifiers().isCtrlDown());
    EXPECT_TRUE (keyPress.getModifiers().isAltDown());
    EXPECT_FALSE (keyPress.getModifiers().isShiftDown());
    // One matching row leaves exactly one press, so the queue is empty after the first is taken.
    EXPECT_FALSE (matched.hasPending());
}

// All three messages go to one loaded table. The one in the middle matches nothing and must
// neither repeat the earlier press nor stop the same row from matching again afterwards.
TEST (TranslateMessageTest, QueueIsEmptyAfterEachMessageIsDrained)
{
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (addressRow ("/go", 97)));
    AppliedTable translator;

    EXPECT_EQ (keysFor (translator, messageTo ("/go")), (QueuedKeys{{97, 0}}));
    EXPECT_EQ (keysFor (translator, messageTo ("/stop")), QueuedKeys{});
    EXPECT_EQ (keysFor (translator, messageTo ("/go")), (QueuedKeys{{97, 0}}));
}

TEST (TranslateMessageTest, DisabledRowsAreSkipped)
{
    // The third row decides this test: it has the message's address and accepts any data, so only
    // enable="0" keeps it out. The others add addresses that cannot be used, which must do no harm
    // in rows that are not enabled. Each row has its own key code, so a wrong result shows which
    // row got through.
    const juce::String items =
        R"(      <ITEM enable="0" osc_address="no slash" osc_datatype="5" osc_data_compare="7" key_data="1"/>
      <ITEM osc_address="/with space" osc_datatype="5" osc_data_compare="7" key_data="2"/>
      <ITEM enable="0" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="3"/>
      <ITEM enable="false" osc_address="" osc_datatype="5" osc_data_compare="7" key_data="4"/>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="5"/>
)";

    // Declared outside the macro so that the result is still there for the comparison after it.
    QueuedKeys keys;
    EXPECT_NO_THROW (keys = keysForTable (items, messageTo ("/go")));
    EXPECT_EQ (keys, (QueuedKeys{{5, 0}}));
}

TEST (TranslateMessageTest, AddressPatternsFollowOscWildcards)
{
    struct AddressCase
    {
        // The wildcards stand in the table row and the message brings a plain address, the other
        // way round from usual OSC, where the sender's message carries the pattern.
        const char* pattern;
        const char* address;
        bool expected;
    };

    const AddressCase cases[] = {
        {"/mixer/fader1", "/mixer/fader1", true},
        {"/mixer/fader1", "/mixer/fader2", false},
        {"/mixer/fader1", "/mixer/fader1/mute", false},
        {"/Mixer/fader1", "/mixer/fader1", false},
        {"/mixer/*", "/mixer/fader1", true},
        {"/mixer/*", "/mixer/fader1/mute", false},
        {"/mixer/*", "/mixer", false},
        {"/mixer/*", "/Mixer/fader1", false},
        {"/mixer/fader*", "/mixer/fader12", true},
        {"/*/fader1", "/mixer/fader1", true},
        {"/oneOf/[abc]/asdf", "/oneOf/b/asdf", true},
        {"/oneOf/[abc]/asdf", "/oneOf/d/asdf", false},
        {"/oneOf/[abc]/asdf", "/oneOf/B/asdf", false},
        {"/inRange/[0-9]/asdf", "/inRange/7/asdf", true},
        {"/inRange/[0-9]/asdf", "/inRange/x/asdf", false},
        {"/allExcept/[!abc]/asdf", "/allExcept/d/asdf", true},
        {"/allExcept/[!abc]/asdf", "/allExcept/a/asdf", false},
        {"/oneString/{foo,bar}/asdf", "/oneString/bar/asdf", true},
        {"/oneString/{foo,bar}/asdf", "/oneString/foo/asdf", true},
        {"/oneString/{foo,bar}/asdf", "/oneString/baz/asdf", false},
        {"/oneChar/?/asdf", "/oneChar/x/asdf", true},
        {"/oneChar/?/asdf", "/oneChar/xy/asdf", false},
        {"/oneChar/?/asdf", "/oneChar/asdf", false},
        {"/mixer/fader1/", "/mixer/fader1", true},
        {"/mixer/fader1", "/mixer/fader1/", true},
        {"/mixer/fader1//", "/mixer/fader1///", true},
        {"/mixer/*/", "/mixer/fader1", true},
        {"/", "/mixer", false},
        {"/", "/a", false},

        // A wildcard row's pattern is tried only when the address has as many parts and its
        // last part ends as the pattern's does (its last 8 bytes at most are kept for that).
        {"/mixer/*_volume_left_channel", "/mixer/main_volume_left_channel", true},
        {"/mixer/*_volume_left_channel", "/mixer/main_volume_right_channel", false},
        {"/mixer/*_volume_left_channel", "/mixer/main_colume_left_channel", false},
        {"/mixer/*_volume_left_channel", "/mixer/main_volume_left_channex", false},
        {"/*/fader1", "/mixer/fader12", false},
        {"/*/fader12", "/mixer/fader1", false},
        {"/mixer/fader{1,2}x", "/mixer/fader2x", true},
        {"/a*", "/a", true},
        {"/*/a", "/a", false},
    };

    for (const auto& c : cases)
    {
        // The table file is written and loaded again for every pair, so each pattern is tested as
        // the only row.
        const auto keys = keysForTable (addressRow (c.pattern, 65), messageTo (c.address));
        // The number of presses is the answer: one row can give one press or none.
        EXPECT_EQ (keys.size(), c.expected ? 1u : 0u) << c.pattern << " against " << c.address;
    }
}

TEST (TranslateMessageTest, MalformedRowAddressesDoNotStopLaterRows)
{
    // Each of the first six addresses breaks a rule of its own: no leading slash, a space, a space
    // in a later part, "#", no text at all, a character beyond ASCII. The usable row comes last,
    // so its press proves that none of them ended the loading or the matching. CharPointer_UTF8 is
    // needed because JUCE expects plain ASCII from an ordinary char literal.
    const auto items = addressRow ("no slash", 1) + addressRow ("/with space", 2) +
                       addressRow ("/go/with space", 3) + addressRow ("/go#", 4) + addressRow ("", 5) +
                       addressRow (juce::String (juce::CharPointer_UTF8 ("/go/\xc3\xa9")), 6) +
                       addressRow ("/go", 7);

    QueuedKeys keys;
    // The framework reports a malformed address by throwing. Such an exception must not get out of
    // either loading or matching.
    EXPECT_NO_THROW (keys = keysForTable (items, messageTo ("/go")));
    EXPECT_EQ (keys, (QueuedKeys{{7, 0}}));
}

TEST (TranslateMessageTest, MessagesWithUnusableAddressesMatchNothing)
{
    // Rows that would take these addresses if they were ordinary text.
    const auto items = addressRow ("/mixer/*", 1) + addressRow ("/*", 2) + addressRow ("/a,b", 3) +
                       addressRow ("/", 4) + addressRow ("/{a,b}", 5) + addressRow ("/[?]", 6) +
                       addressRow ("/ok", 7);
    // One table serves all the messages below, so the last check can also show that the unusable
    // addresses left it working.
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (items));
    AppliedTable translator;

    for (const auto* address : {"/mixer/*", "/*", "/a,b", "///", "/", "/{a,b}", "/?", "/[ab]"})
    {
        QueuedKeys keys;
        // Building the message is inside the check too, so the framework has to accept these
        // addresses; it is the matching that turns them away.
        EXPECT_NO_THROW (keys = keysFor (translator, messageTo (address))) << address;
        EXPECT_EQ (keys, QueuedKeys{}) << address;
    }

    // Addresses a datagram can carry that the framework refuses to build: characters beyond
    // ASCII, control characters, DEL.
    for (const auto* address : {"/caf\xc3\xa9", "/\xc3\xa9t\xc3\xa9", "/tab\there", "/del\x7f"})
    {
        MatchedKeys matched (translator);
        matched.translate (OscMessage{juce::String::fromUTF8 (address), {OscArgument::ofInt32 (1)}});
        EXPECT_FALSE (matched.hasPending()) << address;
    }

    // The translator keeps working for the next message ("/*" and "/ok" take it).
    EXPECT_EQ (keysFor (translator, messageTo ("/ok")), (QueuedKeys{{2, 0}, {7, 0}}));
}

TEST (TranslateMessageTest, ForeignElementsInsideDataAreNeverMatched)
{
    // The key codes tell the elements apart. Key 1 would mean that the element's name is not
    // checked, key 2 that a group counts as a row, and key 3 that rows are looked for below the
    // top level of the data.
    const juce::String items =
        R"(      <ROW enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="1"/>
      <GROUP enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="2">
        <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="3"/>
      </GROUP>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="4"/>
)";

    EXPECT_EQ (keysForTable (items, messageTo ("/go")), (QueuedKeys{{4, 0}}));
}

TEST (TranslateMessageTest, RowsWithoutKeyOrModifierAreStillQueued)
{
    // A missing attribute and an empty one both read as 0. Such a row still gives a press, with
    // key code 0, so the number of presses equals the number of matching rows and whoever takes
    // them has to expect a 0.
    const juce::String items =
        R"(      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7"/>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_mod="" key_data=""/>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_mod="1"/>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="98"/>
)";

    EXPECT_EQ (keysForTable (items, messageTo ("/go")), (QueuedKeys{{0, 0}, {0, 0}, {0, 1}, {98, 0}}));
}

TEST (TranslateMessageTest, DataTestAppliesThroughTheTableFile)
{
    // Four rows share an address and differ only in their data test, and each message below
    // satisfies exactly one of them. This runs the data rules on rows that came from the file, not
    // on elements parsed one at a time.
    const juce::String items =
        R"(      <ITEM enable="1" osc_address="/fader" osc_datatype="2" osc_data_compare="3" osc_data="0.5" key_data="1"/>
      <ITEM enable="1" osc_address="/fader" osc_datatype="2" osc_data_compare="1" osc_data="0.1" key_data="2"/>
      <ITEM enable="1" osc_address="/fader" osc_datatype="1" osc_data_compare="7" key_data="3"/>
      <ITEM enable="1" osc_address="/fader" osc_datatype="4" key_data="4"/>
)";

    // 0.1 is not above 0.5, so row 1 is out. Row 2 matches because its text "0.1" is taken at
    // 32-bit precision. Row 3 wants an integer and row 4 wants no argument.
    EXPECT_EQ (keysForTable (items, juce::OSCMessage (juce::OSCAddressPattern ("/fader"), 0.1f)),
               (QueuedKeys{{2, 0}}));
    // 0.75 is above 0.5 and not equal to 0.1, so only row 1 is left.
    EXPECT_EQ (keysForTable (items, juce::OSCMessage (juce::OSCAddressPattern ("/fader"), 0.75f)),
               (QueuedKeys{{1, 0}}));
    // An integer is not converted for the two Float rows, though 9 is above 0.5.
    EXPECT_EQ (keysForTable (items, juce::OSCMessage (juce::OSCAddressPattern ("/fader"), (juce::int32) 9)),
               (QueuedKeys{{3, 0}}));
    // With no argument the typed rows are all out, and row 4 matches without having a compare
    // code.
    EXPECT_EQ (keysForTable (items, juce::OSCMessage (juce::OSCAddressPattern ("/fader"))),
               (QueuedKeys{{4, 0}}));
}

TEST (TranslateMessageTest, InvalidTableFileMatchesNothing)
{
    // Well-formed XML with a matching row, but no HEADER: the table is not usable.
    TestConfig::writeText (TestConfig::getTableFile(),
                           R"(<?xml version="1.0" encoding="UTF-8"?>
<OSC_KEY_TRANSLATION>
  <OSC_TO_KEY>
    <DATA>
      <ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="97"/>
    </DATA>
  </OSC_TO_KEY>
</OSC_KEY_TRANSLATION>
)");

    // Created and given its answer before the alert can appear, so that the alert is answered
    // without a user.
    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    AppliedTable translator;
    // The load error from the constructor is what leads to the alert here. Answering it does not
    // make the table usable, as the error code checked below is still not 0.
    TableLoading::offerReset (translator);

    // ASSERT, because the next line reads the first alert. The count also rules out a second alert
    // for the same file.
    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_EQ (answerer.getSeenAlerts()[0].title, "Error");
    EXPECT_NE (translator.getLoadError(), 0);
    // The file does hold an enabled row for "/go", so an empty result shows that no rows are taken
    // from a table that failed its check.
    EXPECT_EQ (keysFor (translator, messageTo ("/go")), QueuedKeys{});
}

TEST (TranslateMessageTest, UnparsableTableFileMatchesNothing)
{
    // The elements are never closed, so this fails in the XML parser, a step earlier than the
    // missing HEADER in the test above. Both failures must end the same way: one alert, an error
    // code, and no matches.
    TestConfig::writeText (TestConfig::getTableFile(), "<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/><DATA>");

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    AppliedTable translator;
    TableLoading::offerReset (translator);

    EXPECT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_NE (translator.getLoadError(), 0);
    // With no rows loaded, even the bare "/" must find nothing, and neither message may fail for
    // want of a table.
    EXPECT_EQ (keysFor (translator, messageTo ("/")), QueuedKeys{});
    EXPECT_EQ (keysFor (translator, messageTo ("/go")), QueuedKeys{});
}
