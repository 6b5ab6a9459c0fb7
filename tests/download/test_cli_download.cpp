// brisel-cli download against brisel-drive-sim, both as the programs a user runs:
// separate processes, a throw-away profile, the drive on a pty.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
const std::string kCli = BRISEL_BINARY_DIR "/src/cli/brisel-cli";
const std::string kSim = BRISEL_BINARY_DIR "/sim/brisel-drive-sim";

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CliDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-cli-download-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        StopSim();
        std::filesystem::remove_all(m_root);
    }

    // Starts the drive; its first line names the device.
    void StartSim(std::vector<std::string> args)
    {
        const std::string out = m_root + "/sim.out";
        args.insert(args.begin(), kSim);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&m_sim, kSim.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && m_device.empty(); ++i) {
            const std::string text = Slurp(out);
            if (text.rfind("ready: ", 0) == 0 && text.find('\n') != std::string::npos)
                m_device = text.substr(7, text.find('\n') - 7);
            else
                ::usleep(10000);
        }
        ASSERT_FALSE(m_device.empty());
    }
    void StopSim()
    {
        if (m_sim > 0) {
            ::kill(m_sim, SIGTERM);
            ::waitpid(m_sim, nullptr, 0);
            m_sim = -1;
        }
    }

    Result Run(std::vector<std::string> args)
    {
        Result r;
        const std::string out = m_root + "/cli.out", err = m_root + "/cli.err";
        args.insert(args.begin(), kCli);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        if (posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    std::string m_root;
    pid_t m_sim = -1;
    std::string m_device;


    // Waits for the drive to end by itself (after run mode) and gives its exit status.
    int WaitSim()
    {
        int status = 0;
        ::waitpid(m_sim, &status, 0);
        m_sim = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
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
