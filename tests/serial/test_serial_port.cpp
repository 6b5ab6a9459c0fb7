// CSerialPort on a real pseudo-terminal: open rules, line settings, the request
// hand-over, the wait and its time limit, and the monitor thread's order of service.

#include "PtyLine.h"

#include "platform/TickCount.h"
#include "serial/CSerialPort.h"
#include "serial/LineSettings.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <future>
#include <sys/eventfd.h>
#include <time.h>

// A driver that cannot do two stop bits: it keeps one and still reports success, as
// tcsetattr does whenever any part of a request was carried out.
static std::atomic<bool> g_bDropTwoStopBits{false};

// Calls to tcgetattr that bind to this definition land here instead of in the C library. The real
// function fills tio, then CSTOPB is cleared while the flag is set, so code that reads the line
// back sees one stop bit although tcsetattr reported success. With the flag off the result passes
// through unchanged.
extern "C" int tcgetattr(int fd, termios* tio) noexcept
{
    using Real = int (*)(int, termios*);
    // RTLD_NEXT looks past this definition to the next one in load order; a plain call by name
    // would recurse into itself. The static is initialised once, also when the test and a monitor
    // thread arrive together.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcgetattr"));
    const int result = real(fd, tio);
    // A failed call may leave tio unfilled, so only a successful read is altered.
    if (result == 0 && g_bDropTwoStopBits.load())
        tio->c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    return result;
}

// The codes are part of the port's interface (the link and its callers read them):
// their numbers stay.
static_assert(kSerialPortUnavailable == -1 && kSerialResponseIncomplete == -2 && kSerialRequestTooLong == -4 &&
              kSerialNoResponse == -5);

namespace {

// Opens up the port's state for the assertions.
class CTestPort : public CSerialPort
{
public:
    using CSerialPort::m_bResponseComplete;
    using CSerialPort::m_hPort;
    using CSerialPort::m_hStopEvent;
    using CSerialPort::m_nCharGap;
    using CSerialPort::m_nError;
    using CSerialPort::m_nRecvCount;
    using CSerialPort::m_nResponseTimeout;
    using CSerialPort::m_pfnReceive;
    using CSerialPort::m_pRecvBuf;
    using CSerialPort::m_bMonitorRunning;

    // Does one request and its wait. The wait runs even after WritePort has refused, so callers
    // judge both cases by the same result and m_nError. With the default count, far above any
    // buffer used here, the wait has to end for another reason than the number of bytes.
    BOOL Exchange(const Bytes& request, unsigned expected = 0xFFFFFFFF)
    {
        m_nRecvCount = 0;
        if (!WritePort(request.data(), static_cast<unsigned>(request.size())))
            return WaitForResponse(expected);
        return WaitForResponse(expected);
    }
    // Copies the bytes counted so far. The monitor thread fills this buffer, so call it after the
    // wait has returned, when no more bytes are expected.
    Bytes Received() const { return Bytes(m_pRecvBuf.get(), m_pRecvBuf.get() + m_nRecvCount.load()); }
};

// Tests open port 1 and play the device through m_line. A port declared in a test body is
// destroyed before TearDown, so its closing still finds m_desktop installed; the global desktop
// pointer is then reset before m_desktop itself goes away.
class SerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override { SetDesktop(&m_desktop); }
    void TearDown() override { SetDesktop(nullptr); }
    CHeadlessDesktop m_desktop;
    CPtyLine m_line;
};

// Six bytes plus a two-byte CRC make eight, the length that the write test uses as its exact
// buffer limit.
const Bytes kRequest = WithCrc({0x01, 0x03, 0x00, 0x18, 0x00, 0x01});

TEST_F(SerialPortTest, OpenRefusesMissingDeviceAndLeavesNothingBehind)
{
    SetPortDevice(3, "/dev/brisel-no-such-port");
    CTestPort port;
    EXPECT_FALSE(port.OpenPort(3, nullptr, 512, 512));
    EXPECT_EQ(port.m_nError, kSerialPortUnavailable);
    EXPECT_EQ(port.m_hPort, -1);
    EXPECT_EQ(port.m_hStopEvent, -1);
    EXPECT_EQ(port.m_pRecvBuf, nullptr);
    EXPECT_EQ(port.m_bMonitorRunning.load(), 0);
    // Closing must be harmless on a port that never opened, and when repeated. The empty box list
    // below shows that neither the failed open nor the closes bother the user.
    port.ClosePort();
    port.ClosePort();
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
    SetPortDevice(3, "");
}

