// A USB serial adapter's low latency: a tty of a umockdev test bed (a pty beneath
// it) whose TIOCGSERIAL / TIOCSSERIAL the test answers as the FTDI driver does (the
// flag turns its latency timer down to 1 ms, which sysfs then shows), every other
// ioctl going on to the pty. The port turns the flag on at open and puts back what
// it found at close; a driver that refuses is no error.
// Runs under umockdev-wrapper; outside it the suite skips (77).

#include "app/CPortTestCommand.h"
#include "serial/CSerialPort.h"
#include "serial/Latency.h"
#include "serial/PortDevices.h"
#include "support/CHeadlessDesktop.h"

#include "common/CliProcessTest.h"
#include "common/UmockdevBed.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

UMockdevTestbed* g_testbed = nullptr;
constexpr const char* kNode = "/dev/ttyUSB0";
constexpr const char* kAdapter = "/sys/devices/usb1/1-2/1-2:1.0/ttyUSB0";

// The driver's side: its serial_struct and every request it was given.
class CFtdiDriver
{
public:
    enum class Kind
    {
        Ftdi,          // takes the flag and lowers its timer to 1 ms
        KeepsTimer,    // takes the flag but its timer stays (an older driver)
        RefusesSet,    // shows its settings, refuses to change them
        NoSerialInfo,  // no TIOCGSERIAL at all, as a pty or a CDC ACM port
    };

    // One driver serves the whole suite, attached once: the handler runs on the test
    // bed's thread, and a driver made anew at the same address would look to the
    // thread sanitizer like a race with the old one's last request.
    CFtdiDriver()
    {
        // The handler runs on the test bed's thread, reached through GLib, whose
        // hand-over the thread sanitizer cannot see: the state is published here.
        m_bReady.store(true, std::memory_order_release);
        m_handler = umockdev_ioctl_base_new();
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&CFtdiDriver::OnIoctl), this);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(g_testbed, kNode, m_handler, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~CFtdiDriver()
    {
        umockdev_testbed_detach_ioctl(g_testbed, kNode, nullptr);
        g_object_unref(m_handler);
        // The handler's last request is behind this lock; the members end after it.
        std::lock_guard lock(m_mutex);
    }
    // The driver as a test wants it: its kind, the flags it holds, no requests yet.
    void Reset(Kind kind, int flags)
    {
        std::lock_guard lock(m_mutex);
        m_kind = kind;
        m_state = {};
        m_state.flags = flags;
        m_state.type = PORT_16550A;
        m_state.baud_base = 24000000 / 16;
        m_requests.clear();
        ShowTimer();
    }
    // Each serial request as the driver saw it: 'G' a query, 'S' a change with its flags.
    std::vector<std::pair<char, int>> Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int Flags()
    {
        std::lock_guard lock(m_mutex);
        return m_state.flags;
    }

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<CFtdiDriver*>(self)->Handle(client);
    }
    void ShowTimer()
    {
        const bool low = m_kind == Kind::Ftdi && (m_state.flags & ASYNC_LOW_LATENCY);
        umockdev_testbed_set_attribute(g_testbed, kAdapter, "latency_timer", low ? "1" : "16");
    }
    gboolean Handle(UMockdevIoctlClient* client)
    {
        while (!m_bReady.load(std::memory_order_acquire))
            ;
        const gulong request = umockdev_ioctl_client_get_request(client);
        if (request != TIOCGSERIAL && request != TIOCSSERIAL) {
            int error = 0;
            const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        }
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(serial_struct), nullptr);
        int result = 0;
        int error = 0;
        {
            std::lock_guard lock(m_mutex);
            serial_struct asked{};
            std::memcpy(&asked, data->data, sizeof asked);
            m_requests.emplace_back(request == TIOCGSERIAL ? 'G' : 'S', asked.flags);
            if (m_kind == Kind::NoSerialInfo || (request == TIOCSSERIAL && m_kind == Kind::RefusesSet)) {
                result = -1;
                error = m_kind == Kind::NoSerialInfo ? ENOTTY : EPERM;
            } else if (request == TIOCSSERIAL) {
                // An ordinary user may change only the user flags; nothing else is taken.
                m_state.flags = (m_state.flags & ~ASYNC_USR_MASK) | (asked.flags & ASYNC_USR_MASK);
                ShowTimer();
            } else {
                std::memcpy(data->data, &m_state, sizeof m_state);
            }
        }
        umockdev_ioctl_data_unref(data);
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }

    Kind m_kind = Kind::Ftdi;
    UMockdevIoctlBase* m_handler = nullptr;
    std::mutex m_mutex;
    serial_struct m_state{};
    std::vector<std::pair<char, int>> m_requests;
    std::atomic<bool> m_bReady{false};
};

