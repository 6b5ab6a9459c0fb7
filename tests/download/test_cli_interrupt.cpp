// brisel-cli in the surroundings a user gives it: output piped into `head`, signals
// from the keyboard or a supervisor, the question answered on the terminal, line
// settings typed wrong. Processes, a pty and real files; the drive is brisel-drive-sim.

#include "common/CliProcessTest.h"
#include "common/SRecordText.h"

#include "CPackageBuilder.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

namespace fs = std::filesystem;

namespace {
using clitest::kCli;
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;

const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

class CliInterruptTest : public clitest::CCliProcessTest
{
protected:
    void TearDown() override
    {
        if (m_cli > 0) {
            ::kill(m_cli, SIGKILL);
            ::waitpid(m_cli, nullptr, 0);
        }
        clitest::CCliProcessTest::TearDown();
    }

    // brisel-cli in a session of its own, stdout and stderr to the files given
    // (or to fd when it is not -1), stdin from /dev/null.
    void Spawn(std::vector<std::string> args, int fd = -1)
    {
        args.insert(args.begin(), kCli);
        clitest::Streams streams{.in = "/dev/null"};
        if (fd >= 0) {
            streams.outAndErr = fd;
        } else {
            streams.out = OutPath();
            streams.err = ErrPath();
        }
        m_cli = clitest::Spawn(args, streams, true);
        ASSERT_GT(m_cli, 0);
    }

