// Network port names and the telnet side of an RFC 2217 line, without a socket:
// what is a network port, what the client says, what it makes of the far end's
// bytes in any cuts, and what it answers.

#include "serial/ExtraTimeout.h"
#include "serial/NetworkAddress.h"
#include "serial/Rfc2217Session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace telnet;
using Bytes = std::vector<BYTE>;

// An empty return means success; otherwise the text is the reason. Schemes match in any letter
// case, and the host is stored without the brackets of an IPv6 address.
TEST(NetworkNames, AddressesParseOrSayWhyNot)
{
    struct Case
    {
        const char* name;
        bool ok;
        NetworkMode mode;
        const char* host;
        unsigned port;
    };
    // The colon before the port is why IPv6 needs brackets: in "::1:4001" it could not be told
    // from those of the address. Ports run from 1 to 65535, and nothing may follow the port, not
    // even a slash.
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", true, NetworkMode::RawTcp, "127.0.0.1", 4001},
        {"TCP://gateway-3.plant.example:23", true, NetworkMode::RawTcp, "gateway-3.plant.example", 23},
        {"rfc2217://[::1]:2217", true, NetworkMode::Rfc2217, "::1", 2217},
        {"RFC2217://[fe80::1:2]:65535", true, NetworkMode::Rfc2217, "fe80::1:2", 65535},
        {"rfc2217://localhost:1", true, NetworkMode::Rfc2217, "localhost", 1},
        {"tcp://127.0.0.1", false, {}, "", 0},           // no port
        {"tcp://127.0.0.1:", false, {}, "", 0},
        {"tcp://:4001", false, {}, "", 0},               // no host
        {"tcp://127.0.0.1:0", false, {}, "", 0},         // port out of range
        {"tcp://127.0.0.1:65536", false, {}, "", 0},
        {"tcp://127.0.0.1:40x1", false, {}, "", 0},
        {"tcp://::1:4001", false, {}, "", 0},            // IPv6 needs its brackets
        {"tcp://[::1]4001", false, {}, "", 0},
        {"tcp://[host]:4001", false, {}, "", 0},
        {"tcp://user@host:4001", false, {}, "", 0},
        {"tcp://host/x:4001", false, {}, "", 0},
        {"tcp://ho st:4001", false, {}, "", 0},
        {"tcp://host:4001/", false, {}, "", 0},
        {"telnet://host:23", false, {}, "", 0},          // no scheme of ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a field left from an earlier address cannot pass for a parsed one.
        NetworkAddress address;
        const std::string why = ParseNetworkAddress(c.name, address);
        EXPECT_EQ(why.empty(), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(address.mode, c.mode);
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_NE(why.find(c.name), std::string::npos) << "the reason names what was given: " << why;
        }
    }
}

TEST(NetworkNames, OnlyTheTwoSchemesAreNetworkPorts)
{
    EXPECT_TRUE(IsNetworkPortName("tcp://x"));
    EXPECT_TRUE(IsNetworkPortName("Rfc2217://x"));
    EXPECT_FALSE(IsNetworkPortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkPortName("tcp:/x"));
    EXPECT_FALSE(IsNetworkPortName("udp://x:1"));
    EXPECT_FALSE(IsNetworkPortName("COM1"));
    EXPECT_FALSE(IsNetworkPortName(""));
}

TEST(NetworkNames, EndpointTextPutsBracketsBackAroundIpv6)
{
    EXPECT_EQ(NetworkEndpointText({NetworkMode::RawTcp, "::1", 2000}), "[::1]:2000");
    EXPECT_EQ(NetworkEndpointText({NetworkMode::RawTcp, "10.0.0.7", 4001}), "10.0.0.7:4001");
}

// 0 is a valid value and differs from the empty optional that marks a refusal. The upper bound of
// 60000 is included, and signs, blanks, fractions and units are refused.
TEST(NetworkNames, ExtraTimeoutTakesMillisecondsInRange)
{
    EXPECT_EQ(ParseExtraTimeout("0"), 0u);
    EXPECT_EQ(ParseExtraTimeout("250"), 250u);
    EXPECT_EQ(ParseExtraTimeout("60000"), 60000u);
    for (const char* bad : {"", "-1", "60001", "99999", "1.5", "20ms", " 20", "123456"})
        EXPECT_FALSE(ParseExtraTimeout(bad).has_value()) << bad;
}

