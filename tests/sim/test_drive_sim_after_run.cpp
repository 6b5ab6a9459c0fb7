// brisel-drive-sim as a process after run mode: the version its new firmware reports,
// the silence while that firmware starts, and the end of a package download.

#include "common/CliProcessTest.h"

#include <chrono>
#include <thread>

namespace {
using clitest::CCliProcessTest;
using clitest::Result;

// The directory macro has to expand to a string literal, because it is joined to "/samples/" by
// the compiler.
const std::string kSamples = BRISEL_SOURCE_DIR "/samples/";

class DriveSimAfterRun : public CCliProcessTest
{
};

TEST_F(DriveSimAfterRun, ReportsTheVersionGivenOnceRunModeStartedTheFirmware)
{
    // Each answer gets a simulator of its own, since the first download leaves the drive running
    // the new firmware. Both downloads end with status 0, so only the version read afterwards
    // shows whether run mode was requested.
    for (const char* answer : {"--yes", "--no"}) {
        StartSim({"--model", "RVK40", "--version-after-run", "V3.00"});
        EXPECT_NE(Run({"identify", "--port", m_device}).out.find("object 2 (firmware version): V2.10\n"),
                  std::string::npos);
        const Result download = Run({"download", "--model", "RVK40", "--port", m_device, answer,
                                     kSamples + "RVK40-demo.mot"});
        EXPECT_EQ(download.status, 0) << download.out << download.err;
        // With No the drive stays in its bootloader, still reporting the old version.
        const std::string want = std::string("object 2 (firmware version): ") +
                                 (answer == std::string("--yes") ? "V3.00" : "V2.10") + "\n";
        const Result identify = Run({"identify", "--port", m_device});
        EXPECT_EQ(identify.status, 0) << answer;
        EXPECT_NE(identify.out.find(want), std::string::npos) << answer << ": " << identify.out;
        StopSim();
        // The next round starts a new simulator and must not go on with the device name of the
        // stopped one.
        m_device.clear();
    }
}

TEST_F(DriveSimAfterRun, AnswersNothingWhileTheNewFirmwareStarts)
{
    // The download asks the drive after run mode until it answers: only once the
    // new firmware has started.
    StartSim({"--model", "RVK40", "--version-after-run", "V3.00", "--run-restart-delay", "4000"});
    // Taken after the simulator is up, so that its start does not count towards the 4000 ms. A
    // download that did not wait for the drive would finish sooner and fail the lower bound below;
    // there is no upper bound that a slow machine could break.
    const auto started = std::chrono::steady_clock::now();
    const Result download =
        Run({"download", "--model", "RVK40", "--port", m_device, "--yes", kSamples + "RVK40-demo.mot"});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(download.out, "Drive now reports: RVK40 V3.00\nSuccess on download!\n") << download.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
    const Result identify = Run({"identify", "--port", m_device});
    EXPECT_NE(identify.out.find("object 2 (firmware version): V3.00\n"), std::string::npos) << identify.out;
}

// A drive that quit after the first file would leave the download without a partner and the later
// files unwritten. Success, a normal exit and all three files together rule that out.
TEST_F(DriveSimAfterRun, ExitsAfterThePackageDownloadNotAfterItsFirstFile)
{
    const std::string files = m_root + "/files";
    std::filesystem::create_directory(files);
    StartSim({"--model", "RVK200", "--exit-after-run", "--files-out", files});
    const Result download =
        Run({"download", "--model", "RVK200", "--port", m_device, "--yes", kSamples + "RVK200-demo.fw"});
    EXPECT_EQ(download.out, "Success on download!\n") << download.err;
    int status = -1;
    pid_t ended = 0;
    // Waits at most about 10 seconds, 1000 turns of 10 ms. With WNOHANG waitpid returns 0 while
    // the process runs; an error gives -1, which also ends the loop and then fails the comparison
    // with m_sim.
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = ::waitpid(m_sim, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ended, m_sim) << "the drive did not exit after the package";
    // The process has been reaped and the system may give its number to another one, so the
    // fixture must not keep it.
    m_sim = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* file : {"3.bin", "12.bin", "125.bin"})
        EXPECT_TRUE(std::filesystem::exists(files + "/" + file)) << file;
}
}