CFtdiDriver* g_driver = nullptr;

CFtdiDriver& Driver(CFtdiDriver::Kind kind, int flags)
{
    g_driver->Reset(kind, flags);
    return *g_driver;
}

class LatencyUmockdev : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        SetPortDevice(1, kNode);
    }
    void TearDown() override
    {
        SetPortDevice(1, "");
        SetDesktop(nullptr);
    }
    CHeadlessDesktop m_desktop;
};

// Flags the driver may hold beside the one the port asks for; they must survive.
constexpr int kOtherFlags = ASYNC_SPD_HI | ASYNC_SKIP_TEST;

TEST_F(LatencyUmockdev, OpenTurnsLowLatencyOnAndCloseTurnsItOff)
{
    CFtdiDriver& driver = Driver(CFtdiDriver::Kind::Ftdi, kOtherFlags);
    EXPECT_EQ(GetLatencyTimer(kNode), 16);
    CSerialPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
    EXPECT_EQ(driver.Flags(), kOtherFlags | ASYNC_LOW_LATENCY);
    EXPECT_EQ(GetLatencyTimer(kNode), 1) << "the driver lowered its timer";
    EXPECT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 100));
    port.ClosePort();
    EXPECT_EQ(driver.Flags(), kOtherFlags);
    EXPECT_EQ(GetLatencyTimer(kNode), 16);
    const std::vector<std::pair<char, int>> requests = driver.Requests();
    const std::vector<std::pair<char, int>> expected = {
        {'G', 0}, {'S', kOtherFlags | ASYNC_LOW_LATENCY}, {'G', 0}, {'S', kOtherFlags}};
    EXPECT_EQ(requests, expected);
}

TEST_F(LatencyUmockdev, LowLatencyFoundOnIsLeftOnAndNotTouched)
{
    CFtdiDriver& driver = Driver(CFtdiDriver::Kind::Ftdi, kOtherFlags | ASYNC_LOW_LATENCY);
    {
        CSerialPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
    }
    EXPECT_EQ(driver.Flags(), kOtherFlags | ASYNC_LOW_LATENCY);
    const std::vector<std::pair<char, int>> requests = driver.Requests();
    ASSERT_EQ(requests.size(), 1u) << "one query, no change";
    EXPECT_EQ(requests[0].first, 'G');
}

TEST_F(LatencyUmockdev, ADriverThatRefusesIsNoErrorAndCostsOneCall)
{
    struct Case
    {
        CFtdiDriver::Kind kind;
        std::size_t requests;
    };
    for (const Case& c : {Case{CFtdiDriver::Kind::NoSerialInfo, 1}, Case{CFtdiDriver::Kind::RefusesSet, 2}}) {
        CFtdiDriver& driver = Driver(c.kind, kOtherFlags);
        CSerialPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
        EXPECT_EQ(port.GetOpenErrno(), 0);
        EXPECT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 100));
        port.ClosePort();
        EXPECT_EQ(driver.Flags(), kOtherFlags);
        EXPECT_EQ(driver.Requests().size(), c.requests) << "nothing to put back at close";
    }
}

