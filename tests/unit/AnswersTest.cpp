// What the dispatcher answers, and to whom: a pong with the ping's arguments byte for byte (in
// bundles too), the note of each row that sent keys when asked for, the reply port, nothing to
// a refused sender, and answers that cannot go out at once dropped and counted.

#include "engine/Dispatcher.h"
#include "engine/OscAnswers.h"
#include "support/OscWire.h"
#include "support/RecordingPlatform.h"
#include "support/TableFixture.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

namespace
{
using Bytes = OscWire::Bytes;

/** Keeps every answer with where it was sent; refuses all of them while full. */
struct AnswerRecorder final : public Replies
{
    struct Answer
    {
        Bytes bytes;
        SenderAddress to;
    };

    bool send (const void* data, size_t size, const SenderAddress& to) override
    {
        if (full)
            return false;

        const auto* bytes = static_cast<const std::uint8_t*> (data);
        answers.push_back ({Bytes (bytes, bytes + size), to});
        return true;
    }

    std::vector<Answer> answers;
    bool full = false;
};

const SenderAddress sender{0x7f000005, 9000};

struct AnswerRoad
{
    explicit AnswerRoad (const std::vector<TableFixture::Row>& rows = {
                             TableFixture::Row ("/next", 'n').withDescription ("Next slide"),
                             TableFixture::Row ("/next", 'm').withDescription ("Also next"),
                             TableFixture::Row ("/quiet", 'q')})
    {
        TestConfig::writeText (TestConfig::getTableFile(), juce::String (TableFixture::tableText (rows)));
        table = std::make_unique<AppliedTable>();
        dispatcher = std::make_unique<Dispatcher> (platform, *table);
        dispatcher->setReady (true);
    }

    void receive (const Bytes& datagram, SenderAddress from = sender)
    {
        dispatcher->handleDatagram (datagram.data(), datagram.size(), from, &replies);
    }

    std::shared_ptr<RecordingPlatform::Shared> shared = std::make_shared<RecordingPlatform::Shared>();
    RecordingPlatform platform{shared};
    std::unique_ptr<AppliedTable> table;
    std::unique_ptr<Dispatcher> dispatcher;
    AnswerRecorder replies;
};

Bytes withAddress (const std::string& address, const std::string& tags, const Bytes& arguments)
{
    return OscWire::message (address, tags, arguments);
}

OscWire::Message readAnswer (const Bytes& answer)
{
    const auto messages = OscWire::readStrictly (answer.data(), answer.size());
    EXPECT_TRUE (messages.has_value() && messages->size() == 1) << "not one well-formed message";
    return messages && ! messages->empty() ? messages->front() : OscWire::Message{};
}
} // namespace

TEST (AnswersTest, APingIsAnsweredWithAPongCarryingTheSameArgumentsToTheSender)
{
    const std::string tags = ",ifshdsbTN";
    Bytes blob{1, 2, 3, 0, 255};
    Bytes blobArgument;
    OscWire::appendBlob (blobArgument, blob);
    const auto arguments = OscWire::concat ({OscWire::int32 (-7), OscWire::float32 (0.5f),
                                             OscWire::string ("héllo"), OscWire::int64 (1LL << 40),
                                             OscWire::float64 (-2.25), OscWire::string (""), blobArgument});

    const struct
    {
        const char* name;
        Bytes datagram;
        size_t pongs;
    } cases[] = {
        {"no arguments", withAddress ("/mirvane/ping", ",", {}), 1},
        {"every kind of argument", withAddress ("/mirvane/ping", tags, arguments), 1},
        {"in a bundle, beside another message",
         OscWire::bundle ({withAddress ("/quiet", ",", {}), withAddress ("/mirvane/ping", tags, arguments)}),
         1},
        {"two, in nested bundles",
         OscWire::bundle ({OscWire::nestedBundle (withAddress ("/mirvane/ping", tags, arguments), 3),
                           withAddress ("/mirvane/ping", tags, arguments)}),
         2},
        {"another address", withAddress ("/mirvane/pingx", ",", {}), 0},
        {"a pattern is not a ping", withAddress ("/mirvane/pin?", ",", {}), 0},
    };

    for (const auto& c : cases)
    {
        AnswerRoad road;
        road.receive (c.datagram);

        ASSERT_EQ (road.replies.answers.size(), c.pongs) << c.name;

        for (const auto& answer : road.replies.answers)
        {
            EXPECT_EQ (answer.to.toString(), "127.0.0.5:9000") << c.name;

            // The pong is the ping's message with the one address changed.
            const auto pings = OscWire::readStrictly (c.datagram.data(), c.datagram.size());
            ASSERT_TRUE (pings.has_value());
            const auto ping = pings->back();
            const auto pong = readAnswer (answer.bytes);
            EXPECT_EQ (pong.address, "/mirvane/pong") << c.name;
            ASSERT_EQ (pong.arguments.size(), ping.arguments.size()) << c.name;

            for (size_t i = 0; i < ping.arguments.size(); ++i)
            {
                EXPECT_EQ (pong.arguments[i].type, ping.arguments[i].type) << c.name;
                EXPECT_EQ (pong.arguments[i].intValue, ping.arguments[i].intValue) << c.name;
                EXPECT_EQ (pong.arguments[i].int64Value, ping.arguments[i].int64Value) << c.name;
                EXPECT_EQ (pong.arguments[i].floatValue, ping.arguments[i].floatValue) << c.name;
                EXPECT_EQ (pong.arguments[i].doubleValue, ping.arguments[i].doubleValue) << c.name;
                EXPECT_EQ (pong.arguments[i].text, ping.arguments[i].text) << c.name;
            }
        }

        EXPECT_EQ (road.dispatcher->getCounters().answersSent, c.pongs) << c.name;
    }
}

