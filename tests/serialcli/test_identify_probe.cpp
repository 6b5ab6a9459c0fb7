// brisel-cli identify and probe against brisel-drive-sim, both as the programs a
// user runs: separate processes, a throw-away profile, the drive on a pty.

#include "link/CModbusLink.h"
#include "platform/CProgressDlg.h"
#include "serial/PortDevices.h"
#include "support/CHeadlessDesktop.h"

#include "common/CliProcessTest.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;
using CliTest = clitest::CCliProcessTest;

TEST_F(CliTest, IdentifyPrintsTheObjectsAndRegister24)
{
    StartSim({"--model", "tlm4100", "--revision", "3", "--object161", "01", "--register24", "2100"});
    const Result r = Run({"identify", "--port", m_device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line: 9600 bit/s, 8 data bits, parity even, 1 stop bit (8E1)\n"
                     "object 1 (identification): TLM4100\n"
                     "object 2 (firmware version): V2.10\n"
                     "object 160 (hardware revision): 03 00 (revision 3)\n"
                     "object 161 (programming mode): 01\n"
                     "register 24: 2100 (0x0834)\n"
                     "Drive answered on COM1 (" + m_device + ")\n");
    EXPECT_FALSE(std::filesystem::exists(m_root + "/brisel/Brisel.INI")) << "a run with a device path writes no profile";
}

TEST_F(CliTest, IdentifyThroughTheProfilesPortMapping)
{
    // Requests to 0x2B: object 1, object 2 twice (read code 4, then 1), then object 160.
    StartSim({"--model", "RVK40", "--no-version", "--no-register24", "--fault", "no-answer/0x2B@4"});
    std::filesystem::create_directories(m_root + "/brisel");
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Settings]\nPort=4\nBaudrate=38400\n[Ports]\nCOM4=" << m_device << "\n";
    const Result r = Run({"identify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line: 38400 bit/s, 8 data bits, parity even, 1 stop bit (8E1)\n"
                     "object 1 (identification): RVK40\n"
                     "object 2 (firmware version): refused (exception 2)\n"
                     "object 160 (hardware revision): no answer\n"
                     "object 161 (programming mode): refused (exception 2)\n"
                     "register 24: refused (exception 2)\n"
                     "Drive answered on COM4 (" + m_device + ")\n");
}

TEST_F(CliTest, IdentifyWithoutADriveFails)
{
    StartSim({"--model", "RVK40", "--address", "7"});
    const Result r = Run({"identify", "--port", m_device});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("object 1 (identification): no answer\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "No drive answered on COM1 (" + m_device + ")\n");
}

TEST_F(CliTest, ProbeTellsUsableFromMissingAndRefusesBadPorts)
{
    StartSim({"--model", "RVK40"});
    Result r = Run({"probe", "--port", m_device});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Serial port ok\n");
    EXPECT_EQ(r.err, "COM1 avaliable\nline: 9600 bit/s, 8 data bits, parity even, 1 stop bit (8E1)\n");

    r = Run({"probe", "--port", m_root + "/no-such-tty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Serial port with error\n");
    EXPECT_EQ(r.err, "COM1 not avaliable\n" + m_root + "/no-such-tty: No such file or directory\n");

    // Nor is a device that is no terminal: /dev/null would take every frame in silence.
    r = Run({"probe", "--port", "/dev/null"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Serial port with error\n");
    EXPECT_EQ(r.err, "COM1 not avaliable\n/dev/null: not a serial device\n");

    // An ordinary file is no port, and is left as it was.
    std::ofstream(m_root + "/notes.txt") << "keep";
    r = Run({"identify", "--port", m_root + "/notes.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot open COM1 (" + m_root + "/notes.txt)\n");
    EXPECT_EQ(r.err, m_root + "/notes.txt: not a serial device\n");
    EXPECT_EQ(Slurp(m_root + "/notes.txt"), "keep");

    for (const char* bad : {"COM9", "COM0", "ttyS0", "LPT1"}) {
        r = Run({"probe", "--port", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
}

// What the drive received comes out of --memory-out and --files-out when it exits once
// its new firmware starts: here at the closing prepare that ends a package.
// identify and probe take download's line options over the profile's line and say
// the line they used; a line no port takes is a usage error before anything opens.
TEST_F(CliTest, IdentifyAndProbeTakeTheLineOptionsAndSayTheLine)
{
    StartSim({"--model", "RVK40"});
    std::filesystem::create_directories(m_root + "/brisel");
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Settings]\nBaudrate=38400\nParity=0\n";
    struct Case
    {
        std::vector<std::string> options;
        std::string line;
    };
    const Case cases[] = {
        {{}, "38400 bit/s, 8 data bits, parity none, 1 stop bit (8N1)"},
        {{"--baud", "19200", "--parity", "odd"}, "19200 bit/s, 8 data bits, parity odd, 1 stop bit (8O1)"},
        {{"--data-bits", "7", "--stop-bits", "2"}, "38400 bit/s, 7 data bits, parity none, 2 stop bits (7N2)"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"identify", "probe"}) {
            std::vector<std::string> args{command, "--port", m_device};
            args.insert(args.end(), c.options.begin(), c.options.end());
            SCOPED_TRACE(c.line + " " + command);
            Result r = Run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // identify's answer names its line; probe says it beside its box.
            const std::string& said = command == std::string("identify") ? r.out : r.err;
            EXPECT_NE(said.find("line: " + c.line + "\n"), std::string::npos) << said;
            args.push_back("--json");
            r = Run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string baud = c.line.substr(0, c.line.find(' '));
            EXPECT_NE(r.out.find("\"line\":{\"baud\":" + baud + ","), std::string::npos) << r.out;
        }
    }
    for (const char* command : {"identify", "probe"}) {
        for (const std::vector<std::string>& bad : {std::vector<std::string>{"--data-bits", "5", "--stop-bits", "2"},
                                                   std::vector<std::string>{"--baud", "250000"},
                                                   std::vector<std::string>{"--parity", "mark"}}) {
            std::vector<std::string> args{command, "--port", m_device};
            args.insert(args.end(), bad.begin(), bad.end());
            SCOPED_TRACE(std::string(command) + " " + bad.back());
            const Result r = Run(args);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("brisel-cli: ", 0), 0u) << r.err;
        }
    }
}

TEST_F(CliTest, SimulatorWritesWhatItReceived)
{
    std::filesystem::create_directories(m_root + "/files");
    StartSim({"--model", "RVK200", "--exit-after-run", "--memory-out", m_root + "/memory.bin", "--files-out",
              m_root + "/files"});
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(5, m_device);
    {
        CModbusLink link(1);
        ASSERT_TRUE(link.Open(5, nullptr, 512, 512));
        ASSERT_TRUE(link.Configure(38400, 8, 0, 2, 200));
        std::vector<BYTE> image(100), file(60);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<BYTE>(i);
        for (std::size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<BYTE>(0xF0 - i);
        BYTE status;
        ASSERT_TRUE(link.PreparePage(TRUE, 1, 0x10, 100, status));
        ASSERT_TRUE(link.WriteData(0x42, image.data(), 100));
        ASSERT_TRUE(link.PreparePage(TRUE, 11, 125u << 24, 60, status));
        ASSERT_TRUE(link.WriteData(0x42, file.data(), 60));
        ASSERT_TRUE(link.SendRunMode());
        ASSERT_TRUE(link.PreparePage(FALSE, 1, 0, 0, status));
        int status2 = 0;
        ASSERT_EQ(::waitpid(m_sim, &status2, 0), m_sim);
        m_sim = -1;
        EXPECT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0);

        std::vector<BYTE> expected(0x10 + image.size(), 0xFF);
        std::copy(image.begin(), image.end(), expected.begin() + 0x10);
        const std::string memory = Slurp(m_root + "/memory.bin");
        EXPECT_EQ(std::vector<BYTE>(memory.begin(), memory.end()), expected);
        const std::string received = Slurp(m_root + "/files/125.bin");
        EXPECT_EQ(std::vector<BYTE>(received.begin(), received.end()), file);
    }
    SetPortDevice(5, "");
    SetDesktop(nullptr);
}

// brisel-cli download on a port it cannot use keeps its status texts and first says
// why on stderr, as probe does: the device and the reason it did not open (with what
// helps), or the line setting it refused.
class DownloadPortTest : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        m_firmware = m_root + "/RVK40-demo.mot";
        std::filesystem::copy_file(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot", m_firmware);
    }
    Result Download(const std::string& port) { return Run({"download", "--model", "RVK40", "--port", port, "--yes", m_firmware}); }
    std::string m_firmware;
};

TEST_F(DownloadPortTest, MissingDeviceHeldPortAndRefusedLineSayWhy)
{
    const std::string missing = m_root + "/no-such-tty";
    Result r = Download(missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Fail on communication port!");
    EXPECT_NE(r.err.find("\n" + missing + ": No such file or directory\n"), std::string::npos) << r.err;

    r = Download("/dev/null");
    EXPECT_EQ(LastLine(r.out), "Fail on communication port!");
    EXPECT_NE(r.err.find("\n/dev/null: not a serial device\n"), std::string::npos) << r.err;

    // Another program holds the drive's port, as the port itself holds one.
    StartSim({"--model", "RVK40"});
    {
        const int held = OpenSerialDevice(m_device);
        ASSERT_GE(held, 0);
        r = Download(m_device);
        CloseSerialDevice(held);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Fail on communication port!");
    // The holder is named from the lock file it keeps: this test program.
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    EXPECT_NE(r.err.find("\n" + m_device + ": Device or resource busy; held by " + self + ", pid " +
                         std::to_string(::getpid()) + "\n"),
              std::string::npos)
        << r.err;

    // A line the port cannot take, from the profile (the settings dialog offers it).
    std::filesystem::create_directories(m_root + "/brisel");
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Settings]\nPort=1\nBaudrate=38400\nStopBits=1\n";
    r = Download(m_device);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "USB port busy or invalid");
    EXPECT_NE(r.err.find("\n" + m_device + ": the port cannot take 1.5 stop bits\n"), std::string::npos) << r.err;

    // Nothing is said when the port works; the diagnosis comes before the status line.
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Settings]\nPort=1\nBaudrate=38400\n";
    r = Download(m_device);
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    EXPECT_EQ(r.err.find(m_device + ":"), std::string::npos) << r.err;
    std::string both;
    const std::string command = clitest::kCli + " download --model RVK40 --port " + missing + " --yes " + m_firmware + " 2>&1";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            both += buf;
        ::pclose(p);
    }
    EXPECT_NE(both.find(missing + ": No such file or directory\nFail on communication port!\n"), std::string::npos) << both;
}

// Without permission the advice fits the device: here a pseudo-terminal of mode 0600
// (made 0000 for a test that does not run as root, whom no mode keeps out), which no
// group may use, so no group is named. As root the download runs as "nobody".
TEST_F(DownloadPortTest, PermissionDeniedGivesTheDevicesModeAdvice)
{
    StartSim({"--model", "RVK40"});
    const bool root = ::geteuid() == 0;
    char real[PATH_MAX];
    ASSERT_NE(::realpath(m_device.c_str(), real), nullptr);
    if (root) {
        ASSERT_EQ(::chown(real, 0, 0), 0);
        ASSERT_EQ(::chmod(real, 0600), 0);
    } else {
        ASSERT_EQ(::chmod(real, 0), 0);
    }
    struct stat st{};
    ASSERT_EQ(::stat(real, &st), 0);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const struct passwd* owner = ::getpwuid(st.st_uid);
    const struct group* group = ::getgrgid(st.st_gid);
    ASSERT_TRUE(owner && group);
    const std::string expected = m_device + ": Permission denied; the device is " + owner->pw_name + ":" +
                                 group->gr_name + " " + mode + ", which lets none of your groups read and write it";

    Result r;
    if (root) {
        // The other user needs to reach the firmware; the run keeps its own profile.
        ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(m_firmware.c_str(), 0644), 0);
        const std::string out = m_root + "/nobody.out", err = m_root + "/nobody.err";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
                ::_exit(120);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(121);
            ::setenv("XDG_CONFIG_HOME", "/nonexistent/brisel-config", 1);
            ::setenv("XDG_CACHE_HOME", "/nonexistent/brisel-cache", 1);
            ::setenv("HOME", "/nonexistent", 1);
            ::execl(clitest::kCli.c_str(), clitest::kCli.c_str(), "download", "--model", "RVK40", "--port",
                    m_device.c_str(), "--yes", m_firmware.c_str(), static_cast<char*>(nullptr));
            ::_exit(122);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
    } else {
        r = Download(m_device);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LastLine(r.out), "Fail on communication port!");
    EXPECT_NE(r.err.find("\n" + expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usermod"), std::string::npos) << r.err;
}

}  // namespace
