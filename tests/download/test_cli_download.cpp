// brisel-cli download against brisel-drive-sim, both as the programs a user runs:
// separate processes, a throw-away profile, the drive on a pty.

#include "common/CliProcessTest.h"
#include "common/SRecordText.h"

#include <filesystem>
#include <string>

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;

// Runs the command-line program as a separate process against a simulated drive and checks exit
// status, last stdout line and stderr log. The expected bytes come from the program's own open
// command through Image, and are compared with the memory file the simulator writes. A simulator
// has to be started first, because the download is pointed at the device in m_device. Its memory
// file is read after WaitSim or StopSim, once that process has ended.
class CliDownloadTest : public clitest::CCliProcessTest
{
protected:
    std::string Image(const std::string& model, const std::string& file)
    {
        // The path is reused by each call, so the contents are returned, not the name. The check
        // below is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
        // value.
        const std::string path = m_root + "/image.bin";
        const Result r = Run({"open", "--model", model, "--image", path, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(path);
    }
};

const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

TEST_F(CliDownloadTest, SampleFirmwareArrivesWithYes)
{
    StartSim({"--model", "RVK40", "--memory-out", m_root + "/received.bin", "--exit-after-run"});
    // The model is typed in lower case here while the simulator has it in upper case, so the match
    // must ignore case.
    const Result r = Run({"download", "--model", "rvk40", "--port", m_device, "--yes", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    EXPECT_EQ(WaitSim(), 0);
    const std::string image = Image("RVK40", kSample);
    // Without this stop, an empty image would equal an empty received file and the comparison
    // would prove nothing.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(Slurp(m_root + "/received.bin"), image);
    // Not a terminal: plain lines, the question and its answer among them.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_NE(r.err.find("Downloading firmware ...\n"), std::string::npos);
    EXPECT_NE(r.err.find("Start Drive Operation? Yes\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/brisel/Brisel.INI")) << "a download writes no profile";
}

TEST_F(CliDownloadTest, ByteLinesOfAnImageComeAtMostOnceASecondWithoutATerminal)
{
    // 16 pages in well under a second: the window says its text counts bytes, so a
    // log gets the first and the last count, not one line a page.
    const std::string file = m_root + "/big.mot";
    // 64 KiB from address 0 ends at 0xFFFF, the last address the 16-bit field of an S1 record can
    // hold.
    ASSERT_TRUE(srec::WriteFile(file, "RVK40", '1', {{0, srec::FirmwareBytes(64 * 1024, 7)}}, 32));
    StartSim({"--model", "RVK40"});
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--no", file});
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    std::size_t lines = 0;
    // Each search resumes one character past the last hit, so every occurrence is counted once.
    for (std::size_t at = r.err.find("bytes transferred"); at != std::string::npos;
         at = r.err.find("bytes transferred", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u) << r.err;
    // Four leaves room for a slower run that crosses a second or two, yet is far below the 16 that
    // one line a page would give.
    EXPECT_LE(lines, 4u) << r.err;
    EXPECT_NE(r.err.find("65536 of 65536 bytes transferred\n"), std::string::npos) << r.err;
    StopSim();
}

TEST_F(CliDownloadTest, WithoutAnAnswerNobodyStartsTheDrive)
{
    StartSim({"--model", "RVK40", "--memory-out", m_root + "/received.bin"});
    // Neither --yes nor --no is given; the answer must fall to No, and the download still counts
    // as a success.
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--baud", "19200", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Success on download!");
    EXPECT_NE(r.err.find("Start Drive Operation? No"), std::string::npos);
    // The drive was not told to run, so it has to be stopped here before its memory file is read.
    StopSim();
    EXPECT_EQ(Slurp(m_root + "/received.bin"), Image("RVK40", kSample));
}

TEST_F(CliDownloadTest, RefusalsExitWithOneAndTheirStatus)
{
    struct Case
    {
        std::vector<std::string> sim;
        std::vector<std::string> cli;
        // Serves both as the expected last line of stdout and as the label of a failed check.
        const char* status;
    };
    const Case cases[] = {
        {{"--model", "RVK40", "--fault", "refuse-page@1"}, {"--model", "RVK40"}, "Fail on download!"},
        {{"--model", "PGN300"}, {"--model", "RVK40"}, "Invalid firmware"},
        {{"--model", "RVK40", "--no-id"}, {"--model", "RVK40"}, "Fail on Read Identification"},
    };
    for (const Case& c : cases) {
        StartSim(c.sim);
        std::vector<std::string> args = {"download", "--port", m_device, "--yes"};
        args.insert(args.end(), c.cli.begin(), c.cli.end());
        args.push_back(kSample);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << c.status;
        EXPECT_EQ(LastLine(r.out), c.status);
        StopSim();
        // Forgets the device of the simulator just stopped before the next round starts another.
        m_device.clear();
    }
    // A command line that is refused gives 2, apart from the 1 of a download that failed.
    const Result usage = Run({"download", "--model", "RVK40", "--yes", "--no", kSample});
    EXPECT_EQ(usage.status, 2);
}

// A drive in its application that enters the bootloader by restarting (object 161
// says when it runs) or by answering status 32, chosen on the simulator's command line,
// takes a whole download of a firmware named by the drive identification text.
TEST_F(CliDownloadTest, DriveEnteringItsBootloaderByRestartOrStatus32TakesTheFirmware)
{
    ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
    const std::string file = m_root + "/RV40D.mot";
    {
        std::string text = srec::Line('0', 0, 2, "RV40D");
        // 5000 is no multiple of 32: 156 full records reach address 4992 and the last one carries
        // 8 bytes, which the second bound in the inner loop takes care of.
        for (unsigned address = 0; address < 5000; address += 32) {
            std::string data;
            for (unsigned i = address; i < address + 32 && i < 5000; ++i)
                data += static_cast<char>(i * 7 + 3);
            text += srec::Line('1', address, 2, data);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Image opens it.
        std::ofstream(file, std::ios::binary) << text << srec::Line('9', 0, 2, "");
    }
    const std::string image = Image("RVK40", file);
    // The exact size shows that the short last record was neither dropped nor padded.
    ASSERT_EQ(image.size(), 5000u);

    struct Case
    {
        std::vector<std::string> entry;
        bool secondPoll;  // the bootloader was not up at the first question
    };
    const Case cases[] = {
        {{"--entry", "restart", "--restart-delay", "200"}, true},
        {{"--entry", "reattach"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry[1]);
        std::vector<std::string> sim = {"--model", "RVK40", "--revision", "4", "--mode", "app", "--memory-out",
                                        m_root + "/received.bin", "--exit-after-run"};
        sim.insert(sim.end(), c.entry.begin(), c.entry.end());
        StartSim(sim);
        const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--yes", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
        EXPECT_EQ(WaitSim(), 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 5000 raw bytes.
        EXPECT_TRUE(Slurp(m_root + "/received.bin") == image);
        const std::size_t waiting = r.err.find("Waiting for drive to start programming mode...\nWait 30 seconds\n");
        const std::size_t ready = r.err.find("Ready to download!\nWaiting for USB reconnection...\n");
        EXPECT_NE(waiting, std::string::npos) << r.err;
        EXPECT_LT(waiting, ready) << r.err;
        // The countdown starts at 30, so a line with 29 appears only if the first question went
        // unanswered. Comparing with the flag checks its presence for restart and its absence for
        // reattach.
        EXPECT_EQ(r.err.find("Wait 29 seconds\n") != std::string::npos, c.secondPoll) << r.err;
        m_device.clear();
    }
}

TEST_F(CliDownloadTest, SimulatorRefusesEntryOptionsThatWouldChangeNothing)
{
    // In turn: an entry without application mode, a delay without an entry, and a delay with an
    // entry that does not restart.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--entry", "restart"},
                                                 std::vector<std::string>{"--mode", "app", "--restart-delay", "200"},
                                                 std::vector<std::string>{"--mode", "app", "--entry", "reattach",
                                                                          "--restart-delay", "200"}}) {
        // Spawned directly, since this simulator should exit with 2 instead of offering a device.
        std::vector<std::string> argv = {clitest::kSim};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = clitest::Spawn(argv, {.err = m_root + "/sim.err"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(clitest::WaitExit(pid), 2) << args[1];
        EXPECT_NE(Slurp(m_root + "/sim.err").find(" needs --"), std::string::npos) << Slurp(m_root + "/sim.err");
    }
}

}  // namespace