// A device that takes every frame and answers nothing, or an ordinary file, is no port:
// neither the port test nor the port opens it.
TEST_F(SerialPortTest, OnlyATerminalDeviceIsAPort)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/brisel-notty-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/notes.txt";
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("keep", f); std::fclose(f); }
    for (const std::string& path : {std::string("/dev/null"), std::string("/dev/zero"), file}) {
        SCOPED_TRACE(path);
        int error = 0;
        EXPECT_FALSE(ProbeSerialDevice(path, &error));
        // ENOTTY tells "not a terminal" apart from a device that is missing or busy; all three
        // paths can be opened as files, so a plain open would not reject them.
        EXPECT_EQ(error, ENOTTY);
        SetPortDevice(3, path);
        CTestPort port;
        EXPECT_FALSE(port.OpenPort(3, nullptr, 512, 512));
        EXPECT_EQ(port.m_nError, kSerialPortUnavailable);
        EXPECT_EQ(port.m_hPort, -1);
    }
    SetPortDevice(3, "");
    std::remove(file.c_str());
    ::rmdir(dir);
    EXPECT_TRUE(ProbeSerialDevice(m_line.Path())) << "a terminal still is one";
}

// The line as another program left it (here a cooked terminal at 19200 baud with two
// stop bits, XON/XOFF and CTS flow control) is raw and without flow control while
// open, and is what it finds again after the port was closed.
TEST_F(SerialPortTest, CloseRestoresTheLineAsFoundAtOpen)
{
    // Line settings belong to the device and not to a descriptor, so this second descriptor sees
    // whatever the port sets. O_NOCTTY keeps the pty from becoming the test's controlling
    // terminal.
    const int other = ::open(m_line.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(other, &before), 0);
    before.c_iflag |= ICRNL | IXON | IXOFF;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 7;
    cfsetispeed(&before, B19200);
    cfsetospeed(&before, B19200);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &before), 0);
    // tcsetattr may carry out only part of a request, so the comparison uses what the driver
    // really kept, not what was asked for.
    ASSERT_EQ(tcgetattr(other, &before), 0);

    // Compares every flag word, both speeds and the control characters with the state found before
    // the open. An ASSERT in here leaves only the lambda; the test itself goes on.
    const auto expectAsBefore = [&](const char* how) {
        termios after{};
        ASSERT_EQ(tcgetattr(other, &after), 0);
        SCOPED_TRACE(how);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), B19200);
        EXPECT_EQ(cfgetispeed(&after), B19200);
        EXPECT_EQ(Bytes(after.c_cc, after.c_cc + NCCS), Bytes(before.c_cc, before.c_cc + NCCS));
    };
    {
        CTestPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
        ASSERT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 100));
        termios during{};
        ASSERT_EQ(tcgetattr(other, &during), 0);
        EXPECT_EQ(cfgetospeed(&during), B38400);
        EXPECT_FALSE(during.c_lflag & ICANON) << "raw while open";
        EXPECT_FALSE(during.c_iflag & (IXON | IXOFF)) << "no software flow control";
        EXPECT_FALSE(during.c_cflag & CRTSCTS) << "no hardware flow control";
        port.ClosePort();
        expectAsBefore("ClosePort");
        // The same object is opened again and set to another speed, and this time the end of the
        // scope closes it. The destructor has to restore the line just as ClosePort does.
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
        ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 0, 100));
    }
    expectAsBefore("destructor");
    ::close(other);
}

