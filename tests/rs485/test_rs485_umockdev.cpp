// A port that has the RS-485 mode: a tty of a umockdev test bed (a pty beneath it)
// whose TIOCGRS485 / TIOCSRS485 the test answers as a UART driver does, every other
// ioctl going on to the pty. The port and brisel-cli (a child process, reached
// through the same test bed) put it in the mode asked for and back as it was found.
// Runs under umockdev-wrapper; outside it the suite skips (77).

#include "Rs485TestSettings.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"
#include "serial/Rs485.h"
#include "support/CHeadlessDesktop.h"

#include "common/CliProcessTest.h"
#include "common/UmockdevBed.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

UMockdevTestbed* g_testbed = nullptr;
constexpr const char* kNode = "/dev/ttyS9";

// The driver's side: the state it holds and every TIOCSRS485 it was given.
class CRs485Driver
{
public:
    explicit CRs485Driver(serial_rs485 initial) : m_state(initial)
    {
        // The handler runs on the test bed's thread, reached through GLib, whose
        // hand-over the thread sanitizer cannot see: the state is published here.
        m_bReady.store(true, std::memory_order_release);
        m_handler = umockdev_ioctl_base_new();
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&CRs485Driver::OnIoctl), this);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(g_testbed, kNode, m_handler, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~CRs485Driver()
    {
        umockdev_testbed_detach_ioctl(g_testbed, kNode, nullptr);
        g_object_unref(m_handler);
    }
    std::vector<serial_rs485> Sets()
    {
        std::lock_guard lock(m_mutex);
        return m_sets;
    }
    serial_rs485 State()
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    // A driver that takes the request and leaves the mode off.
    void SetDropsTheMode(bool drops)
    {
        std::lock_guard lock(m_mutex);
        m_bDrops = drops;
    }

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<CRs485Driver*>(self)->Handle(client);
    }
    gboolean Handle(UMockdevIoctlClient* client)
    {
        while (!m_bReady.load(std::memory_order_acquire))
            ;
        const gulong request = umockdev_ioctl_client_get_request(client);
        if (request != TIOCGRS485 && request != TIOCSRS485) {
            int error = 0;
            const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        }
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(serial_rs485), nullptr);
        {
            std::lock_guard lock(m_mutex);
            if (request == TIOCSRS485) {
                serial_rs485 asked{};
                std::memcpy(&asked, data->data, sizeof asked);
                m_sets.push_back(asked);
                m_state = asked;
                if (m_bDrops)
                    m_state.flags &= ~static_cast<__u32>(SER_RS485_ENABLED);
            }
            // Both answer with the state in force, as serial_core does.
            std::memcpy(data->data, &m_state, sizeof m_state);
        }
        umockdev_ioctl_data_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }

    UMockdevIoctlBase* m_handler = nullptr;
    std::mutex m_mutex;
    serial_rs485 m_state;
    std::vector<serial_rs485> m_sets;
    bool m_bDrops = false;
    std::atomic<bool> m_bReady{false};
};

serial_rs485 Found()
{
    // As a board's device tree may leave it: off, termination on, a stale delay.
    serial_rs485 found{};
    found.flags = SER_RS485_TERMINATE_BUS | SER_RS485_RTS_AFTER_SEND;
    found.delay_rts_after_send = 9;
    return found;
}

bool Same(const serial_rs485& a, const serial_rs485& b)
{
    return a.flags == b.flags && a.delay_rts_before_send == b.delay_rts_before_send &&
           a.delay_rts_after_send == b.delay_rts_after_send;
}