namespace {
// The far end's bytes fed to a session in pieces of the given size.
struct Fed
{
    Bytes data, reply;
};

// The session keeps its state between calls, so a command may be cut anywhere, and Receive has to
// append to data and reply for the pieces to add up. The last piece may be shorter; piece must not
// be 0, or the loop would never end.
Fed Feed(CRfc2217Session& session, const Bytes& bytes, std::size_t piece)
{
    Fed fed;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        session.Receive(bytes.data() + at, std::min(piece, bytes.size() - at), fed.data, fed.reply);
    return fed;
}

Bytes Cmd(BYTE verb, BYTE option)
{
    return {kIac, verb, option};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
}

TEST(Rfc2217Session, GreetingAsksForBinarySuppressGoAheadAndTheComPortOption)
{
    CRfc2217Session session;
    EXPECT_EQ(session.Greeting(), Cat({Cmd(kWill, kBinary), Cmd(kWill, kSuppressGoAhead), Cmd(kWill, kComPortOption),
                                       Cmd(kDo, kBinary), Cmd(kDo, kSuppressGoAhead)}));
    // The greeting only asks; the option stays pending until the far end answers it.
    EXPECT_EQ(session.Agreement(), ComPortAgreement::Pending);
}

TEST(Rfc2217Session, IacIsDoubledOnTheWayOutAndUndoubledOnTheWayInInAnyCuts)
{
    // Nine bytes with three 0xFF among them make twelve on the wire. The two adjacent 0xFF become
    // four, which must come back as two and not as one or three.
    const Bytes frame = {0x01, 0xFF, 0x42, 0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A};
    Bytes wire;
    CRfc2217Session::EncodeData(frame.data(), frame.size(), wire);
    EXPECT_EQ(wire, (Bytes{0x01, 0xFF, 0xFF, 0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A}));
    // Pieces of one byte part every doubled IAC, so the session must remember a lone IAC until the
    // next call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, wire.size()}) {
        CRfc2217Session session;
        const Fed fed = Feed(session, wire, piece);
        EXPECT_EQ(fed.data, frame) << "pieces of " << piece << " (CR NUL and CR LF pass as they are)";
        EXPECT_TRUE(fed.reply.empty());
    }
}

TEST(Rfc2217Session, AnswersAreKeptAndNotificationsAndOtherCommandsLeaveNoData)
{
    // The far end's answers to SET-BAUDRATE (an IAC in its value doubled) and
    // SET-STOPSIZE, a modem-state notification, a NOP and a go-ahead between data.
    const Bytes wire = Cat({{0x10}, {kIac, kSb, kComPortOption, 101, 0x00, 0x00, 0xFF, 0xFF, 0x00, kIac, kSe},
                            {0x11}, {kIac, kSb, kComPortOption, 107, 0x30, kIac, kSe}, {kIac, 241}, {kIac, 249},
                            {kIac, kSb, kComPortOption, 104, 2, kIac, kSe}, {0x12}});
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, wire.size()}) {
        CRfc2217Session session;
        const Fed fed = Feed(session, wire, piece);
        EXPECT_EQ(fed.data, (Bytes{0x10, 0x11, 0x12}));
        // An answer carries the number of its request plus 100: 101 answers request 1,
        // SetBaudRate, and 104 answers SetStopSize. The notification 107 must count as neither.
        EXPECT_EQ(session.AnswerCount(ComPortCommand::SetBaudRate), 1u);
        // The doubled IAC is undone inside a subnegotiation too: 00 00 FF FF 00 on the wire is the
        // four-byte value 00 00 FF 00, or 65280.
        EXPECT_EQ(session.LastAnswer(ComPortCommand::SetBaudRate), (Bytes{0x00, 0x00, 0xFF, 0x00}));
        EXPECT_EQ(session.AnswerCount(ComPortCommand::SetStopSize), 1u);
        EXPECT_EQ(session.LastAnswer(ComPortCommand::SetStopSize), Bytes{2});
        EXPECT_EQ(session.AnswerCount(ComPortCommand::SetDataSize), 0u);
    }
}

