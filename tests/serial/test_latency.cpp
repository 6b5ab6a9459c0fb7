// The adapter's latency timer as sysfs shows it, below a folder of the test's own,
// and the advice that goes with it.

#include "serial/Latency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Stands in for the file system root: GetLatencyTimer takes m_root as a prefix for the sysfs
// paths, so no adapter is needed and the machine's own are not consulted.
class LatencyTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-latency-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    // The folder starts with a slash and is appended to m_root. Writing truncates the file, so a
    // test can call this repeatedly for one device.
    void Attribute(const std::string& folder, const std::string& value) const
    {
        std::filesystem::create_directories(m_root + folder);
        std::ofstream(m_root + folder + "/latency_timer") << value;
    }
    std::string m_root;
};

TEST_F(LatencyTimerTest, ReadFromTheUsbSerialDeviceOfThePath)
{
    struct Case
    {
        const char* value;
        int timer;
    };
    // The final newline is optional, and 0 is a real reading, distinct from the -1 for no usable
    // value. 300 is refused, not cut down to a limit.
    for (const Case& c : {Case{"16\n", 16}, Case{"1\n", 1}, Case{"0\n", 0}, Case{"2", 2}, Case{"garbage\n", -1},
                          Case{"", -1}, Case{"300\n", -1}, Case{"-4\n", -1}}) {
        Attribute("/sys/bus/usb-serial/devices/ttyUSB0", c.value);
        EXPECT_EQ(GetLatencyTimer("/dev/ttyUSB0", m_root), c.timer) << "\"" << c.value << "\"";
    }
    EXPECT_EQ(GetLatencyTimer("/dev/ttyUSB7", m_root), -1) << "no such adapter";
    EXPECT_EQ(GetLatencyTimer("/dev/ttyS0", m_root), -1) << "a built-in UART has none";
    EXPECT_EQ(GetLatencyTimer("", m_root), -1);
}

TEST_F(LatencyTimerTest, StableNamesLeadToTheAdapterTheyStandFor)
{
    Attribute("/sys/bus/usb-serial/devices/ttyUSB0", "16\n");
    Attribute("/sys/bus/usb-serial/devices/ttyUSB1", "4\n");
    // As udev makes them: an absolute target, and a relative one from by-id.
    std::filesystem::create_directories(m_root + "/dev/serial/by-id");
    // Neither target exists below m_root, and a symlink may dangle. The name at the end of the
    // link, ttyUSB0 here, is enough to find the sysfs folder.
    std::filesystem::create_symlink("/dev/ttyUSB0", m_root + "/dev/adapter");
    std::filesystem::create_symlink("../../ttyUSB1", m_root + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    EXPECT_EQ(GetLatencyTimer(m_root + "/dev/adapter", m_root), 16);
    EXPECT_EQ(GetLatencyTimer(m_root + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", m_root), 4);
    // The command has to name ttyUSB1, the kernel's name, because sysfs has no folder under the
    // by-id name.
    const std::string advice = DescribeLatencyTimer(m_root + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", 4);
    EXPECT_NE(advice.find("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB1/latency_timer"), std::string::npos)
        << advice;
}

TEST_F(LatencyTimerTest, TheTtyClassLinkServesWhenTheBusFolderIsMissing)
{
    // Each test starts with an empty root, so only the class path exists here and the value 8 can
    // come from nowhere else.
    Attribute("/sys/class/tty/ttyUSB2/device", "8\n");
    EXPECT_EQ(GetLatencyTimer("/dev/ttyUSB2", m_root), 8);
}

TEST(LatencyAdvice, SaysHowToLowerATimerAbove1Ms)
{
    const std::string advice = DescribeLatencyTimer("/dev/ttyUSB0", 16);
    EXPECT_NE(advice.find("16 ms"), std::string::npos) << advice;
    EXPECT_NE(advice.find("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"), std::string::npos)
        << advice;
    EXPECT_NE(advice.find("ATTR{latency_timer}=\"1\""), std::string::npos) << advice;
    EXPECT_EQ(DescribeLatencyTimerShort(16), "Adapter latency 16 ms: set it to 1 ms");
    // At 1 ms or below there is nothing to lower, and -1 means no timer was found; both texts must
    // then be empty, so callers can test for that.
    for (int timer : {1, 0, -1}) {
        EXPECT_EQ(DescribeLatencyTimer("/dev/ttyUSB0", timer), "") << timer;
        EXPECT_EQ(DescribeLatencyTimerShort(timer), "") << timer;
    }
}

TEST(LatencyAdvice, APtyRefusesLowLatencyWithoutHarm)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    PortLatencyState found;
    // Set beforehand, so the check below proves that EnterLowLatency clears the mark itself when
    // the line refuses the setting.
    found.bChanged = true;
    EnterLowLatency(slave, found);
    EXPECT_FALSE(found.bChanged) << "nothing to put back";
    LeaveLowLatency(slave, found);
    termios tio{};
    // Shows that the descriptor still works as a terminal after both calls.
    EXPECT_EQ(::tcgetattr(slave, &tio), 0);
    char name[64] = {};
    // Gives the path of the slave side, asked of the master.
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    EXPECT_EQ(AdviseSerialLatency(name), "") << "a pty has no latency timer";
    ::close(slave);
    ::close(master);
}
}  // namespace
