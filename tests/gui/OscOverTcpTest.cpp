// OSC over TCP beside the UDP port, as the panel puts it into effect: real loopback connections
// from Debian's oscsend (liblo's stream is the size prefix), from a Python script that frames
// with SLIP and from sockets of our own; the limits that keep one connection from holding up
// another; allowed senders; answers on the same connection; the settings file's values.

#include "engine/OscStream.h"
#include "engine/OscTcpInput.h"
#include "panel/ListenStatus.h"
#include "panel/PanelSettings.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/PanelFixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using OscStream::Framing;

// Fixture for OSC over TCP. A test calls start() first, which makes the panel on a fresh loopback
// port, then connects Peers to that port. What the program did shows in three places: packets a
// Peer reads back, key blocks counted by platform, and decision records gathered in records.
class OscOverTcpTest : public PanelFixture
{
protected:
    // Without an argument TCP is on; a test that wants the default state passes an empty list. The
    // port is added here, so a caller gives just the other settings. Table and settings are
    // written before makePanel(), so the panel comes up with them.
    void start (std::vector<std::pair<std::string, std::string>> extraSettings = {
                    {SettingsFormat::Name::tcp, "1"}})
    {
        // One number serves both transports: the panel opens UDP on it and, when turned on, TCP as
        // well.
        port = Network::findFreePort();
        // The one row ties /go to a key. Its description, "Go on", comes back as an argument of
        // /mirvane/sent, so a test that checks that answer depends on this text.
        TestConfig::writeText (TestConfig::getTableFile(),
                               juce::String (TableFixture::tableText (
                                   {TableFixture::Row ("/go", 'x').withDescription ("Go on")})));
        extraSettings.push_back ({SettingsFormat::Name::port, std::to_string (port)});
        TestConfig::writeSettings (extraSettings);
        makePanel();
        ASSERT_TRUE (panel->getListening().isOpen());
        // Recording starts before a test sends anything, so its first packet or closing is on
        // record too.
        session->getDispatcher().setRecording (true);
    }