TEST_F(SerialPortTest, SecondOpenerIsRefusedAndTheFirstKeepsWorking)
{
    CTestPort first, second, third;
    ASSERT_TRUE(first.OpenPort(1, nullptr, 512, 512));
    EXPECT_FALSE(second.OpenPort(1, nullptr, 512, 512)) << "another program";
    EXPECT_EQ(second.m_nError, kSerialPortUnavailable);
    EXPECT_FALSE(ProbeSerialPort(1)) << "a held port tests as not usable";
    // A repeated open on the same object must fail without touching the connection it already has.
    // The write below proves it: the request still reaches the other end although m_nError was
    // just set.
    EXPECT_FALSE(first.OpenPort(1, nullptr, 512, 512)) << "the same object again";
    EXPECT_EQ(first.m_nError, kSerialPortUnavailable);

    ASSERT_TRUE(first.WritePort(kRequest.data(), static_cast<unsigned>(kRequest.size())));
    EXPECT_EQ(m_line.Read(), kRequest);

    first.ClosePort();
    EXPECT_TRUE(ProbeSerialPort(1));
    EXPECT_TRUE(third.OpenPort(1, nullptr, 512, 512)) << "closing releases the port";
}

TEST_F(SerialPortTest, ConfigureSetsTheLineOrFailsWhatLinuxCannotSet)
{
    CTestPort port;
    EXPECT_FALSE(port.ConfigurePort(9600, 8, 0, 2, 123));
    EXPECT_EQ(port.m_nError, kSerialPortUnavailable);
    EXPECT_EQ(port.m_nResponseTimeout, 123u) << "taken over even on a closed port";

    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
    termios tio{};
    ASSERT_EQ(tcgetattr(port.m_hPort, &tio), 0);
    // A pseudo-terminal keeps the speed and the stop bits; it forces 8 bits without parity.
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_iflag & INPCK);
    // The gap is in milliseconds and follows the baud rate, not the frame: 27 at 9600, 14 at 19200
    // and 7 at 38400. It is the lower bound of the response time limit.
    EXPECT_EQ(port.m_nCharGap, 27u);
    EXPECT_EQ(port.m_nResponseTimeout, 100u);
    ASSERT_TRUE(port.ConfigurePort(38400, 8, 2, 2, 100));
    ASSERT_EQ(tcgetattr(port.m_hPort, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);

    // Each refusal names the setting, as the user is told which one.
    using L = LineSetting;
    // The numbers after the baud rate are data bits, stop-bit code and parity code; stop code 0 is
    // one bit, 1 is 1.5 and 2 is two. The gap is updated even when the setting is refused: 12345
    // baud still gives 21 and 250000 gives 2.
    const struct { unsigned baud; BYTE bits, stop, parity; L refused; unsigned gap; const char* text; } cases[] = {
        {19200, 8, 0, 0, L::None, 14, ""},
        {38400, 8, 2, 1, L::None, 7, ""},
        {9600, 7, 0, 3, L::None, 27, ""},
        {9600, 5, 0, 4, L::None, 27, ""},
        {9600, 8, 1, 0, L::StopBits, 27, "the port cannot take 1.5 stop bits"},
        {9600, 4, 0, 0, L::DataBits, 27, "the port cannot take 4 data bits"},
        {9600, 5, 1, 0, L::StopBits, 27, "the port cannot take 1.5 stop bits"},
        {9600, 5, 2, 0, L::StopBits, 27, "the port cannot take 2 stop bits with 5 data bits"},
        {12345, 8, 0, 0, L::BaudRate, 21, "the port cannot take 12345 baud"},
        {250000, 8, 0, 0, L::BaudRate, 2, "the port cannot take 250000 baud"},
        {9600, 8, 0, 5, L::Parity, 27, "the port cannot take parity code 5 parity"},
        {9600, 8, 3, 0, L::StopBits, 27, "the port cannot take stop-bit code 3 stop bits"},
    };
    for (const auto& c : cases) {
        // BYTE is a character type and would print as a control character, hence the casts.
        SCOPED_TRACE(testing::Message() << c.baud << " " << int(c.bits) << " " << int(c.stop) << " " << int(c.parity));
        EXPECT_EQ(port.ConfigurePort(c.baud, c.bits, c.stop, c.parity, 100) != FALSE, c.refused == L::None);
        EXPECT_EQ(port.GetRefusedSetting(), c.refused);
        EXPECT_EQ(DescribeRefusedSetting(port.GetRefusedSetting(), c.baud, c.bits, c.stop, c.parity), c.text);
        EXPECT_EQ(port.m_nCharGap, c.gap);
    }
    EXPECT_FALSE(port.ConfigurePort(0, 8, 0, 0, 100));
    EXPECT_EQ(port.GetRefusedSetting(), L::BaudRate);
    // The 27 is what the last table row left at 9600 baud.
    EXPECT_EQ(port.m_nCharGap, 27u) << "a zero baud rate leaves the gap";

    g_bDropTwoStopBits = true;
    // tcsetattr succeeds here, so only reading the line back can reveal the lost stop bit. The
    // next call passes with the flag still on, because one stop bit is what the driver keeps, and
    // it also clears the refusal remembered from this call.
    EXPECT_FALSE(port.ConfigurePort(9600, 8, 2, 0, 100)) << "a setting the driver did not take";
    EXPECT_EQ(port.GetRefusedSetting(), L::StopBits);
    EXPECT_TRUE(port.ConfigurePort(9600, 8, 0, 0, 100));
    EXPECT_EQ(port.GetRefusedSetting(), L::None);
    // The flag affects tcgetattr in the whole process, so it must be off before the line is read
    // again below and before other tests run.
    g_bDropTwoStopBits = false;

    // The port test tries a line on the device and leaves it as it was.
    port.ClosePort();
    termios found{};
    const int other = ::open(m_line.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(tcgetattr(other, &found), 0);
    // The port had to be closed first, since a held port tests as not usable. The descriptor kept
    // in other does not count as a holder.
    EXPECT_EQ(ProbeSerialLine(1, 38400, 8, 2, 2), L::None);
    EXPECT_EQ(ProbeSerialLine(1, 38400, 8, 1, 2), L::StopBits);
    EXPECT_EQ(ProbeSerialLine(1, 38400, 4, 0, 2), L::DataBits);
    termios after{};
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    ::close(other);
    SetPortDevice(3, "/dev/brisel-no-such-port");
    // The device cannot be opened, so no single setting is to blame and State is reported.
    EXPECT_EQ(ProbeSerialLine(3, 9600, 8, 0, 0), L::State);
    SetPortDevice(3, "");
}

TEST_F(SerialPortTest, WriteRefusesClosedPortAndOversizedRequestsWithTheirBoxes)
{
    CTestPort port;
    EXPECT_FALSE(port.WritePort(kRequest.data(), 8));
    EXPECT_EQ(port.m_nError, kSerialPortUnavailable);

    // The third argument limits a request and the fourth the received bytes. The limit is
    // inclusive: eight bytes go out, nine are refused.
    ASSERT_TRUE(port.OpenPort(1, nullptr, 8, 512));
    EXPECT_TRUE(port.WritePort(kRequest.data(), 8)) << "exactly the buffer's size";
    EXPECT_EQ(m_line.Read(), kRequest);
    const Bytes nine(9, 0x55);
    EXPECT_FALSE(port.WritePort(nine.data(), 9));
    EXPECT_EQ(port.m_nError, kSerialRequestTooLong);
    // The wait must keep the error of the refused write, not replace it with the one for a missing
    // answer, or the caller would blame the device.
    EXPECT_FALSE(port.WaitForResponse(0xFFFFFFFF)) << "a refused request ends the wait at once";
    EXPECT_EQ(port.m_nError, kSerialRequestTooLong);
    // Two boxes for two refused writes: the wait after the second one adds none.
    EXPECT_EQ(m_desktop.Log(), (std::vector<std::string>{
                                   "box|Brisel|0|INVALID PORT --> CSerialPort::WritePort",
                                   "box|Brisel|0|data buffer is bigger than buffer size --> CSerialPort::WritePort",
                               }));
}

TEST_F(SerialPortTest, WaitEndsByTimeWithMinusFiveOrMinusTwo)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 60));

    // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps between the
    // two readings.
    std::uint32_t start = GetTickCount();
    EXPECT_FALSE(port.Exchange(kRequest));
    EXPECT_EQ(port.m_nError, kSerialNoResponse);
    EXPECT_GT(GetTickCount() - start, 60u);

    // Long enough for the answering thread on a loaded machine.
    port.m_nResponseTimeout = 250;
    m_line.Answer([](const Bytes&) { return Bytes{0x01, 0x03, 0x02}; });
    EXPECT_FALSE(port.Exchange(kRequest));
    // Some bytes without a complete response give -2, while silence gives -5; the three bytes stay
    // readable after the failure.
    EXPECT_EQ(port.m_nError, kSerialResponseIncomplete);
    EXPECT_EQ(port.Received(), (Bytes{0x01, 0x03, 0x02}));
    // The answering side has to be off before the last exchange, which expects silence.
    m_line.Stop();

    // The character gap is the floor of the limit: 27 ms at 9600 baud, not 5.
    port.m_nResponseTimeout = 5;
    m_line.Read(5, 5);
    start = GetTickCount();
    EXPECT_FALSE(port.Exchange(kRequest));
    EXPECT_GT(GetTickCount() - start, 27u);
    EXPECT_EQ(port.m_nError, kSerialNoResponse);
}

