// brisel-cli download --wait: each port waits for a drive to answer before its
// download starts, up to the time given, as a line plugs in its next drive.

#include "common/CliProcessTest.h"

#include <chrono>
#include <thread>

namespace {
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

class CliWaitTest : public clitest::CCliProcessTest
{
};

TEST_F(CliWaitTest, ADriveThatComesWithinTheWaitIsDownloaded)
{
    const std::string link = m_root + "/drive";
    // The drive comes a second and a half after the download began to wait.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        StartSim({"--model", "RVK40", "--link", link});
    });
    const auto start = std::chrono::steady_clock::now();
    const clitest::Result r =
        Run({"download", "--model", "RVK40", "--port", link, "--wait", "10", "--yes", kSample});
    later.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Success on download!"), std::string::npos) << r.out;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(CliWaitTest, NoDriveWithinTheWaitFailsAfterItAndSaysSo)
{
    const std::string link = m_root + "/absent";
    const auto start = std::chrono::steady_clock::now();
    const clitest::Result r = Run({"download", "--model", "RVK40", "--port", link, "--wait", "1", "--yes", kSample});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("No drive answered within 1 s."), std::string::npos) << r.err;
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(CliWaitTest, AWaitThatIsNoTimeIsAUsageError)
{
    for (const char* wait : {"-1", "soon", "100000"}) {
        SCOPED_TRACE(wait);
        const clitest::Result r =
            Run({"download", "--model", "RVK40", "--port", m_root + "/x", "--wait", wait, "--yes", kSample});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
}
} // namespace