    /** A connection of its own from a loopback address, which sends framed packets and reads
        what comes back. */
    struct Peer
    {
        explicit Peer (int toPort, const char* from = "127.0.0.1")
        {
            handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Zeroed, so the source port in the bind below is 0 and the kernel picks a free one.
            // The same structure is then refilled as the destination.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            ::inet_pton (AF_INET, from, &address.sin_addr);
            EXPECT_EQ (::bind (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
            address.sin_port = htons ((std::uint16_t) toPort);
            ::inet_pton (AF_INET, "127.0.0.1", &address.sin_addr);
            // The kernel completes a connection to a listening port before the program accepts it.
            // A connection the program turns away therefore still connects here, and the refusal
            // shows later as a closed stream.
            EXPECT_EQ (::connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        }

        ~Peer() { ::close (handle); }

        // MSG_NOSIGNAL makes a send on a connection the program has closed fail quietly; otherwise
        // SIGPIPE would end the test process. The result is not checked, because a refused sender
        // may well be writing to a closed connection.
        void sendRaw (const OscWire::Bytes& bytes)
        {
            ::send (handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }

        void send (const OscWire::Bytes& packet, Framing framing = Framing::sizePrefix)
        {
            sendRaw (OscStream::encode (framing, packet.data(), packet.size()));
        }

        /** Reads what comes within the time, as packets of this framing; stops early once
            count have come or the connection was closed. */
        std::vector<OscWire::Bytes> receive (Framing framing = Framing::sizePrefix, size_t count = 1,
                                             int milliseconds = 3000)
        {
            // The decoder lives for one call: a packet that is half read when the time runs out is
            // not carried over to the next. One read may complete several packets, so more than
            // count can be returned.
            OscStream::Decoder decoder (framing);
            std::vector<OscWire::Bytes> packets;
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

            while (packets.size() < count && ! closed)
            {
                const auto now = juce::Time::getMillisecondCounter();
                pollfd readable{handle, POLLIN, 0};

                // The time is checked first, so the unsigned subtraction cannot wrap into a huge
                // timeout. Running out of time leaves closed false, which is how a silent
                // connection is told from a closed one.
                if (now >= until || ::poll (&readable, 1, (int) (until - now)) != 1)
                    break;

                std::uint8_t buffer[4096];
                const auto size = ::recv (handle, buffer, sizeof (buffer), 0);

                // 0 is an orderly close; a negative result covers a reset, which TCP sends when a
                // socket is closed with data still unread. Both count as closed by the program.
                if (size <= 0)
                {
                    closed = true;
                    break;
                }

                decoder.feed (buffer, (size_t) size,
                              [&] (const std::uint8_t* data, size_t packetSize)
                              { packets.emplace_back (data, data + packetSize); });
            }

            return packets;
        }

        /** Whether the program closed the connection within the time. */
        bool isClosedByTheProgram (int milliseconds = 3000)
        {
            // 1000 packets are more than a test here is sent, so the read goes on until the
            // connection closes or the time is up. Packets that arrive meanwhile are discarded.
            receive (Framing::sizePrefix, 1000, milliseconds);
            return closed;
        }

        int handle = -1;
        // Once set it stays set, and a later receive() returns at once with nothing.
        bool closed = false;
    };

    /** Waits until the dispatcher has handled this many datagrams in all. */
    bool handled (juce::uint64 count)
    {
        return MessageLoop::runUntil ([&]
                                      { return session->getDispatcher().getCounters().received >= count; });
    }

    /** The records taken so far, kept. */
    std::vector<DecisionRecord>& takeRecords()
    {
        // Each batch is appended to records, so polling again and again loses nothing. Adding may
        // move the elements, so a reference to a single record does not outlast the next call.
        for (auto& record : session->getDispatcher().takeRecords())
            records.push_back (std::move (record));

        return records;
    }

    // Counts over the whole test, not since the last call: a test that expects a second closing
    // for the same reason has to ask for 2.
    size_t numClosed (DecisionRecord::Closed why)
    {
        auto& all = takeRecords();
        return (size_t) std::count_if (all.begin(), all.end(),
                                       [&] (const DecisionRecord& record) {
                                           return record.kind == DecisionRecord::Kind::connectionClosed &&
                                                  record.closedBecause == why;
                                       });
    }

    bool recordsClosed (DecisionRecord::Closed why, size_t count = 1)
    {
        return MessageLoop::runUntil ([&] { return numClosed (why) >= count; });
    }

    // Starts from the options in force, so a reply port set earlier survives. Framing, senders and
    // replySent, however, go back to their defaults unless passed again.
    void applyOptions (bool tcp, Framing framing = Framing::recognise, const juce::String& senders = {},
                       bool replySent = false)
    {
        auto values = panel->getListening().getOptions();
        values.tcp = tcp;
        values.tcpFraming = framing;
        values.replySent = replySent;
        values.allowedSendersText = senders;
        // The text and the parsed list are separate values and are set together. A text that does
        // not parse ends the function before anything is applied.
        ASSERT_TRUE (SenderFilter::parse (senders, values.allowedSenders).wasOk());
        panel->getListening().applyOptions (values);
    }

    static OscWire::Bytes pongFor (OscWire::Bytes ping)
    {
        // Both addresses are 13 characters long, so the new one fits exactly over the old. The
        // padding to 16 bytes, the type tags and the arguments stay where they are, and the
        // expected answer is the ping with another address.
        std::copy_n ("/mirvane/pong", 13, ping.begin());
        return ping;
    }

    bool canConnect() const
    {
        juce::StreamingSocket socket;
        return socket.connect ("127.0.0.1", port, 1000);
    }

    int port = 0;
    std::vector<DecisionRecord> records;
};

const auto go = OscWire::message ("/go");
// One argument of each of three types, so the comparison with the pong shows that integer, string
// and float come back byte for byte.
const auto ping = OscWire::message (
    "/mirvane/ping", ",isf",
    OscWire::concat ({OscWire::int32 (42), OscWire::string ("hello"), OscWire::float32 (1.5f)}));
} // namespace

TEST_F (OscOverTcpTest, OscsendTypesOverTcpAndTheMonitorSaysTcp)
{
    start();
    EXPECT_TRUE (panel->getListening().getStatusTooltip().contains ("Also OSC over TCP on port " +
                                                                    juce::String (port) + "."))
        << panel->getListening().getStatusTooltip();

    juce::ChildProcess oscsend;
    ASSERT_TRUE (oscsend.start (
        juce::StringArray{"oscsend", "osc.tcp://127.0.0.1:" + juce::String (port), "/go", "i", "1"}));
    // Waits for the key block first, since the packet arrives on its own time. The output of
    // oscsend is read just when the check fails.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }))
        << oscsend.readAllProcessOutput();
    oscsend.waitForProcessToFinish (3000);

    auto& all = takeRecords();
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].sender.transport, Transport::tcp);
    EXPECT_EQ (all[0].sender.ipv4, 0x7f000001u);
    ASSERT_EQ (all[0].messages.size(), 1u);
    EXPECT_EQ (all[0].messages[0].address, "/go");
}

TEST_F (OscOverTcpTest, SlipFromAPythonScriptTypesAndItsPingIsAnsweredInSlip)
{
    start();

    // Two packets in one frame each, with an empty frame between (END END), then the answer
    // read until its closing END, printed as hex.
    const auto script = juce::String (R"(
import socket, sys
def slip(packet):
    return b"\xc0" + packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"
go = bytes.fromhex(sys.argv[2])
ping = bytes.fromhex(sys.argv[3])
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(slip(go) + b"\xc0" + slip(ping))
answer = b""
while answer.count(b"\xc0") < 2:
    more = s.recv(4096)
    if not more:
        break
    answer += more
print(answer.hex())
)");

    // A group size of 0 gives hex digits without spaces. That is what bytes.fromhex() can take and
    // what hex() prints in Python, so the strings can be compared directly.
    auto hex = [] (const OscWire::Bytes& bytes)
    { return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0); };