TEST (AnswersTest, RowsThatSentKeysAreAnsweredOnlyWhenAskedFor)
{
    AnswerRoad road;
    road.receive (withAddress ("/next", ",", {}));
    EXPECT_EQ (road.shared->sentBlocks().size(), 2u);
    EXPECT_TRUE (road.replies.answers.empty()) << "off until asked for";

    road.dispatcher->setAnswers (0, true);
    road.receive (OscWire::bundle ({withAddress ("/next", ",", {}), withAddress ("/nothing", ",", {})}));

    ASSERT_EQ (road.replies.answers.size(), 2u) << "one for each row that sent its keys";
    const auto first = readAnswer (road.replies.answers[0].bytes);
    const auto second = readAnswer (road.replies.answers[1].bytes);
    EXPECT_EQ (first.address, "/mirvane/sent");
    ASSERT_EQ (first.arguments.size(), 2u);
    EXPECT_EQ (first.arguments[0].intValue, 1);
    EXPECT_EQ (first.arguments[1].text, "Next slide");
    ASSERT_EQ (second.arguments.size(), 2u);
    EXPECT_EQ (second.arguments[0].intValue, 2);
    EXPECT_EQ (second.arguments[1].text, "Also next");

    // A key the title filter holds back is not answered.
    road.replies.answers.clear();
    road.dispatcher->setTitleFilter ("Slides");
    road.shared->setForegroundTitle ("Mail");
    road.receive (withAddress ("/next", ",", {}));
    EXPECT_TRUE (road.replies.answers.empty());
}

TEST (AnswersTest, AHeldKeyIsAnsweredWhenItGoesDownAndNeverWhenItComesUpOrIsNotDelivered)
{
    AnswerRoad road (
        {TableFixture::Row ("/quiet", 'q'),
         TableFixture::Row ("/pedal", 'p').withAction (TableFormat::Action::hold).withDescription ("Pedal"),
         TableFixture::Row ("/tap", 't').withDescription ("Tap")});
    road.dispatcher->setAnswers (0, true);

    const auto pedal = [] (int value) { return OscWire::message ("/pedal", ",i", OscWire::int32 (value)); };
    const auto answered = [&road]
    {
        std::vector<std::pair<int, juce::String>> rows;

        for (const auto& answer : road.replies.answers)
        {
            const auto note = readAnswer (answer.bytes);
            EXPECT_EQ (note.address, "/mirvane/sent");
            EXPECT_EQ (note.arguments.size(), 2u);

            if (note.arguments.size() == 2)
                rows.emplace_back (note.arguments[0].intValue,
                                   juce::String::fromUTF8 (note.arguments[1].text.c_str()));
        }

        road.replies.answers.clear();
        return rows;
    };
    using Rows = std::vector<std::pair<int, juce::String>>;

    road.receive (pedal (1));
    EXPECT_EQ (answered(), (Rows{{2, "Pedal"}})) << "the press went down";
    road.receive (pedal (1));
    EXPECT_EQ (answered(), Rows{}) << "already down: nothing sent";
    road.receive (pedal (0));
    EXPECT_EQ (answered(), Rows{}) << "a release is not answered";
    EXPECT_EQ (road.shared->sentBlocks().size(), 2u) << "down, then up";

    road.shared->setDelivery (Delivery::routeLost);
    road.receive (OscWire::message ("/tap", ",", {}));
    road.receive (pedal (1));
    EXPECT_EQ (answered(), Rows{}) << "keys that did not go out";
}

TEST (AnswersTest, TheReplyPortReplacesTheSendersPort)
{
    AnswerRoad road;
    road.dispatcher->setAnswers (7000, false);
    road.receive (withAddress ("/mirvane/ping", ",", {}));

    ASSERT_EQ (road.replies.answers.size(), 1u);
    EXPECT_EQ (road.replies.answers[0].to.toString(), "127.0.0.5:7000");

    road.dispatcher->setAnswers (0, false);
    road.receive (withAddress ("/mirvane/ping", ",", {}));
    ASSERT_EQ (road.replies.answers.size(), 2u);
    EXPECT_EQ (road.replies.answers[1].to.toString(), "127.0.0.5:9000");
}

TEST (AnswersTest, ARefusedSenderIsNeverAnswered)
{
    AnswerRoad road;
    road.dispatcher->setAnswers (0, true);
    SenderFilter onlyOne;
    ASSERT_TRUE (SenderFilter::parse ("127.0.0.9", onlyOne).wasOk());
    road.dispatcher->setAllowedSenders (onlyOne);

    road.receive (OscWire::bundle ({withAddress ("/mirvane/ping", ",", {}), withAddress ("/next", ",", {})}));

    EXPECT_TRUE (road.replies.answers.empty());
    EXPECT_TRUE (road.shared->sentBlocks().empty());
    EXPECT_EQ (road.dispatcher->getCounters().answersSent, 0u);
}

TEST (AnswersTest, AnswersThatCannotGoAtOnceAreDroppedAndCountedWhileKeysStillGo)
{
    AnswerRoad road;
    road.dispatcher->setAnswers (0, true);
    road.replies.full = true;

    road.receive (OscWire::bundle ({withAddress ("/mirvane/ping", ",", {}), withAddress ("/next", ",", {})}));

    EXPECT_EQ (road.shared->sentBlocks().size(), 2u);
    const auto counters = road.dispatcher->getCounters();
    EXPECT_EQ (counters.answersDropped, 3u) << "two notes and a pong";
    EXPECT_EQ (counters.answersSent, 0u);
}
