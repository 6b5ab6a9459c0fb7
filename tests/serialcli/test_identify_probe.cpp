// brisel-cli identify and probe against brisel-drive-sim, both as the programs a
// user runs: separate processes, a throw-away profile, the drive on a pty.

#include "link/CModbusLink.h"
#include "platform/CHeadlessDesktop.h"
#include "platform/CProgressDlg.h"
#include "serial/PortDevices.h"

#include "common/CliProcessTest.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using clitest::Result;
using clitest::Slurp;
using CliTest = clitest::CCliProcessTest;

TEST_F(CliTest, IdentifyPrintsTheObjectsAndRegister24)
{
    StartSim({"--model", "tlm4100", "--revision", "3", "--object161", "01", "--register24", "2100"});
    const Result r = Run({"identify", "--port", m_device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "object 1 (identification): TLM4100\n"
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
    EXPECT_EQ(r.out, "object 1 (identification): RVK40\n"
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
    EXPECT_EQ(r.err, "COM1 avaliable\n");

    r = Run({"probe", "--port", m_root + "/no-such-tty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Serial port with error\n");
    EXPECT_EQ(r.err, "COM1 not avaliable\n" + m_root + "/no-such-tty: No such file or directory\n");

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

// What the drive received comes out of --memory-out and --files-out when it exits after run mode.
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

}  // namespace