    juce::ChildProcess python;
    ASSERT_TRUE (
        python.start (juce::StringArray{"python3", "-c", script, juce::String (port), hex (go), hex (ping)}));
    // Blocks until the script ends, and no message loop runs here meanwhile: the ping has to be
    // answered without one.
    const auto printed = python.readAllProcessOutput().trim();

    // No waiting is needed: /go came before the ping on the same stream, so with the answer
    // printed its key has been sent.
    EXPECT_EQ (platform->numSentBlocks(), 1u);
    const auto pong = pongFor (ping);
    EXPECT_EQ (printed, hex (OscStream::encode (Framing::slip, pong.data(), pong.size())));
}

TEST_F (OscOverTcpTest, APingIsAnsweredOnItsConnectionInItsFramingAndSentKeysWhenAskedFor)
{
    start();

    // The reply port is UDP's: TCP answers go back on the connection all the same.
    const auto replyPort = Network::findFreePort();
    juce::DatagramSocket atReplyPort (false);
    // Bound before any packet is sent, so an answer that went astray over UDP would be waiting
    // here at the end.
    ASSERT_TRUE (atReplyPort.bindToPort (replyPort, "127.0.0.1"));
    auto values = panel->getListening().getOptions();
    values.replyPort = replyPort;
    panel->getListening().applyOptions (values);

    for (const auto framing : {Framing::sizePrefix, Framing::slip})
    {
        SCOPED_TRACE ((int) framing);
        // With the framing left to be recognised, an answer in the right framing also shows that
        // the program told the two apart from the bytes sent.
        applyOptions (true, Framing::recognise, {}, false);
        Peer peer (port);
        peer.send (ping, framing);
        EXPECT_EQ (peer.receive (framing), (std::vector<OscWire::Bytes>{pongFor (ping)}));

        applyOptions (true, Framing::recognise, {}, true);
        Peer asking (port);
        asking.send (go, framing);
        const auto answers = asking.receive (framing);
        ASSERT_EQ (answers.size(), 1u);
        const auto messages = OscWire::readStrictly (answers[0].data(), answers[0].size());
        ASSERT_TRUE (messages && messages->size() == 1);
        EXPECT_EQ (messages->front().address, "/mirvane/sent");
        ASSERT_EQ (messages->front().arguments.size(), 2u);
        // The second argument is the description of the row from start().
        EXPECT_EQ (messages->front().arguments[1].text, "Go on");
    }

    EXPECT_EQ (atReplyPort.waitUntilReady (true, 100), 0) << "nothing went to the reply port";
}

