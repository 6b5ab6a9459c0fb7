// CSerialPort on a network port against far ends the test plays itself on
// loopback: a telnet server that takes the line settings, changes one, refuses the
// COM port option, never answers or closes at once; a raw TCP end that goes away in
// the middle; the extra allowance per exchange.

#include "serial/CSerialPort.h"
#include "serial/ExtraTimeout.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;
// Telnet's command bytes, and 44, the number of RFC 2217's COM port option. IAC starts every
// command, so a data byte of 255 has to travel as two.
constexpr BYTE IAC = 255, SB = 250, SE = 240, DO = 253, DONT = 254, CPO = 44;

// Bytes that arrive on fd within ms (less when the other end closes, which *closed says).
Bytes ReadFor(int fd, int ms, bool* closed = nullptr)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // Waiting in slices of 10 ms brings the loop back to its deadline even when nothing
        // arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        BYTE buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv gives 0 when the other end has closed and a negative value on an error; both end
        // the reading and count as closed. What came in before is still returned.
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// MSG_NOSIGNAL matters because the port may have closed its side already: a plain send could then
// raise SIGPIPE and end the whole test process.
void Send(int fd, const Bytes& bytes)
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A far end on 127.0.0.1 at a port the system chose: it takes one connection and
// runs the test's play on it, then closes.
class CFarEnd
{
public:
    // The socket is bound and listening before the constructor returns, so a test may connect at
    // once. sin_port stays 0, which lets the system choose, and getsockname reads the choice back
    // for Url(). The thread starts last, when the members it uses are set.
    explicit CFarEnd(std::function<void(int)> play) : m_play(std::move(play))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            // The wait for a connection ends after 10 seconds, so a test that never connects still
            // gets through the join in the destructor.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            m_play(fd);
            ::close(fd);
        });
    }
    ~CFarEnd()
    {
        // The join comes before the close because the thread still polls and accepts on m_listen.
        // It also means that the play has ended before locals declared ahead of the CFarEnd, which
        // it may hold by reference, are destroyed.
        m_thread.join();
        ::close(m_listen);
    }
    std::string Url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port); }

private:
    std::function<void(int)> m_play;
    int m_listen = -1;
    unsigned m_port = 0;
    std::thread m_thread;
};

// A COM port server after RFC 2217: agrees to the option, answers each line setting
// with the value change() makes of it, for ms.
void PlayComPortServer(int fd, int ms, std::function<Bytes(BYTE, Bytes)> change)
{
    Send(fd, {IAC, DO, CPO});
    // TCP keeps no message borders, so a command can arrive in pieces; what is not yet complete
    // waits here for the next read.
    Bytes pending;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
        const Bytes got = ReadFor(fd, 20, &closed);
        pending.insert(pending.end(), got.begin(), got.end());
        // A command needs the four bytes IAC SB CPO and its code, and at least one more, before it
        // is worth looking at.
        for (std::size_t i = 0; i + 4 < pending.size(); ++i) {
            if (pending[i] != IAC || pending[i + 1] != SB || pending[i + 2] != CPO)
                continue;
            std::size_t j = i + 4;
            // j stops on the IAC of the closing IAC SE, so the value is what lies from i + 4 up to
            // j.
            while (j + 1 < pending.size() && !(pending[j] == IAC && pending[j + 1] == SE))
                ++j;
            // The end has not arrived yet. Nothing is erased, and the search starts over with the
            // next bytes.
            if (j + 1 >= pending.size())
                break;
            const BYTE command = pending[i + 3];
            // The server's answer carries the client's command code plus 100: a baud rate request,
            // 1, is answered as 101.
            Bytes answer = {IAC, SB, CPO, static_cast<BYTE>(command + 100)};
            const Bytes value = change(command, Bytes(pending.begin() + i + 4, pending.begin() + j));
            answer.insert(answer.end(), value.begin(), value.end());
            answer.insert(answer.end(), {IAC, SE});
            Send(fd, answer);
            // Drops the command and all that stood before it, such as the client's replies about
            // options. The indexes no longer fit then, so i is set to the largest value, which the
            // loop's ++i wraps round to 0.
            pending.erase(pending.begin(), pending.begin() + j + 2);
            i = static_cast<std::size_t>(-1);
        }
    }
}

class NetworkPortTest : public ::testing::Test
{
protected:
    void SetUp() override { SetDesktop(&m_desktop); }
    void TearDown() override
    {
        // Port 1's device and allowance are set through free functions and outlive the fixture, so
        // they are put back for the next test. The desktop is taken out before m_desktop, which it
        // points to, is destroyed.
        SetPortDevice(1, "");
        SetPortExtraTimeout(1, 0);
        SetDesktop(nullptr);
    }
    CHeadlessDesktop m_desktop;
};