TEST_F(SerialPortTest, WaitReturnsOnExpectedCountAndSeesButKeepsAPendingClose)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 5000));
    EXPECT_TRUE(port.WaitForResponse(0)) << "nothing received, nothing expected";
    std::uint32_t start = GetTickCount();
    EXPECT_TRUE(port.Exchange(kRequest, 0)) << "nor right after a request";
    EXPECT_EQ(port.m_nError, 0);
    EXPECT_LT(GetTickCount() - start, 2500u) << "at once, not at the 5 s limit";
    m_line.Read();

    m_line.Answer([](const Bytes&) { return Bytes{1, 2, 3, 4}; });
    // The wait ends because four bytes have arrived, long before the 5 s limit.
    EXPECT_TRUE(port.Exchange(kRequest, 4));
    m_line.Stop();

    // A task posted meanwhile runs inside the wait; a close request ends it and stays queued.
    bool ran = false;
    // The task is queued before the exchange and runs only because the wait serves the desktop's
    // queue. Its close request then ends the wait with FALSE but m_nError 0, which tells a close
    // from a timeout.
    m_desktop.PostTask([&] {
        ran = true;
        m_desktop.PostClose();
    });
    start = GetTickCount();
    EXPECT_FALSE(port.Exchange(kRequest));
    EXPECT_LT(GetTickCount() - start, 2500u) << "the close ends the wait, not the 5 s limit";
    EXPECT_TRUE(ran);
    EXPECT_EQ(port.m_nError, 0);
    // The request is still there to be taken, so the program's own loop can act on it after the
    // wait.
    EXPECT_TRUE(m_desktop.TakeClose());
}