TEST_F (OscOverTcpTest, AForcedFramingReadsOnlyThatFraming)
{
    start();
    applyOptions (true, Framing::slip);

    // The first byte would say size prefix; forced to SLIP, the bytes are one frame in the making.
    Peer peer (port);
    // SLIP sees no END in these bytes, so the frame stays open until the opening END of the next
    // packet. Size and packet together thus make one frame that is not valid OSC.
    peer.send (go, Framing::sizePrefix);
    peer.send (go, Framing::slip);
    // A malformed packet counts as received too, so one is enough to wait for. The valid /go
    // behind it may still be on its way, which does not alter the malformed count.
    ASSERT_TRUE (handled (1));
    EXPECT_EQ (session->getDispatcher().getCounters().malformed, 1u)
        << "the size prefix and the packet read as one SLIP frame up to the first END";
}

TEST_F (OscOverTcpTest, TheSeventeenthConnectionIsClosedAtOnceAndTheOthersStillType)
{
    start();
    // Held by pointer because the destructor of Peer closes its socket: a vector of plain Peers
    // would copy them as it grows and close connections still in use.
    std::vector<std::unique_ptr<Peer>> peers;

    for (size_t i = 0; i < OscTcpInput::maxConnections; ++i)
    {
        peers.push_back (std::make_unique<Peer> (port));
        peers.back()->send (ping);
        // Waiting for the answer proves that this connection was accepted before the next one is
        // made, so the one turned away below is sure to be the last.
        ASSERT_EQ (peers.back()->receive().size(), 1u) << "connection " << i + 1 << " is served";
    }

    Peer oneTooMany (port);
    EXPECT_TRUE (oneTooMany.isClosedByTheProgram());
    EXPECT_TRUE (recordsClosed (DecisionRecord::Closed::tooManyConnections));

    peers.front()->send (go);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }));

    // One goes, and another may come.
    peers.pop_back();
    // Gives the TCP thread time to notice the closing and free the place. Without the pause the
    // next connection could come while the limit still counts as reached, and be closed.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    Peer another (port);
    another.send (ping);
    EXPECT_EQ (another.receive().size(), 1u);
}

TEST_F (OscOverTcpTest, AStalledConnectionNeverDelaysAnother)
{
    start();
    Peer stalled (port);
    auto half = OscStream::encode (Framing::sizePrefix, go.data(), go.size());
    // Six bytes are the four of the size and the first two of the packet, "/g". The program is
    // left waiting for the rest.
    half.resize (6);
    stalled.sendRaw (half);

    Peer typing (port);

    for (size_t i = 1; i <= 3; ++i)
    {
        typing.send (go);
        // Waits for the key of one packet before sending the next, so a delay shows at the packet
        // that suffered it.
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == i; }));
    }

    EXPECT_FALSE (stalled.isClosedByTheProgram (100)) << "half a frame is not a fault";
}

TEST_F (OscOverTcpTest, AFrameOverTheLimitOrABadEscapeClosesOnlyItsConnection)
{
    start();
    // Connected before the two faulty ones and used after them, to show that their closing leaves
    // it alone.
    Peer other (port);

    Peer tooLarge (port);
    tooLarge.sendRaw ({0, 1, 0, 0}); // 65,536 bytes announced
    EXPECT_TRUE (tooLarge.isClosedByTheProgram());

    Peer badEscape (port);
    // In SLIP an ESC must be followed by one of two set codes, which stand for END and ESC. An 'x'
    // is neither, so the frame cannot be decoded.
    badEscape.sendRaw ({OscStream::slipEnd, '/', OscStream::slipEsc, 'x', OscStream::slipEnd});
    EXPECT_TRUE (badEscape.isClosedByTheProgram());
    // Both faults are recorded under the same reason, hence two.
    EXPECT_TRUE (recordsClosed (DecisionRecord::Closed::malformedFrame, 2));

    other.send (go);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }));
}

