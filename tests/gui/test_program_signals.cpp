// The installed program as a process on the test's X server: SIGTERM and SIGINT
// close it the way its close box does, so the profile is written and it exits 0.

#include "GuiFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Whether the process catches the signal, from its SigCgt mask: then the window
// is being built and a signal no longer takes the default action.
bool Catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// waitpid with a limit; false when the process is still running after it.
bool WaitFor(pid_t pid, int& status, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// This process's environment with HOME in the scratch folder, for a spawned program.
class ProgramEnvironment
{
public:
    explicit ProgramEnvironment(const CGuiScratch& scratch) : m_home("HOME=" + scratch.Path("home"))
    {
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0)
                m_env.push_back(*e);
        m_env.push_back(m_home.data());
        m_env.push_back(nullptr);
    }
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;
    char* const* Get() const { return m_env.data(); }

private:
    std::string m_home;
    std::vector<char*> m_env;
};

TEST(Program, TermAndIntWhileIdleCloseTheWindowAndWriteTheProfile)
{
    CGuiScratch scratch;
    const ProgramEnvironment environment(scratch);
    char* const* env = environment.Get();

    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        scratch.WriteProfile("[Settings]\nEquipament=3\n");
        char program[] = BRISEL_BINARY_DIR "/src/gui/brisel";
        char* argv[] = {program, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, env), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Catches(pid, signal) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Catches(pid, signal)) << "the program does not handle the signal";
        // Let the main loop start; the signal is queued until it runs anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, signal);
        int status = 0;
        if (!WaitFor(pid, status, std::chrono::seconds(20))) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the program did not end";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string profile = scratch.ReadProfile();
        EXPECT_NE(profile.find("Equipament=3\n"), std::string::npos) << profile;
        EXPECT_NE(profile.find("Baudrate="), std::string::npos) << "the profile was not written back:\n" << profile;
    }
}

// --version and --help answer on stdout and end, with no display to open a window on.
TEST(Program, VersionAndHelpNeedNoDisplay)
{
    for (const char* option : {"--version", "--help"}) {
        SCOPED_TRACE(option);
        const std::string command =
            std::string("env -u DISPLAY -u WAYLAND_DISPLAY " BRISEL_BINARY_DIR "/src/gui/brisel ") + option + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe))
            out += buf;
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out.rfind(std::string(option) == "--version" ? "brisel 2." : "Usage: brisel", 0), 0u) << out;
    }
    EXPECT_EQ(WEXITSTATUS(std::system("env -u DISPLAY " BRISEL_BINARY_DIR "/src/gui/brisel --bogus 2>/dev/null")), 2);
}

// `brisel FILE` opens the file once the window is up: the profile written at the
// close keeps it as the last path.
TEST(Program, FileOnTheCommandLineIsOpened)
{
    CGuiScratch scratch;
    const ProgramEnvironment environment(scratch);
    char* const* env = environment.Get();
    scratch.WriteProfile("[Settings]\nEquipament=0\n");
    std::string file = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    char program[] = BRISEL_BINARY_DIR "/src/gui/brisel";
    char* argv[] = {program, file.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, env), 0);
    // The Open is queued before the signal handler is set up, so a close asked for
    // once the handler is there comes after it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Catches(pid, SIGTERM) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor(pid, status, std::chrono::seconds(20))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(scratch.ReadProfile().find("LastPath=" + file + "\n"), std::string::npos) << scratch.ReadProfile();
}

} // namespace
