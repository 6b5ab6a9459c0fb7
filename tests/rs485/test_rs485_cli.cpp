// --rs485 and the profile's COMn.RS485 keys in brisel-cli probe, identify and
// download, as the programs a user runs: the drive on a pty, which has no RS-485
// mode, so the port is refused with the reason and nothing is sent.

#include "common/CliProcessTest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;

// The fixture pairs a simulated drive behind m_device with a private copy of the sample firmware
// and a profile, and compares exit status, stdout and stderr of each run of the program. The
// profile records m_device as it stands when WriteProfile is called, so the tests call StartSim
// first and write the profile again after a restart.
class Rs485CliTest : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        CCliProcessTest::SetUp();
        m_firmware = m_root + "/RVK40-demo.mot";
        // This copy_file overload throws when the sample is missing or the target already exists,
        // so a bad setup ends the test here and not in a later download.
        std::filesystem::copy_file(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot", m_firmware);
    }
    // The text in ports lands inside the [Ports] section after COM2, so it must be whole lines of
    // COMn keys. Each call replaces the whole profile, and the temporary stream is closed at the
    // end of the statement, before a child can read it. Port=2 is what makes a download without
    // --port use COM2.
    void WriteProfile(const std::string& ports)
    {
        std::filesystem::create_directories(m_root + "/brisel");
        std::ofstream(m_root + "/brisel/Brisel.INI")
            << "[Settings]\nPort=2\nBaudrate=38400\n[Ports]\nCOM2=" << m_device << "\n" << ports;
    }
    // Builds the complete refusal, line end included, because the tests compare all of stderr with
    // it. The port name appears twice, and the text in brackets is the system's message for
    // ENOTTY.
    std::string NoMode(const std::string& com) const
    {
        return "the port " + m_device +
               " has no RS-485 mode (Inappropriate ioctl for device); its driver cannot switch a transceiver by RTS: "
               "use a port with RS-485 support, or turn RS-485 off for " + com + " (--no-rs485, or " + com +
               ".RS485=0 in the profile)\n";
    }
    std::string m_firmware;
};

TEST_F(Rs485CliTest, ProbeRefusesAPortWithoutTheModeFromTheOptionAndFromTheProfile)
{
    StartSim({"--model", "RVK40"});
    Result r = Run({"probe", "--port", m_device, "--rs485", "--rs485-delays", "1,1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Serial port with error\n");
    // The port was given by its device path, yet both messages call it COM1.
    EXPECT_EQ(r.err, "COM1 not avaliable\n" + NoMode("COM1"));

    WriteProfile("COM2.RS485=1\nCOM2.RS485.DelayAfter=2\n");
    r = Run({"probe", "--port", "COM2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "COM2 not avaliable\n" + NoMode("COM2"));
    // The profile still says RS485=1, so success here shows that the option outranks it and that
    // the mode alone stood in the way.
    r = Run({"probe", "--port", "COM2", "--no-rs485"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Serial port ok\n");

    // A value the port cannot use is named, until the run gives its own.
    WriteProfile("COM2.RS485=1\nCOM2.RS485.DelayBefore=500\n");
    r = Run({"probe", "--port", "COM2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "COM2 not avaliable\nthe port " + m_device +
                         " is not put in RS-485 mode: COM2.RS485.DelayBefore=500 in the profile is no delay the port "
                         "takes; give 0 to 100 ms\n");
    r = Run({"probe", "--port", "COM2", "--rs485", "--rs485-delays", "5,0"});
    EXPECT_EQ(r.err, "COM2 not avaliable\n" + NoMode("COM2"));
}

// The reason comes before "Fail on communication port!", nothing reaches the drive,
// and the port is left so that the next run, without RS-485, downloads.
TEST_F(Rs485CliTest, DownloadSaysWhyBeforeTheStatusAndSendsNothing)
{
    StartSim({"--model", "RVK40", "--memory-out", m_root + "/memory.bin"});
    WriteProfile("COM2.RS485=1\n");
    const std::string both = m_root + "/both.txt";
    // One descriptor takes both stdout and stderr, since two separate files would lose the order
    // in which the reason and the status line were written.
    const int fd = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const int status = clitest::WaitExit(clitest::Spawn(
        {clitest::kCli, "download", "--model", "RVK40", "--yes", m_firmware}, {.outAndErr = fd}, true));
    ::close(fd);
    EXPECT_EQ(status, 1);
    const std::string text = Slurp(both);
    EXPECT_NE(text.find("\n" + NoMode("COM2") + "Fail on communication port!\n"), std::string::npos) << text;

    Result r = Run({"identify", "--port", "COM2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, NoMode("COM2"));
    EXPECT_EQ(r.out, "Cannot open COM2 (" + m_device + ")\n");
    StopSim();
    // Existence is checked on its own, so that the empty text below means an empty file and not a
    // missing one.
    EXPECT_TRUE(std::filesystem::exists(m_root + "/memory.bin"));
    EXPECT_EQ(Slurp(m_root + "/memory.bin"), "") << "nothing was written to the drive";

    StartSim({"--model", "RVK40"});
    WriteProfile("COM2.RS485=1\n");

    r = Run({"download", "--model", "RVK40", "--no-rs485", "--yes", m_firmware});
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
}

TEST_F(Rs485CliTest, OptionsThatCannotApplyAreUsageErrors)
{
    // No drive is started: these runs must fail on their arguments, with status 2, where a refused
    // port gives 1. The text in said need only occur somewhere in stderr, and stdout must stay
    // empty.
    const struct
    {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"probe", "--port", "COM1", "--rs485-delays", "1,1"}, "--rs485-delays requires --rs485"},
        {{"probe", "--port", "COM1", "--rs485-rts-low"}, "--rs485-rts-low requires --rs485"},
        {{"probe", "--port", "COM1", "--rs485", "--rs485-delays", "1,101"},
         "\"1,101\" are no RS-485 delays; give BEFORE,AFTER in ms, each 0 to 100"},
        {{"probe", "--port", "COM1", "--rs485", "--no-rs485"}, "--rs485 excludes --no-rs485"},
        {{"identify", "--port", "USB", "--rs485"},
         "--rs485 applies to COM1 ... COM8; the drive's USB connection has no RS-485 mode"},
        {{"download", "--model", "RVK40", "--port", "USB", "--rs485", "--yes", m_firmware},
         "--rs485 applies to COM1 ... COM8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}
}  // namespace
