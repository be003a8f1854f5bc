// Answers over real loopback sockets, as the panel puts the options into effect: a pong back to
// the sender's socket, one to the reply port read by Debian's oscdump, the note of sent keys,
// no answer to a refused sender, and the settings file's values and what older files mean.

#include "panel/PanelSettings.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/PanelFixture.h"

#include <chrono>
#include <thread>

namespace
{
// Each test writes its files and starts the panel through start, then plays the remote side with
// one or more Peer sockets. Silence can only be shown by waiting, so the checks for no answer use
// a short 200 ms instead of the 3 seconds allowed for an answer.
class AnswersOverUdpTest : public PanelFixture
{
protected:
    // The table and the settings are written before makePanel, so that the panel comes up with
    // them and already listens on the chosen port. The one row maps /go to a key, and its
    // description "Go on" is the text the note of sent keys is checked against.
    void start (std::vector<std::pair<std::string, std::string>> extraSettings = {})
    {
        port = Network::findFreePort();
        TestConfig::writeText (TestConfig::getTableFile(),
                               juce::String (TableFixture::tableText (
                                   {TableFixture::Row ("/go", 'x').withDescription ("Go on")})));
        extraSettings.push_back ({SettingsFormat::Name::port, std::to_string (port)});
        TestConfig::writeSettings (extraSettings);
        makePanel();
        ASSERT_TRUE (panel->getListening().isOpen());
    }

    /** A socket of its own on a loopback address, which sends and reads what comes back. */
    struct Peer
    {
        // Port 0 lets the system pick a free one. Different 127.x.x.x addresses let one machine
        // play several senders.
        explicit Peer (const char* address = "127.0.0.1") { EXPECT_TRUE (socket.bindToPort (0, address)); }

        void send (int toPort, const OscWire::Bytes& datagram)
        {
            socket.write ("127.0.0.1", toPort, datagram.data(), (int) datagram.size());
        }

        /** The next datagram that arrives within the time, or nothing. */
        std::optional<OscWire::Bytes> receive (int milliseconds = 3000)
        {
            // 1 means a datagram is waiting; a timeout (0) and an error (-1) both count as nothing
            // received.
            if (socket.waitUntilReady (true, milliseconds) != 1)
                return std::nullopt;

            // The buffer starts at the largest datagram size so that nothing is cut off, and
            // shrinks to the received length below, which lets tests compare it byte for byte.
            OscWire::Bytes buffer (OscWire::maxDatagramSize);
            const auto size = socket.read (buffer.data(), (int) buffer.size(), false);

            if (size < 0)
                return std::nullopt;

            buffer.resize ((size_t) size);
            return buffer;
        }

        juce::DatagramSocket socket{false};
    };

    // Turns a missing or unreadable datagram into a default message, so the caller's own check of
    // the address fails instead of the test reading through an empty optional.
    static OscWire::Message readMessage (const std::optional<OscWire::Bytes>& datagram)
    {
        if (! datagram)
            return {};

        const auto messages = OscWire::readStrictly (datagram->data(), datagram->size());
        EXPECT_TRUE (messages && messages->size() == 1);
        return messages && ! messages->empty() ? messages->front() : OscWire::Message{};
    }

    // Starts from the options in effect, so whatever is not set here stays as it was. The senders'
    // text and the list parsed from it are set together to keep them in step.
    void applyOptions (int replyPort, bool replySent, const juce::String& senders = {})
    {
        auto values = panel->getListening().getOptions();
        values.replyPort = replyPort;
        values.replySent = replySent;
        values.allowedSendersText = senders;
        ASSERT_TRUE (SenderFilter::parse (senders, values.allowedSenders).wasOk());
        panel->getListening().applyOptions (values);
    }

    int port = 0;
};

// The type tags i, s and f must stay in the order of the three arguments behind them.
const auto ping = OscWire::message (
    "/mirvane/ping", ",isf",
    OscWire::concat ({OscWire::int32 (42), OscWire::string ("hello"), OscWire::float32 (1.5f)}));
} // namespace

TEST_F (AnswersOverUdpTest, APingIsAnsweredWithAPongToTheSendersSocket)
{
    start();
    Peer peer;
    peer.send (port, ping);

    const auto pong = peer.receive();
    ASSERT_TRUE (pong.has_value()) << "no pong came back";
    auto expected = ping;
    // Both addresses are 13 characters long, so the zero bytes that pad the address to 16 stay
    // valid and only the name changes.
    std::copy_n ("/mirvane/pong", 13, expected.begin());
    EXPECT_EQ (*pong, expected) << "the ping byte for byte, under the pong's address";
}

TEST_F (AnswersOverUdpTest, AReplyPortSendsThePongThereWhereOscdumpReadsIt)
{
    start();
    const auto replyPort = Network::findFreePort();
    applyOptions (replyPort, false);

    // oscdump's lines go to a file, read while it runs.
    const auto dump = juce::File::createTempFile ("oscdump");
    juce::ChildProcess oscdump;
    // With exec no shell stays in between, so kill reaches oscdump itself. stdbuf -oL makes it
    // write line by line; output to a file would otherwise sit in its buffer and not be seen while
    // it runs.
    ASSERT_TRUE (oscdump.start (juce::StringArray{"sh", "-c",
                                                  "exec stdbuf -oL oscdump " + juce::String (replyPort) +
                                                      " > " + dump.getFullPathName().quoted ('\'')}));

    // oscdump binds its port some time after it started: ping until it prints the pong.
    Peer peer;
    juce::String printed;

    // A datagram sent to a port nobody has bound is lost, hence a new ping each round; 50 rounds
    // of 100 ms give oscdump about five seconds.
    for (int attempt = 0; attempt < 50 && ! printed.contains ("/mirvane/pong"); ++attempt)
    {
        peer.send (port, ping);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        printed = dump.loadFileAsString();
    }

    oscdump.kill();
    dump.deleteFile();
    EXPECT_TRUE (printed.contains ("/mirvane/pong isf 42 \"hello\" 1.5")) << printed;
    // This peer sent all the pings, so even one pong to the sender's port would be waiting here.
    EXPECT_FALSE (peer.receive (200).has_value()) << "nothing to the port the ping came from";
}

