// brisel-cli download against brisel-drive-sim, both as the programs a user runs:
// separate processes, a throw-away profile, the drive on a pty.

#include "common/CliProcessTest.h"

#include <filesystem>
#include <string>

namespace {
using clitest::Result;
using clitest::Slurp;

class CliDownloadTest : public clitest::CCliProcessTest
{
protected:
    std::string Image(const std::string& model, const std::string& file)
    {
        const std::string path = m_root + "/image.bin";
        const Result r = Run({"open", "--model", model, "--image", path, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(path);
    }
    static std::string LastLine(const std::string& text)
    {
        const std::size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
        const std::size_t start = text.rfind('\n', end ? end - 1 : 0);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    }
};

const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

TEST_F(CliDownloadTest, SampleFirmwareArrivesWithYes)
{
    StartSim({"--model", "RVK40", "--memory-out", m_root + "/received.bin", "--exit-after-run"});
    const Result r = Run({"download", "--model", "rvk40", "--port", m_device, "--yes", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    EXPECT_EQ(WaitSim(), 0);
    const std::string image = Image("RVK40", kSample);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(Slurp(m_root + "/received.bin"), image);
    // Not a terminal: plain lines, the question and its answer among them.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_NE(r.err.find("Downloading firmware ...\n"), std::string::npos);
    EXPECT_NE(r.err.find("Start Drive Operation? Yes\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/brisel/Brisel.INI")) << "a download writes no profile";
}

TEST_F(CliDownloadTest, WithoutAnAnswerNobodyStartsTheDrive)
{
    StartSim({"--model", "RVK40", "--memory-out", m_root + "/received.bin"});
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--baud", "19200", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Success on download!");
    EXPECT_NE(r.err.find("Start Drive Operation? No"), std::string::npos);
    StopSim();
    EXPECT_EQ(Slurp(m_root + "/received.bin"), Image("RVK40", kSample));
}

TEST_F(CliDownloadTest, RefusalsExitWithOneAndTheirStatus)
{
    struct Case
    {
        std::vector<std::string> sim;
        std::vector<std::string> cli;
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
        m_device.clear();
    }
    const Result usage = Run({"download", "--model", "RVK40", "--yes", "--no", kSample});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