TEST_F (OscOverTcpTest, ARefusedSenderIsClosedAtOnceAndGetsNoAnswer)
{
    start();
    // replySent is on, so an accepted /go would be answered as well as a ping. Silence towards the
    // refused sender then covers both kinds of answer.
    applyOptions (true, Framing::recognise, "127.0.0.5", true);

    Peer refused (port, "127.0.0.6");
    refused.send (ping);
    refused.send (go);
    EXPECT_TRUE (refused.receive().empty());
    // An empty result alone could mean that the time ran out; closed shows that the program ended
    // the connection.
    EXPECT_TRUE (refused.closed);
    EXPECT_TRUE (recordsClosed (DecisionRecord::Closed::senderNotAllowed));

    // Allowed when it connected, then no longer: its next packet closes it.
    Peer allowed (port, "127.0.0.5");
    allowed.send (ping);
    EXPECT_EQ (allowed.receive().size(), 1u);

    // Changes just the senders. The applyOptions() of the fixture would also put replySent back to
    // false.
    auto values = panel->getListening().getOptions();
    values.allowedSendersText = "127.0.0.7";
    ASSERT_TRUE (SenderFilter::parse (values.allowedSendersText, values.allowedSenders).wasOk());
    panel->getListening().applyOptions (values);

    allowed.send (ping);
    EXPECT_TRUE (allowed.isClosedByTheProgram());
    // Two, because the sender refused at the start is counted as well.
    EXPECT_TRUE (recordsClosed (DecisionRecord::Closed::senderNotAllowed, 2));
    EXPECT_EQ (platform->numSentBlocks(), 0u);
}

TEST_F (OscOverTcpTest, OptionsTurnTcpOnAndOffAtOnceAndUdpStillTypes)
{
    start ({});
    EXPECT_FALSE (panel->getListening().getStatusTooltip().contains ("TCP"));
    EXPECT_FALSE (canConnect()) << "off by default";

    applyOptions (true);
    {
        Peer peer (port);
        peer.send (ping);
        EXPECT_EQ (peer.receive().size(), 1u);

        applyOptions (false);
        // The peer is still open on its own side, so the end of the stream can come just from the
        // program.
        EXPECT_TRUE (peer.isClosedByTheProgram()) << "turned off, TCP closes its connections";
    }

    EXPECT_FALSE (canConnect());

    applyOptions (true);
    juce::DatagramSocket udp (false);
    udp.write ("127.0.0.1", port, go.data(), (int) go.size());
    // Only pings went over TCP in this test, so the single block comes from the UDP packet, sent
    // while TCP listens on the same number.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }));
}

TEST_F (OscOverTcpTest, ATcpPortAnotherProgramHoldsIsToldAndUdpStaysOpen)
{
    // Does without start(), which would pick a port of its own: here the other listener must hold
    // the port before the panel is made.
    port = Network::findFreePort();
    juce::StreamingSocket other;
    ASSERT_TRUE (other.createListener (port, "127.0.0.1"));

    TestConfig::writeText (TestConfig::getTableFile(),
                           TestConfig::makeTable ({TableFixture::Row ("/go", 'x')}));
    TestConfig::writeSettings (
        {{SettingsFormat::Name::port, std::to_string (port)}, {SettingsFormat::Name::tcp, "1"}});
    makePanel();

    // UDP and TCP ports are separate even with the same number, so a TCP port in use does not stop
    // UDP from opening.
    EXPECT_TRUE (panel->getListening().isOpen());
    EXPECT_TRUE (panel->getListening().getStatusTooltip().contains (
        "No OSC over TCP: TCP port " + juce::String (port) + " cannot be listened on"))
        << panel->getListening().getStatusTooltip();
}