TEST(Rs485Umockdev, ThePortTalksInTheModeAndPutsBackWhatItFound)
{
    CRs485Driver driver(Found());
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(1, kNode);
    SetPortRs485(1, On(2, 3));
    {
        CSerialPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
        EXPECT_EQ(port.GetRs485Error(), 0);
        std::vector<serial_rs485> sets = driver.Sets();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].flags, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_TERMINATE_BUS);
        EXPECT_EQ(sets[0].delay_rts_before_send, 2u);
        EXPECT_EQ(sets[0].delay_rts_after_send, 3u);
        EXPECT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 100));

        // A request goes out on the line in the mode.
        const BYTE request[] = {0x01, 0x2B, 0x0E, 0x04, 0x01};
        ASSERT_TRUE(port.WritePort(request, sizeof request));
        const int line = umockdev_testbed_get_dev_fd(g_testbed, kNode);
        ASSERT_GE(line, 0);
        std::string received;
        for (int i = 0; i < 100 && received.size() < sizeof request; ++i) {
            pollfd p{line, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[16];
                const ssize_t n = ::read(line, buf, sizeof buf);
                if (n > 0)
                    received.append(buf, static_cast<std::size_t>(n));
            }
        }
        EXPECT_EQ(received, std::string(reinterpret_cast<const char*>(request), sizeof request));
        port.ClosePort();
        sets = driver.Sets();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_TRUE(Same(sets[1], Found())) << "the mode as found, back at close";
    }

    // A driver that takes the request but leaves the mode off is no RS-485 port; what
    // it was given is put back all the same.
    driver.SetDropsTheMode(true);
    {
        CSerialPort port;
        EXPECT_FALSE(port.OpenPort(1, nullptr, 64, 64));
        EXPECT_FALSE(port.IsPortOpen());
        EXPECT_EQ(port.GetRs485Error(), kRs485NotKept);
        const std::vector<serial_rs485> sets = driver.Sets();
        ASSERT_EQ(sets.size(), 4u);
        EXPECT_TRUE(Same(sets[3], Found()));
        EXPECT_EQ(DescribeRs485Refusal(kNode, 1, On(0, 0), kRs485NotKept),
                  std::string("the port ") + kNode +
                      " has no RS-485 mode (its driver took the request but left the mode off); use a port with "
                      "RS-485 support, or turn RS-485 off for COM1 (--no-rs485, or COM1.RS485=0 in the profile)");
    }
    SetPortRs485(1, {});
    SetPortDevice(1, "");
    SetDesktop(nullptr);
}

TEST(Rs485Umockdev, ProbeFromTheCommandLineTriesTheModeAndLeavesThePortAsFound)
{
    CRs485Driver driver(Found());
    char pattern[] = "/tmp/brisel-rs485-um-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + root, "XDG_CACHE_HOME=" + root + "/cache"};
    const clitest::Streams streams{.out = root + "/out", .err = root + "/err"};

    const pid_t pid = clitest::Spawn({clitest::kCli, "probe", "--port", kNode, "--rs485", "--rs485-delays", "4,5",
                                      "--rs485-rts-low"},
                                     streams, true, env);
    EXPECT_EQ(clitest::WaitExit(pid), 0) << clitest::Slurp(root + "/err");
    EXPECT_EQ(clitest::Slurp(root + "/out"), "Serial port ok\n");
    const std::vector<serial_rs485> sets = driver.Sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].flags, SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_TERMINATE_BUS);
    EXPECT_EQ(sets[0].delay_rts_before_send, 4u);
    EXPECT_EQ(sets[0].delay_rts_after_send, 5u);
    EXPECT_TRUE(Same(driver.State(), Found()));
    std::filesystem::remove_all(root);
}

}  // namespace

int main(int argc, char** argv)
{
    return umockbed::RunSuite(argc, argv, g_testbed, [] {
        const std::string error = umockbed::AddFromString(g_testbed,
                                                          "P: /devices/platform/serial8250/tty/ttyS9\nN: ttyS9\n"
                                                          "E: DEVNAME=/dev/ttyS9\nE: SUBSYSTEM=tty\nE: MAJOR=4\n"
                                                          "E: MINOR=73\nA: dev=4:73\n");
        if (!error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
        return error.empty();
    });
}