TEST_F(SerialPortTest, StaleBytesAreNotPartOfTheNextAnswer)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 250));
    m_line.Write({0xEE, 0xEE, 0xEE});
    // Gives the stale bytes time to reach the port before the request goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_line.Answer([](const Bytes&) { return Bytes{0x01, 0x03}; });
    EXPECT_FALSE(port.Exchange(kRequest));
    EXPECT_EQ(port.Received(), (Bytes{0x01, 0x03}));
    EXPECT_EQ(port.m_nError, kSerialResponseIncomplete);
}

TEST_F(SerialPortTest, ReceiveBufferNeverOverflows)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 16));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 250));
    m_line.Answer([](const Bytes&) { return Bytes(300, 0x42); });
    EXPECT_FALSE(port.Exchange(kRequest));
    // 300 bytes arrive for a 16-byte buffer; the count stops at 16 and the rest is dropped.
    EXPECT_EQ(port.m_nRecvCount.load(), 16u);
    EXPECT_EQ(port.Received(), Bytes(16, 0x42));
}

// A desktop whose first wake-up after a byte holds the monitor thread until the test
// has made stop and received data pending together.
class CGateDesktop : public CHeadlessDesktop
{
public:
    void Wake() override
    {
        // The exchange lets only the first call block. A second pass would also throw, since a
        // promise can be set, and its future taken, only once.
        if (m_bArmed.exchange(false)) {
            m_reached.set_value();
            m_release.get_future().wait();
        }
        CHeadlessDesktop::Wake();
    }
    std::atomic<bool> m_bArmed{true};
    std::promise<void> m_reached;
    std::promise<void> m_release;
};

