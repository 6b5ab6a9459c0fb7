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

// The last line of a program's output (the status text, on brisel-cli's stdout),
// without its line end.
inline std::string LastLine(const std::string& text)
{
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Where a child's standard streams go: files by path (stdin read-only; stdout and
// stderr truncated, mode 0600), or one descriptor for both stdout and stderr.
// An empty path leaves the stream as inherited.
struct Streams
{
    std::string in{}, out{}, err{};
    int outAndErr = -1;
};

// Starts args[0] with args; in a session of its own when newSession (so it has no
// controlling terminal); env comes before the inherited environment. -1 when it
// could not start.
inline pid_t Spawn(std::vector<std::string> args, const Streams& streams, bool newSession = false,
                   const std::vector<std::string>& env = {})
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.in.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
    if (streams.outAndErr >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.outAndErr, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, streams.outAndErr, STDERR_FILENO);
    }
    if (!streams.out.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (newSession)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child to end and gives its exit status; -1 when it was ended by a
// signal or is no child.
inline int WaitExit(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The device a starting brisel-drive-sim names in its first line ("ready: DEVICE")
// of the output file; empty when it has not within five seconds.
inline std::string WaitReady(const std::string& outPath)
{
    for (int i = 0; i < 500; ++i) {
        const std::string text = Slurp(outPath);
        if (text.rfind("ready: ", 0) == 0 && text.find('\n') != std::string::npos)
            return text.substr(7, text.find('\n') - 7);
        ::usleep(10000);
    }
    return {};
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
        StopDrives();
        StopSim();
        std::filesystem::remove_all(m_root);
    }

    // One of several drives, its output under its name; its device comes back.
    std::string StartDrive(const std::string& name, std::vector<std::string> args)
    {
        const std::string out = m_root + "/" + name + ".out";
        args.insert(args.begin(), kSim);
        const pid_t pid = Spawn(args, {.out = out, .err = m_root + "/" + name + ".err"});
        EXPECT_GT(pid, 0);
        m_drives.push_back(pid);
        const std::string device = WaitReady(out);
        EXPECT_FALSE(device.empty()) << name;
        return device;
    }
    // Ends the drives, which then write what they received.
    void StopDrives()
    {
        for (const pid_t pid : m_drives) {
            ::kill(pid, SIGTERM);
            WaitExit(pid);
        }
        m_drives.clear();
    }

    // Starts the drive; its first line names the device.
    void StartSim(std::vector<std::string> args)
    {
        const std::string out = m_root + "/sim.out";
        args.insert(args.begin(), kSim);
        m_sim = Spawn(args, {.out = out});
        ASSERT_GT(m_sim, 0);
        m_device = WaitReady(out);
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
        const std::string out = m_root + "/cli.out", err = m_root + "/cli.err";
        args.insert(args.begin(), kCli);
        // A session of its own: no controlling terminal to ask "Start Drive Operation?" on.
        Result r;
        r.status = WaitExit(Spawn(args, {.out = out, .err = err}, true));
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // Waits for the drive to end by itself (after run mode) and gives its exit status.
    int WaitSim()
    {
        const int status = WaitExit(m_sim);
        m_sim = -1;
        return status;
    }

    std::string m_root;
    pid_t m_sim = -1;
    std::string m_device;
    std::vector<pid_t> m_drives;
};

} // namespace clitest