TEST_F (OscOverTcpTest, TheSettingsFileKeepsTcpAndItsFraming)
{
    namespace Name = SettingsFormat::Name;

    // Each case gives the lines of the file and what must be read from them. Unknown values fall
    // back instead of failing: "yes" leaves TCP off and framing "3" becomes recognise. The two
    // settings are independent, so a framing is kept while TCP is off.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        bool tcp;
        Framing framing;
    } cases[] = {
        {"an older file has neither", {}, false, Framing::recognise},
        {"on", {{Name::tcp, "1"}}, true, Framing::recognise},
        {"only 1 turns it on", {{Name::tcp, "yes"}}, false, Framing::recognise},
        {"the size prefix", {{Name::tcp, "1"}, {Name::tcpFraming, "1"}}, true, Framing::sizePrefix},
        {"SLIP", {{Name::tcpFraming, "2"}}, false, Framing::slip},
        {"0 recognises", {{Name::tcpFraming, "0"}}, false, Framing::recognise},
        {"not a framing", {{Name::tcpFraming, "3"}}, false, Framing::recognise},
    };

    for (const auto& c : cases)
    {
        TestConfig::writeSettings (c.values);
        Settings stored;
        stored.load();
        const auto read = PanelSettings::readFrom (stored);
        EXPECT_EQ (read.options.tcp, c.tcp) << c.name;
        EXPECT_EQ (read.options.tcpFraming, c.framing) << c.name;

        read.writeTo (stored);
        ASSERT_TRUE (stored.save());
        // A second Settings object reads the file afresh, so the values checked come from what was
        // saved and not from memory.
        Settings again;
        again.load();
        EXPECT_EQ (PanelSettings::readFrom (again).options.tcp, c.tcp) << c.name;
        EXPECT_EQ (PanelSettings::readFrom (again).options.tcpFraming, c.framing) << c.name;
    }
}

namespace
{
/** The CPU time a thread of the process uses, read through a file opened once: it can be read
    while the process cannot open another file. */
class ThreadCpu
{
public:
    // Linux lists each thread as a directory under /proc/self/task, with its name in comm,
    // followed by a line break that trim() removes. The kernel keeps 15 characters of a name at
    // most. The search happens once, here, so an object made before the thread has its name does
    // not find it later.
    explicit ThreadCpu (const juce::String& name)
    {
        for (const auto& task :
             juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == name)
                handle =
                    ::open (task.getChildFile ("stat").getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    }

    ~ThreadCpu()
    {
        if (handle >= 0)
            ::close (handle);
    }

    /** User and system time in clock ticks; -1 without the thread. */
    long ticks() const
    {
        char text[1024] = {};

        // Reading at offset 0 through the open descriptor fetches current figures without opening
        // anything. One byte of the zeroed buffer is left out, so the text stays terminated.
        if (handle < 0 || ::pread (handle, text, sizeof (text) - 1, 0) <= 0)
            return -1;

        // The fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
        const auto fields = juce::StringArray::fromTokens (
            juce::String (text).fromLastOccurrenceOf (")", false, false), " ", "");
        return fields.size() > 13 ? (long) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue())
                                  : -1;
    }

private:
    int handle = -1;
};
} // namespace

TEST_F (OscOverTcpTest, OutOfFileDescriptorsTheTcpThreadWaitsAndTheConnectionIsAcceptedLater)
{
    start();

    // The thread names itself once it runs.
    std::unique_ptr<ThreadCpu> found;
    ASSERT_TRUE (MessageLoop::runUntil (
        [&]
        {
            // A new object for each try, because the search is made in the constructor. This has
            // to succeed before the limit is lowered, since it opens files.
            found = std::make_unique<ThreadCpu> ("Mirvane OSC TCP");
            return found->ticks() >= 0;
        }))
        << "the TCP thread runs";
    const auto& tcpThread = *found;
    rlimit before{};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &before), 0);

    // Every file descriptor below the limit in use: the program cannot accept the connection.
    const int lowestFree = ::dup (0);
    ASSERT_GE (lowestFree, 0);
    ::close (lowestFree);
    Peer peer (port);
    rlimit tight = before;
    // The limit is one more than the highest number allowed. If the lowest free one was 20, it
    // becomes 21: 0 to 20 are in use, and nothing further can be opened.
    tight.rlim_cur = (rlim_t) lowestFree + 1; // the peer's socket took the lowest free one
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &tight), 0);

    const auto ticksBefore = tcpThread.ticks();
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    const auto ticksUsed = tcpThread.ticks() - ticksBefore;
    // Restored before the results are checked, because the limit holds for the whole process and
    // would hamper whatever comes after.
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &before), 0);

    // A thread that tried again at once would use the whole second (100 ticks).
    EXPECT_LT (ticksUsed, 20) << "the TCP thread waits while it cannot accept";

    peer.send (OscWire::message ("/go", ",i", OscWire::int32 (1)));
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }))
        << "the connection is accepted once descriptors are free again";
}