TEST_F(LatencyUmockdev, AdviceOnlyWhereTheTimerStaysAbove1Ms)
{
    {
        CFtdiDriver& driver = Driver(CFtdiDriver::Kind::Ftdi, kOtherFlags);
        EXPECT_EQ(AdviseSerialLatency(kNode), "") << "the port's request lowers it";
        EXPECT_EQ(driver.Flags(), kOtherFlags) << "and the check puts back what it found";
    }
    for (CFtdiDriver::Kind kind : {CFtdiDriver::Kind::KeepsTimer, CFtdiDriver::Kind::RefusesSet}) {
        CFtdiDriver& driver = Driver(kind, kOtherFlags);
        const std::string advice = AdviseSerialLatency(kNode);
        EXPECT_NE(advice.find("16 ms"), std::string::npos) << advice;
        EXPECT_NE(advice.find("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"),
                  std::string::npos)
            << advice;
        EXPECT_EQ(driver.Flags(), kOtherFlags);
    }
}

TEST_F(LatencyUmockdev, ThePortTestAndTheCommandLineSayHowToLowerIt)
{
    CFtdiDriver& driver = Driver(CFtdiDriver::Kind::KeepsTimer, kOtherFlags);
    const PortTestResult test = CPortTestCommand(1).Run();
    EXPECT_TRUE(test.bUsable) << "a slow adapter is still a usable port";
    EXPECT_EQ(test.latency, DescribeLatencyTimer(kNode, 16));
    EXPECT_EQ(CPortTestCommand::DescribeLatency(1), "Adapter latency 16 ms: set it to 1 ms");

    char pattern[] = "/tmp/brisel-latency-um-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + root, "XDG_CACHE_HOME=" + root + "/cache"};
    const clitest::Streams streams{.out = root + "/out", .err = root + "/err"};
    EXPECT_EQ(clitest::WaitExit(clitest::Spawn({clitest::kCli, "probe", "--port", kNode}, streams, true, env)), 0);
    EXPECT_EQ(clitest::Slurp(root + "/out"), "Serial port ok\n");
    const std::string err = clitest::Slurp(root + "/err");
    EXPECT_NE(err.find(std::string(kNode) + ": " + DescribeLatencyTimer(kNode, 16) + "\n"), std::string::npos) << err;
    EXPECT_EQ(driver.Flags(), kOtherFlags);

    EXPECT_EQ(clitest::WaitExit(clitest::Spawn({clitest::kCli, "ports"}, streams, true, env)), 0);
    const std::string out = clitest::Slurp(root + "/out");
    EXPECT_NE(out.find("\n  latency timer: 16 ms (the port asks its driver for 1 ms; probe --port /dev/ttyUSB0 "
                       "tells whether it stays)\n"),
              std::string::npos)
        << out;
    std::filesystem::remove_all(root);
}

TEST_F(LatencyUmockdev, AnAdapterThatHonoursTheRequestIsNotMentioned)
{
    Driver(CFtdiDriver::Kind::Ftdi, kOtherFlags);
    EXPECT_EQ(CPortTestCommand(1).Run().latency, "");
    EXPECT_EQ(CPortTestCommand::DescribeLatency(1), "");
}

}  // namespace

int main(int argc, char** argv)
{
    // One driver for the whole suite, attached once the bed holds the adapter.
    std::optional<CFtdiDriver> driver;
    return umockbed::RunSuite(
        argc, argv, g_testbed,
        [&] {
            const std::string error = umockbed::AddFromString(
                g_testbed, "P: /devices/usb1/1-2/1-2:1.0/ttyUSB0\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n"
                           "A: latency_timer=16\n\n"
                           "P: /devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0\nN: ttyUSB0\nE: SUBSYSTEM=tty\n"
                           "E: DEVNAME=/dev/ttyUSB0\nE: MAJOR=188\nE: MINOR=0\nA: dev=188:0\n");
            if (!error.empty()) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
            g_driver = &driver.emplace();
            return true;
        },
        [&] {
            g_driver = nullptr;
            driver.reset();
        });
}
