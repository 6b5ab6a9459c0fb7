#pragma once
// Fixture for tests that run brisel-cli against brisel-drive-sim as separate processes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace clitest {
const std::string kCli = BRISEL_BINARY_DIR "/src/cli/brisel-cli";
const std::string kSim = BRISEL_BINARY_DIR "/sim/brisel-drive-sim";

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A throw-away profile folder, brisel-drive-sim as a child process, and brisel-cli
// runs with their output captured: the programs as a user runs them.
class CCliProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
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
        // A session of its own: no controlling terminal to ask "Start Drive Operation?" on.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid;
        if (posix_spawn(&pid, kCli.c_str(), &actions, &attr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // Waits for the drive to end by itself (after run mode) and gives its exit status.
    int WaitSim()
    {
        int status = 0;
        ::waitpid(m_sim, &status, 0);
        m_sim = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_root;
    pid_t m_sim = -1;
    std::string m_device;
};

} // namespace clitest
