// Whose port is it: the UUCP lock files of terminal programs are honoured and taken
// in a lock folder of the test's own, and a port that another process has open
// (without any exclusive mode) is refused with its holder named.

#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "serial/PortLock.h"
#include "support/CHeadlessDesktop.h"

#include "common/CliProcessTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string UucpPid(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A pty pair of the test's (the drive's side), a lock folder of its own, COM1 on the pty.
class PortLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_locks = m_root + "/lock";
        std::filesystem::create_directory(m_locks);
        SetPortLockFolder(m_locks);
        termios tio{};
        cfmakeraw(&tio);
        char name[256] = {};
        ASSERT_EQ(::openpty(&m_master, &m_slave, name, &tio, nullptr), 0);
        m_device = name;
        m_lockFile = m_locks + "/LCK.." + m_device.substr(m_device.rfind('/') + 1);
        SetPortDevice(1, m_device);
        SetDesktop(&m_desktop);
    }
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        SetDesktop(nullptr);
        SetPortDevice(1, "");
        SetPortLockFolder("");
        ::close(m_master);
        ::close(m_slave);
        std::filesystem::remove_all(m_root);
    }

    // A child process named `name` that waits to be killed, holding the pty's device
    // side (not its master) when holdDevice.
    pid_t StartHolder(const char* name, bool holdDevice)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(m_master);
            if (!holdDevice)
                ::close(m_slave);
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        char c;
        [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        m_children.push_back(pid);
        return pid;
    }
    // The pid of a process that has ended.
    static pid_t DeadPid()
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    void WriteLock(const std::string& content, std::time_t age = 0) const
    {
        std::ofstream(m_lockFile, std::ios::binary) << content;
        if (age) {
            const timeval then[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
            ::utimes(m_lockFile.c_str(), then);
        }
    }

    CHeadlessDesktop m_desktop;
    std::string m_root, m_locks, m_device, m_lockFile;
    int m_master = -1;
    int m_slave = -1;
    std::vector<pid_t> m_children;
};

TEST_F(PortLockTest, OpenTakesTheLockInUucpFormAndCloseRemovesIt)
{
    CSerialPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
    EXPECT_EQ(Read(m_lockFile), UucpPid(::getpid()));
    // A second opener in this process is turned away by the lock as well.
    int error = 0;
    EXPECT_FALSE(ProbeSerialDevice(m_device, &error));
    EXPECT_EQ(error, EBUSY);
    port.ClosePort();
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
    // And the probe, which opens and closes at once, leaves none either.
    EXPECT_TRUE(ProbeSerialDevice(m_device));
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
}

TEST_F(PortLockTest, LiveHolderOfTheLockRefusesWithItsNameAndPid)
{
    const pid_t holder = StartHolder("picocom", false);
    ASSERT_GT(holder, 0);
    // The forms a holder may have written: HDB ASCII, with or without padding, and the old binary int.
    const int binary = static_cast<int>(holder);
    for (const std::string& form : {UucpPid(holder), std::to_string(holder) + "\n",
                                    std::string(reinterpret_cast<const char*>(&binary), sizeof binary)}) {
        WriteLock(form);
        CSerialPort port;
        EXPECT_FALSE(port.OpenPort(1, nullptr, 64, 64));
        EXPECT_EQ(port.GetOpenErrno(), EBUSY);
        EXPECT_EQ(DescribeSerialOpenFailure(m_device, port.GetOpenErrno()),
                  std::string(std::strerror(EBUSY)) + "; held by picocom, pid " + std::to_string(holder));
        EXPECT_EQ(Read(m_lockFile), form) << "another program's lock is left as it is";
    }
}

TEST_F(PortLockTest, StaleLocksAreRemovedAndTaken)
{
    // A dead pid; an unwritten lock left a while ago; no pid at all, as old.
    for (const auto& [content, age] : std::vector<std::pair<std::string, std::time_t>>{
             {UucpPid(DeadPid()), 0}, {"", 60}, {"garbage\n", 60}}) {
        WriteLock(content, age);
        CSerialPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64)) << "lock \"" << content << "\"";
        EXPECT_EQ(Read(m_lockFile), UucpPid(::getpid()));
        port.ClosePort();
        EXPECT_FALSE(std::filesystem::exists(m_lockFile));
    }
}

TEST_F(PortLockTest, AFreshLockWithoutAPidIsBeingWrittenAndHolds)
{
    WriteLock("");
    int error = 0;
    EXPECT_FALSE(ProbeSerialDevice(m_device, &error));
    EXPECT_EQ(error, EBUSY);
    EXPECT_TRUE(std::filesystem::exists(m_lockFile));
}