// Only a change that the session did not ask for gets a reply. Answering an agreement as well
// would let both ends acknowledge each other without end, which is why a repeated DO stays
// unanswered.
TEST(Rfc2217Session, NegotiationAnswersOnlyWhatIsNotAnAnswerToItsOwnRequests)
{
    struct Case
    {
        const char* what;
        Bytes fromFar;
        Bytes reply;
        ComPortAgreement agreement;
    };
    const Case cases[] = {
        // ser2net's opening: its DOs and WILLs meet our own requests; only echo is refused.
        {"ser2net's opening",
         Cat({Cmd(kWill, kSuppressGoAhead), Cmd(kDo, kSuppressGoAhead), Cmd(kWill, 1), Cmd(kDont, 1),
              Cmd(kDo, kBinary), Cmd(kWill, kBinary), Cmd(kDo, kComPortOption)}),
         Cmd(kDont, 1), ComPortAgreement::Agreed},
        {"the option refused", Cmd(kDont, kComPortOption), {}, ComPortAgreement::Refused},
        {"an option we do not do", Cmd(kDo, 24), Cmd(kWont, 24), ComPortAgreement::Pending},
        // Binary agreed, then switched off by the far end: acknowledged once.
        {"binary on then off", Cat({Cmd(kDo, kBinary), Cmd(kDont, kBinary)}), Cmd(kWont, kBinary),
         ComPortAgreement::Pending},
        {"the same DO twice", Cat({Cmd(kDo, kComPortOption), Cmd(kDo, kComPortOption)}), {}, ComPortAgreement::Agreed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRfc2217Session session;
        // Needed although its bytes are not used: it records the session's own requests. Without
        // it the far end's DO for binary would be a new request and call for an answer.
        session.Greeting();
        const Fed fed = Feed(session, c.fromFar, 1);
        EXPECT_EQ(fed.reply, c.reply);
        EXPECT_TRUE(fed.data.empty());
        EXPECT_EQ(session.Agreement(), c.agreement);
    }
}

TEST(Rfc2217Session, AnOverlongSubnegotiationIsCutAndTheStreamGoesOn)
{
    Bytes wire = {kIac, kSb, kComPortOption, 101};
    // Far more than any answer needs. The session has to bound what it stores, yet still look for
    // the closing IAC SE.
    wire.insert(wire.end(), 5000, 0x41);
    wire.insert(wire.end(), {kIac, kSe, 0x55});
    CRfc2217Session session;
    // The 5007 bytes take eight calls, so most calls start and end within the subnegotiation.
    const Fed fed = Feed(session, wire, 700);
    // The surplus is swallowed rather than passed on as data; 0x55, the first byte after the end
    // mark, is data again.
    EXPECT_EQ(fed.data, Bytes{0x55});
    EXPECT_LE(session.LastAnswer(ComPortCommand::SetBaudRate).size(), 64u);
}

TEST(Rfc2217Session, RequestsCarryTheirValueWithIacDoubled)
{
    // The rate goes out as four bytes, highest first: 38400 is 0x9600, hence 00 00 96 00.
    EXPECT_EQ(CRfc2217Session::ComPortRequest(ComPortCommand::SetBaudRate, CRfc2217Session::BaudRateValue(38400)),
              (Bytes{kIac, kSb, kComPortOption, 1, 0x00, 0x00, 0x96, 0x00, kIac, kSe}));
    // A rate chosen for its 0xFF byte: the four-byte value takes five bytes on the wire. Only the
    // value is doubled, since the IACs that open and close the request must stay single to be read
    // as commands.
    EXPECT_EQ(CRfc2217Session::ComPortRequest(ComPortCommand::SetBaudRate, CRfc2217Session::BaudRateValue(0xFF00)),
              (Bytes{kIac, kSb, kComPortOption, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, kIac, kSe}));
    // This value is a single byte, so its length depends on the command and is not padded to four.
    EXPECT_EQ(CRfc2217Session::ComPortRequest(ComPortCommand::PurgeData, {kPurgeFromDevice}),
              (Bytes{kIac, kSb, kComPortOption, 12, 1, kIac, kSe}));
}