// Raised on the monitor thread and read by the test, hence atomic.
std::atomic<int> g_bytesSeen{0};
// Every byte completes a response, so the monitor thread wakes the waiting side.
void CountByte(CSerialPort* port, BYTE byte)
{
    CSerialPort::AppendReceivedByte(port, byte);
    // The cast holds only because this callback is installed on a CTestPort; it also gives access
    // to the protected flag.
    static_cast<CTestPort*>(port)->m_bResponseComplete = 1;
    ++g_bytesSeen;
}

TEST_F(SerialPortTest, StopIsServedBeforePendingData)
{
    CGateDesktop gate;
    SetDesktop(&gate);
    g_bytesSeen = 0;
    CTestPort port;
    // Set before OpenPort, which starts the monitor thread that calls it.
    port.m_pfnReceive = &CountByte;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    auto reached = gate.m_reached.get_future();
    // The monitor thread purges the line when it starts; the byte must come after.
    while (!port.m_bMonitorRunning.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_line.Write({0x01});
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Both pending at once: more data on the line and the stop event.
    m_line.Write({0x02, 0x03});
    // An eventfd takes an eight-byte integer and adds it to its counter, so a complete write
    // returns 8.
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(port.m_hStopEvent, &one, sizeof one), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Until the gate opens, the monitor thread sits in Wake and cannot notice the stop event, so
    // this has to come before ClosePort.
    gate.m_release.set_value();
    port.ClosePort();
    // Only the first byte was counted. Had the thread served the data first, bytes two and three
    // would have raised this to 3.
    EXPECT_EQ(g_bytesSeen.load(), 1);
    // The gate is a local object, so the global pointer must leave it before the test returns.
    SetDesktop(&m_desktop);
}

// Counts the processor time of all threads together, so a monitor thread that spins shows up while
// one that sleeps adds almost nothing.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST_F(SerialPortTest, UnpluggedAdapterEndsAsTimeoutWithOneBoxAndNoSpinning)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
    m_line.Hangup();

    const double cpu = ProcessCpuSeconds();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(port.Exchange(kRequest));
        EXPECT_EQ(port.m_nError, kSerialNoResponse);
    }
    // One thread spinning through three waits of 100 ms would use about 0.3 s, twice this limit.
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.15) << "three waits of 100 ms must not burn a core";
    const std::vector<std::string> boxes = m_desktop.BoxTexts();
    // Three exchanges fail but the user sees one box, not one for each attempt.
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 looks only at the start, so this checks the prefix.
    EXPECT_EQ(boxes[0].rfind("WARNING:  ", 0), 0u);
    EXPECT_NE(boxes[0].find(" Failed with the following error: \n"), std::string::npos);
    EXPECT_NE(boxes[0].find("\nPort: 1\n"), std::string::npos);
    EXPECT_EQ(m_desktop.Events().back().caption, "Application Error");
    port.ClosePort();
}

TEST_F(SerialPortTest, DestructorClosesAnOpenPort)
{
    {
        CTestPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    }
    // The probe can succeed only if the end of the scope released the device.
    EXPECT_TRUE(ProbeSerialPort(1));
}

TEST_F(SerialPortTest, EveryRateTheCommandLineTakesCanBeSet)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 512, 512));
    for (const unsigned rate : kSettableBaudRates)
        EXPECT_TRUE(port.ConfigurePort(rate, 8, 0, 0, 100)) << rate;
    // IsSettableBaudRate and ConfigurePort must agree, or the command line would accept a rate
    // that the port then refuses. Linux itself defines 3000000 and 4000000 baud, yet both
    // functions turn them down.
    for (const unsigned rate : {0u, 250000u, 3000000u, 4000000u}) {
        EXPECT_FALSE(IsSettableBaudRate(rate)) << rate;
        EXPECT_FALSE(port.ConfigurePort(rate, 8, 0, 0, 100)) << rate;
    }
}

}  // namespace