TEST_F (AnswersOverUdpTest, MessagesThatSentKeysAreAnsweredWhenAskedFor)
{
    start();
    Peer peer;
    const auto go = OscWire::message ("/go");

    peer.send (port, go);
    // Waiting for the key press proves the message was handled, so the silence checked next is not
    // just a slow start.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }));
    EXPECT_FALSE (peer.receive (200).has_value()) << "off by default";

    // Reply port 0 sends the note back to the port the message came from.
    applyOptions (0, true);
    peer.send (port, go);
    const auto sent = readMessage (peer.receive());
    EXPECT_EQ (sent.address, "/mirvane/sent");
    ASSERT_EQ (sent.arguments.size(), 2u);
    EXPECT_EQ (sent.arguments[0].intValue, 1);
    EXPECT_EQ (sent.arguments[1].text, "Go on");
}

TEST_F (AnswersOverUdpTest, ARefusedSenderGetsNoAnswer)
{
    start();
    // The note of sent keys is on, so the refused /go would earn an answer too if the filter let
    // it through.
    applyOptions (0, true, "127.0.0.5");

    Peer refused ("127.0.0.6"), allowed ("127.0.0.5");
    refused.send (port, ping);
    refused.send (port, OscWire::message ("/go"));
    allowed.send (port, ping);

    // Datagrams are handled in arrival order: once the allowed sender has its pong, the refused
    // sender's were handled too.
    EXPECT_EQ (readMessage (allowed.receive()).address, "/mirvane/pong");
    EXPECT_FALSE (refused.receive (200).has_value());
    // Both the ping and the /go were counted as refused.
    EXPECT_EQ (session->getDispatcher().getCounters().senderNotAllowed, 2u);
}

TEST_F (AnswersOverUdpTest, TheSettingsFileKeepsWhereAnswersGo)
{
    namespace Name = SettingsFormat::Name;

    // Values that are out of range or not a number fall back to 0, the sender's port: 70000 is
    // above 65535, the highest port.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        int replyPort;
        bool replySent;
    } cases[] = {
        {"an older file has neither", {}, 0, false},
        {"a reply port", {{Name::replyPort, "9001"}}, 9001, false},
        {"0 is the sender's port", {{Name::replyPort, "0"}}, 0, false},
        {"a port out of range", {{Name::replyPort, "70000"}}, 0, false},
        {"not a number", {{Name::replyPort, "later"}}, 0, false},
        {"the note of sent keys on", {{Name::replySent, "1"}}, 0, true},
        {"off", {{Name::replySent, "0"}}, 0, false},
        {"only 1 turns it on", {{Name::replySent, "yes"}}, 0, false},
        {"both", {{Name::replyPort, "7000"}, {Name::replySent, "1"}}, 7000, true},
    };

    for (const auto& c : cases)
    {
        TestConfig::writeSettings (c.values);
        Settings stored;
        stored.load();
        const auto read = PanelSettings::readFrom (stored);
        EXPECT_EQ (read.options.replyPort, c.replyPort) << c.name;
        EXPECT_EQ (read.options.replySent, c.replySent) << c.name;

        // Written and read again, they stay.
        read.writeTo (stored);
        ASSERT_TRUE (stored.save());
        // A second Settings object reads the file afresh, so the values checked come from disk and
        // not from the memory of the first.
        Settings again;
        again.load();
        EXPECT_EQ (PanelSettings::readFrom (again).options.replyPort, c.replyPort) << c.name;
        EXPECT_EQ (PanelSettings::readFrom (again).options.replySent, c.replySent) << c.name;
    }
}

TEST_F (AnswersOverUdpTest, StoredAnswerSettingsTakeEffectAtStart)
{
    const auto replyPort = Network::findFreePort();
    start ({{SettingsFormat::Name::replyPort, std::to_string (replyPort)},
            {SettingsFormat::Name::replySent, "1"}});

    // Bound before the message goes out, so the system holds the answer until it is read.
    juce::DatagramSocket atReplyPort (false);
    ASSERT_TRUE (atReplyPort.bindToPort (replyPort, "127.0.0.1"));

    Peer peer;
    peer.send (port, OscWire::message ("/go"));
    ASSERT_EQ (atReplyPort.waitUntilReady (true, 3000), 1);
    char buffer[512];
    const auto size = atReplyPort.read (buffer, sizeof (buffer), false);
    const auto messages =
        OscWire::readStrictly (reinterpret_cast<const std::uint8_t*> (buffer), (size_t) size);
    // Checked first because the next line reads the first message through the optional.
    ASSERT_TRUE (messages.has_value());
    EXPECT_EQ (messages->front().address, "/mirvane/sent");
}