    // The raw wait status of brisel-cli; -1 when it did not end within the time.
    int WaitCli(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_cli, &status, WNOHANG) == m_cli) {
                m_cli = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    // Waits until the file holds text (or the test's patience ends).
    static bool WaitForText(const std::string& path, const std::string& text)
    {
        for (int i = 0; i < 6000; ++i) {
            if (Slurp(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The drive ends by itself once it has answered run mode; false if it did not
    // within the time (nobody started it).
    bool SimEndsWithin(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(m_sim, nullptr, WNOHANG) == m_sim) {
                m_sim = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // What the cache folder still holds, lock files aside: a left workspace shows.
    std::vector<std::string> CacheLeftovers() const
    {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_root + "/cache", ec))
            if (entry.path().extension() != ".lock" && !(entry.is_directory() && fs::is_empty(entry.path())))
                left.push_back(entry.path().string());
        return left;
    }

    // Waits until brisel-cli has begun to unpack a package: the workspace fills.
    bool WaitUntilUnpacking() const
    {
        for (int i = 0; i < 6000; ++i) {
            if (!CacheLeftovers().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The sample image, as brisel-cli open writes it.
    std::string SampleImage()
    {
        const Result r = Run({"open", "--model", "RVK40", "--image", m_root + "/sample.bin", kSample});
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(m_root + "/sample.bin");
    }

    // A package for RVK200: its S-record file and a parameter file of paramBytes.
    std::string MakePackage(std::size_t paramBytes, int emptyMembers = 0)
    {
        std::string mot = srec::Line('0', 0, 2, "RVK200", "\n");
        const std::string data(32, '\x5A');
        for (unsigned at = 0; at < 3072; at += 32)
            mot += srec::Line('3', 0x1000 + at, 4, data, "\n");
        const std::string path = m_root + "/firmware.fw";
        CPackageBuilder zip(path);
        zip.AddFile("RVK200.MOT", mot);
        zip.AddFile("PARAM7.BIN", std::string(paramBytes, '\x33'));
        // Members that take their time to unpack: an Open that can be interrupted.
        const std::string big(256 * 1024, '\0');
        for (int i = 0; i < emptyMembers; ++i)
            zip.AddFile("data/part" + std::to_string(i) + ".dat", big);
        zip.Close();
        return path;
    }

    std::string OutPath() const { return m_root + "/cli.out"; }
    std::string ErrPath() const { return m_root + "/cli.err"; }

    pid_t m_cli = -1;
};

TEST_F(CliInterruptTest, OutputPipedIntoHeadDoesNotCutTheDownloadShort)
{
    // `brisel-cli download ... 2>&1 | head -2`: the reader goes after two lines.
    StartSim({"--model", "RVK40", "--pace", "38400", "--memory-out", m_root + "/received.bin", "--exit-after-run"});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Spawn({"download", "--model", "RVK40", "--port", m_device, "--yes", kSample}, fds[1]);
    ::close(fds[1]);
    std::string read;
    char c;
    while (std::count(read.begin(), read.end(), '\n') < 2 && ::read(fds[0], &c, 1) == 1)
        read += c;
    ::close(fds[0]);
    EXPECT_EQ(std::count(read.begin(), read.end(), '\n'), 2) << read;

    const int status = WaitCli();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(SimEndsWithin(std::chrono::seconds(10))) << "the drive was never started";
    StopSim();
    EXPECT_EQ(Slurp(m_root + "/received.bin"), SampleImage());
}

TEST_F(CliInterruptTest, SigtermDuringADownloadClosesThePortAndSaysWhereTheDriveIs)
{
    StartSim({"--model", "RVK40", "--pace", "19200", "--memory-out", m_root + "/received.bin"});
    Spawn({"download", "--model", "RVK40", "--port", m_device, "--yes", kSample});
    ASSERT_TRUE(WaitForText(ErrPath(), "Downloading firmware ..."));
    ::kill(m_cli, SIGTERM);
    const int status = WaitCli(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(LastLine(Slurp(OutPath())), "Interrupted: the drive stays in its bootloader.");
    EXPECT_EQ(Slurp(ErrPath()).find("Start Drive Operation?"), std::string::npos);
    EXPECT_NE(Slurp(ErrPath()).find("The drive stays in its bootloader: download again, or brisel-cli start --model "
                                    "RVK40 --port " + m_device + " once a download has completed\n"),
              std::string::npos)
        << Slurp(ErrPath());

    // The port opens again as brisel-cli opens it: exclusive mode cleared, lock free.
    const int fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "TIOCEXCL left set: ordinary users get EBUSY";
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    const Result probe = Run({"probe", "--port", m_device});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(LastLine(probe.out), "Serial port ok");
}

TEST_F(CliInterruptTest, SigtermDuringAPackageDownloadLeavesNoWorkspace)
{
    const std::string package = MakePackage(20000);
    StartSim({"--model", "RVK200", "--pace", "38400"});
    Spawn({"download", "--model", "RVK200", "--port", m_device, "--yes", package});
    ASSERT_TRUE(WaitForText(ErrPath(), "Transfering file 1 of 2"));
    EXPECT_FALSE(CacheLeftovers().empty()) << "the package is unpacked while it is loaded";
    ::kill(m_cli, SIGTERM);
    const int status = WaitCli(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(LastLine(Slurp(OutPath())), "Interrupted: the drive stays in its bootloader.");
    EXPECT_EQ(CacheLeftovers(), std::vector<std::string>{});
}

TEST_F(CliInterruptTest, SigintDuringTheOpenOfALargePackageLeavesNoWorkspace)
{
    const std::string package = MakePackage(100, 2000);
    Spawn({"open", "--model", "RVK200", package});
    ASSERT_TRUE(WaitUntilUnpacking());
    ::kill(m_cli, SIGINT);
    const int status = WaitCli();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(LastLine(Slurp(OutPath())), "Interrupted.");
    EXPECT_EQ(CacheLeftovers(), std::vector<std::string>{});
}

TEST_F(CliInterruptTest, ASecondSignalEndsTheProgramAtOnce)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds signals back and hands them to the handler later itself,
    // so the default action restored by the first one is not what the second meets.
    GTEST_SKIP() << "signal delivery is ThreadSanitizer's own";
#endif
    const std::string package = MakePackage(100, 2000);
    Spawn({"open", "--model", "RVK200", package});
    ASSERT_TRUE(WaitUntilUnpacking());
    // Both arrive while the first cannot yet have been acted on.
    ::kill(m_cli, SIGSTOP);
    ::kill(m_cli, SIGINT);
    ::kill(m_cli, SIGHUP);
    ::kill(m_cli, SIGCONT);
    const int status = WaitCli();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP) << WTERMSIG(status);
}

TEST_F(CliInterruptTest, TheQuestionIsAskedOnTheControllingTerminal)
{
    StartSim({"--model", "RVK40", "--exit-after-run"});
    // A pty as the controlling terminal; stdin and stderr are not terminals.
    int master = -1, slave = -1;
    char slaveName[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0) << std::strerror(errno);
    std::string device = m_device, sample = kSample, out = OutPath(), err = ErrPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        const int tty = ::open(slaveName, O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            ::_exit(99);
        ::close(tty);
        ::close(master);
        ::close(slave);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, STDIN_FILENO);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::execl(kCli.c_str(), kCli.c_str(), "download", "--model", "RVK40", "--port", device.c_str(), sample.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(98);
    }
    m_cli = child;
    // Reads the terminal until it has shown the question `times` times in all.
    std::string screen;
    const auto waitForQuestion = [&](int times) {
        for (int i = 0; i < 3000; ++i) {
            std::size_t n = 0;
            for (std::size_t at = screen.find("Start Drive Operation?"); at != std::string::npos;
                 at = screen.find("Start Drive Operation?", at + 1))
                ++n;
            if (static_cast<int>(n) >= times)
                return true;
            pollfd p{master, POLLIN, 0};
            char buf[256];
            if (::poll(&p, 1, 10) == 1) {
                const ssize_t got = ::read(master, buf, sizeof buf);
                if (got > 0)
                    screen.append(buf, static_cast<std::size_t>(got));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    };
    ASSERT_TRUE(waitForQuestion(1)) << screen << Slurp(err);
    ASSERT_EQ(::write(master, "maybe\n", 6), 6);
    ASSERT_TRUE(waitForQuestion(2)) << "an answer that is none asks again: " << screen;
    ASSERT_EQ(::write(master, "Yes\n", 4), 4);
    const int status = WaitCli();
    ::close(master);
    ::close(slave);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(err);
    EXPECT_EQ(LastLine(Slurp(out)), "Success on download!");
    EXPECT_TRUE(SimEndsWithin(std::chrono::seconds(10))) << "\"Yes\" did not start the drive";
    // The log on stderr says what was answered.
    EXPECT_NE(Slurp(err).find("Start Drive Operation? Yes\n"), std::string::npos) << Slurp(err);
}

TEST_F(CliInterruptTest, LineSettingsThePortCannotTakeAreUsageErrors)
{
    struct Case
    {
        std::vector<std::string> options;
        const char* named;  // in the message: the values that are taken
    };
    const Case refused[] = {
        {{"--baud", "250000"}, "9600, 19200, 38400"},
        {{"--baud", "0"}, "115200"},
        {{"--baud", "fast"}, "2000000"},
        {{"--data-bits", "4"}, "5, 6, 7 or 8"},
        {{"--data-bits", "9"}, "5, 6, 7 or 8"},
        {{"--stop-bits", "1.5"}, "1 or 2"},
        {{"--stop-bits", "3"}, "1 or 2"},
        {{"--parity", "mark"}, "none, odd or even"},
        {{"--data-bits", "5", "--stop-bits", "2"}, "--stop-bits 1"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--port", m_root + "/no-such-port"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(kSample);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << c.options[0] << " " << c.options[1];
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Loading firmware"), std::string::npos) << "refused before anything is done";
    }
    // What the port takes gets through to the download.
    StartSim({"--model", "RVK40"});
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--baud", "115200", "--data-bits",
                          "7", "--stop-bits", "2", "--parity", "odd", "--no", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Success on download!");
}

}  // namespace