// Makes the error code and the receive count readable for the tests.
struct TestPort : CSerialPort
{
    using CSerialPort::m_nError;
    using CSerialPort::m_nRecvCount;
    // One request and the wait for its answer. The default for expected is a count that no answer
    // here reaches, so such a wait cannot end by success.
    BOOL Exchange(const Bytes& request, unsigned expected = 0xFFFFFFFF)
    {
        // Set to zero before the write, not after it, because the answer may start to arrive as
        // soon as the request is out.
        m_nRecvCount = 0;
        WritePort(request.data(), static_cast<unsigned>(request.size()));
        return WaitForResponse(expected);
    }
};

// Eight bytes long: the far end that answers just once counts up to that number before it sends.
const Bytes kRequest = {0x01, 0x03, 0x00, 0x18, 0x00, 0x01, 0x04, 0x0D};
}

TEST_F(NetworkPortTest, TheFarLineIsSetAndEachSettingItDidNotTakeIsNamed)
{
    struct Case
    {
        const char* what;
        BYTE changed;  // the command whose answer differs; 0 none
        LineSetting refused;
    };
    const Case cases[] = {
        {"all taken", 0, LineSetting::None},
        {"another baud rate", 1, LineSetting::BaudRate},
        {"other data bits", 2, LineSetting::DataBits},
        {"other parity", 3, LineSetting::Parity},
        {"one stop bit for two", 4, LineSetting::StopBits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One slot for each client command code of RFC 2217, 0 to 12, so the code itself is the
        // index.
        std::vector<Bytes> asked(13);
        CFarEnd far([&](int fd) {
            PlayComPortServer(fd, 1500, [&](BYTE command, Bytes value) {
                asked[command] = value;
                // Changes the last byte to 1, or to 2 where it was 1, so the answer differs
                // whatever was asked: 7 data bits come back as 1, and 38400, which ends in 0x00,
                // as 38401.
                if (command == c.changed)
                    value.back() = static_cast<BYTE>(value.back() == 1 ? 2 : 1);
                return value;
            });
        });
        SetPortDevice(1, far.Url("rfc2217"));
        TestPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
        // Parity and stop bits are both given as 2 but go out as 3 and 2, since the port's numbers
        // for parity are not those of RFC 2217.
        EXPECT_EQ(port.ConfigurePort(38400, 7, 2, 2, 100), c.refused == LineSetting::None);
        EXPECT_EQ(port.GetRefusedSetting(), c.refused);
        port.ClosePort();
        // What went out: 38400 in network order, 7 data bits, even parity (3), two stop bits (2).
        EXPECT_EQ(asked[1], (Bytes{0x00, 0x00, 0x96, 0x00}));
        EXPECT_EQ(asked[2], Bytes{7});
        EXPECT_EQ(asked[3], Bytes{3});
        EXPECT_EQ(asked[4], Bytes{2});
    }
}

TEST_F(NetworkPortTest, AFarEndThatDoesNotNegotiateFailsConfigureWithItsReason)
{
    struct Case
    {
        const char* what;
        std::function<void(int)> play;
        const char* reason;
    };
    // The silent end holds the connection for 4 seconds, to outlast the port's own wait. If it
    // closed earlier, the port would see a closed connection, which has another reason text.
    const Case cases[] = {
        {"silent (a raw TCP port)", [](int fd) { ReadFor(fd, 4000); }, "did not answer the telnet negotiation"},
        {"the option refused", [](int fd) { Send(fd, {IAC, DONT, CPO}); ReadFor(fd, 1000); },
         "refuses RFC 2217's COM port option"},
        {"its device missing",
         [](int fd) {
             // The play returns right after this text, and CFarEnd then closes the connection. The
             // expected reason quotes the text without its line end.
             const std::string text = "Device open failure: Value or file not found\r\n";
             Send(fd, Bytes(text.begin(), text.end()));
         },
         "closed the connection (it said: \"Device open failure: Value or file not found\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFarEnd far(c.play);
        SetPortDevice(1, far.Url("rfc2217"));
        TestPort port;
        // Opening succeeds in all three cases, since the connection itself is accepted; it is
        // ConfigurePort that finds out.
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
        EXPECT_FALSE(port.ConfigurePort(9600, 8, 0, 2, 100));
        EXPECT_EQ(port.GetRefusedSetting(), LineSetting::State);
        EXPECT_NE(port.GetNetworkProblem().find(c.reason), std::string::npos) << port.GetNetworkProblem();
        port.ClosePort();
    }
}

TEST_F(NetworkPortTest, ALostConnectionIsAVanishedPortWithOneBoxAndTimeouts)
{
    CFarEnd far([](int fd) {
        // Answers the first request, then goes away.
        Bytes got;
        // The request may come in pieces, so up to 100 reads of 20 ms, about 2 seconds, gather its
        // 8 bytes.
        for (int i = 0; i < 100 && got.size() < 8; ++i) {
            const Bytes more = ReadFor(fd, 20);
            got.insert(got.end(), more.begin(), more.end());
        }
        Send(fd, {0x01, 0x03, 0x02, 0x00, 0xD2, 0x38, 0x19});
        ::usleep(50000);
    });
    SetPortDevice(1, far.Url("tcp"));
    TestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    // The far end sends nothing before it has a request, so on raw TCP this must succeed without
    // an answer.
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
    EXPECT_TRUE(port.Exchange(kRequest, 7));
    ::usleep(200000);  // the far end is gone by now
    // Nothing can answer any more: each wait ends at once, as by its time-out.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(port.Exchange(kRequest));
        EXPECT_EQ(port.m_nError, kSerialNoResponse);
    }
    // Three waits that ran their full 100 ms would take at least 300 ms, so this bound shows that
    // they were cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    const std::vector<std::string> boxes = m_desktop.BoxTexts();
    // Three exchanges failed, yet the loss is reported in one box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("WARNING:  ReadFile() Failed with the following error: \n", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("\nPort: 1\n"), std::string::npos);
    port.ClosePort();
}

TEST_F(NetworkPortTest, TheExtraAllowanceComesOnTopOfEveryWait)
{
    // The pass with 0 gives the plain time-out to hold the other against.
    for (const unsigned extra : {0u, 300u}) {
        SCOPED_TRACE(extra);
        // Reads and stays silent for 2.5 seconds, longer than the longest wait allowed below, so
        // the connection is not lost during the measurement.
        CFarEnd far([](int fd) { ReadFor(fd, 2500); });
        SetPortDevice(1, far.Url("tcp"));
        SetPortExtraTimeout(1, extra);
        TestPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
        ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(port.Exchange(kRequest));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(port.m_nError, kSerialNoResponse);
        // With 300 extra the wait must last at least 400 ms and less than 650: the configured 100,
        // the allowance, and 250 for a busy machine.
        EXPECT_GE(ms, 100 + extra);
        EXPECT_LT(ms, 100 + extra + 250);
        port.ClosePort();
    }
}

TEST_F(NetworkPortTest, APortWhereNothingListensIsRefusedAndSaysSo)
{
    // A port that was free a moment ago: bound, then closed again.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    ::close(s);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    SetPortDevice(1, url);
    TestPort port;
    EXPECT_FALSE(port.OpenPort(1, nullptr, 512, 512));
    EXPECT_EQ(port.m_nError, kSerialPortUnavailable);
    EXPECT_EQ(port.GetOpenErrno(), ECONNREFUSED);
    const std::string text = DescribeSerialOpenFailure(url, port.GetOpenErrno());
    EXPECT_NE(text.find("nothing listens on 127.0.0.1:"), std::string::npos) << text;
    int error = 0;
    // The probe is given only the port number, finds the device set for port 1 and must arrive at
    // the same errno as OpenPort.
    EXPECT_FALSE(ProbeSerialPort(1, &error));
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST_F(NetworkPortTest, IacInTheDataIsDoubledOnTheWireAndUndoubledInTheAnswer)
{
    Bytes wire;
    CFarEnd far([&](int fd) {
        Send(fd, {IAC, DO, CPO});
        wire = ReadFor(fd, 500);
        // Four bytes on the wire stand for three of data: 01 FF 02.
        Send(fd, {0x01, IAC, IAC, 0x02});
        ReadFor(fd, 500);
    });
    SetPortDevice(1, far.Url("rfc2217"));
    TestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ::usleep(100000);  // the greeting goes first, alone
    const Bytes request = {0x01, 0xFF, 0x02};
    port.m_nRecvCount = 0;
    ASSERT_TRUE(port.WritePort(request.data(), 3));
    EXPECT_TRUE(port.WaitForResponse(3));
    BYTE got[3] = {};
    EXPECT_EQ(port.CopyReceived(got, 3), 3u);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{0x01, 0xFF, 0x02}));
    port.ClosePort();
    // Only the end of the wire bytes is compared, because the port's side of the telnet
    // negotiation may stand before the request. The size check keeps wire.end() - 4 inside the
    // buffer.
    const Bytes tail = {0x01, IAC, IAC, 0x02};
    ASSERT_GE(wire.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), wire.end() - 4)) << "the request ends the wire bytes";
}