TEST_F(PortLockTest, LockUnderTheLinkedDeviceNameHoldsTheLinkToo)
{
    // Given a stable link, the lock of the device it leads to counts, and both are taken.
    const std::string link = m_root + "/drive";
    std::filesystem::create_symlink(m_device, link);
    SetPortDevice(1, link);
    {
        CSerialPort port;
        ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
        EXPECT_EQ(Read(m_lockFile), UucpPid(::getpid()));
        EXPECT_EQ(Read(m_locks + "/LCK..drive"), UucpPid(::getpid()));
    }
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
    EXPECT_FALSE(std::filesystem::exists(m_locks + "/LCK..drive"));

    const pid_t holder = StartHolder("minicom", false);
    WriteLock(UucpPid(holder));
    int error = 0;
    EXPECT_FALSE(ProbeSerialDevice(link, &error));
    EXPECT_EQ(error, EBUSY);
    EXPECT_FALSE(std::filesystem::exists(m_locks + "/LCK..drive")) << "nothing is kept when refused";
}

TEST_F(PortLockTest, OursIsNeverRemovedOnceAnotherProgramsLockStandsThere)
{
    CSerialPort port;
    ASSERT_TRUE(port.OpenPort(1, nullptr, 64, 64));
    WriteLock(UucpPid(1));
    port.ClosePort();
    EXPECT_EQ(Read(m_lockFile), UucpPid(1));
}

TEST_F(PortLockTest, NoLockFolderIsNoError)
{
    // A folder that does not exist, and one that cannot be a folder (as root, a
    // read-only mode would not stop us).
    const std::string file = m_root + "/plain-file";
    std::ofstream(file) << "x";
    for (const std::string& folder : {m_root + "/missing", file}) {
        SetPortLockFolder(folder);
        CSerialPort port;
        EXPECT_TRUE(port.OpenPort(1, nullptr, 64, 64)) << folder;
        port.ClosePort();
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
    EXPECT_FALSE(std::filesystem::exists(m_root + "/missing"));
}

TEST_F(PortLockTest, AnotherProcessWithTheDeviceOpenIsNamed)
{
    // No lock file, no exclusive mode: only /proc tells.
    const pid_t holder = StartHolder("screen", true);
    CSerialPort port;
    EXPECT_FALSE(port.OpenPort(1, nullptr, 64, 64));
    EXPECT_EQ(port.GetOpenErrno(), EBUSY);
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
    const PortHolder found = FindPortHolder(m_device);
    EXPECT_EQ(found.pid, holder);
    EXPECT_EQ(DescribePortHolder(found), "held by screen, pid " + std::to_string(holder));
}

TEST_F(PortLockTest, TheProgramThatOwnsThePtyIsNoCompetitor)
{
    // A drive simulator keeps both sides of its pty open; the port is still its user's.
    const int master = m_master;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, "drive-sim", 0, 0, 0);
        for (;;)
            ::pause();
    }
    m_children.push_back(pid);
    ::close(master);
    m_master = ::open("/dev/null", O_RDONLY);  // the child keeps the pty's master
    EXPECT_EQ(FindOtherOpener(m_device).pid, 0);
    CSerialPort port;
    EXPECT_TRUE(port.OpenPort(1, nullptr, 64, 64));
}

TEST_F(PortLockTest, ProbeFromTheCommandLineNamesTheHolder)
{
    const pid_t holder = StartHolder("picocom", false);
    WriteLock(UucpPid(holder));
    // The child takes the lock folder from the environment.
    const clitest::Streams streams{.out = m_root + "/out", .err = m_root + "/err"};
    const pid_t cli = clitest::Spawn({clitest::kCli, "probe", "--port", m_device}, streams, true,
                                     {"BRISEL_LOCK_DIR=" + m_locks, "XDG_CONFIG_HOME=" + m_root + "/config",
                                      "XDG_CACHE_HOME=" + m_root + "/cache"});
    EXPECT_EQ(clitest::WaitExit(cli), 1);
    const std::string all = Read(m_root + "/out") + Read(m_root + "/err");
    EXPECT_NE(all.find("held by picocom, pid " + std::to_string(holder)), std::string::npos) << all;
    EXPECT_EQ(Read(m_lockFile), UucpPid(holder));

    // Once the holder has gone, its lock is stale: the probe passes and leaves none.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    m_children.clear();
    const pid_t again = clitest::Spawn({clitest::kCli, "probe", "--port", m_device}, streams, true,
                                       {"BRISEL_LOCK_DIR=" + m_locks, "XDG_CONFIG_HOME=" + m_root + "/config",
                                        "XDG_CACHE_HOME=" + m_root + "/cache"});
    EXPECT_EQ(clitest::WaitExit(again), 0) << Read(m_root + "/err");
    EXPECT_EQ(clitest::LastLine(Read(m_root + "/out")), "Serial port ok");
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
}
}  // namespace
