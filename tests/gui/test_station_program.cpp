// The station as a program on the test's X server: brisel --station with its
// command line, what a command line it cannot use does, and the main window's menu
// item that starts it.

#include "GuiFixtures.h"
#include "GuiTest.h"

#include "app/CDownloaderApp.h"
#include "app/WindowArguments.h"
#include "gui/CMainFrame.h"
#include "gui/CWxDesktop.h"
#include "gui/StationProgram.h"

#include <wx/menu.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts the built program as a child process and judges it by its exit status, its output and the
// profile it leaves behind. Spawn starts it, and Terminate waits until it handles SIGTERM, sends
// that signal and collects the status; a command line that is refused must end the program without
// any signal. The children inherit this process's environment, and each test creates its
// CGuiScratch before starting one. The last test also builds the main window in the test process
// to look at its menu.
extern char** environ;

namespace {
constexpr const char* kProgram = BRISEL_BINARY_DIR "/src/gui/brisel";

// Polls every 10 ms, since waitpid has no time limit of its own. On true the child has been reaped
// and its pid must not be waited for again; on false it is still the caller's to end and reap.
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

// Whether the process handles SIGTERM yet: its window is then being built.
bool CatchesTerm(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The mask is hexadecimal, with signal n at bit n - 1: SIGTERM is 15, so bit 14, and a mask of
    // 4000 means it is caught. A process that is gone has no status file to read and gives false.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The kernel ends every argument with a null byte, the last one too, so after the replacement the
// text ends with a space.
std::string CommandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Ends a program that shows a window the way a session's end does; its exit status.
int Terminate(pid_t pid)
{
    // A SIGTERM sent before the handler is in place would kill the program by default, and the
    // result would be 128 + 15 = 143 instead of its own exit status.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!CatchesTerm(pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor(pid, status, std::chrono::seconds(20))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t Spawn(std::vector<std::string> args, const std::string& out = "/dev/null")
{
    std::vector<char*> argv;
    // The program name goes in before any pointer is taken, because inserting moves the strings
    // and would leave earlier pointers dangling.
    args.insert(args.begin(), kProgram);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams go to one file through separate descriptors. Appending puts the error text
    // after what is already there; with an offset of its own starting at 0 it would write over it.
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The command line has to win over the profile: its two ports, given in both spellings of the
// option, replace COM1, and the old label goes with the old port. The model is typed in lower case
// and kept as RVK40.
TEST(Program, StationTakesItsModelPortsAndFileFromTheCommandLineAndKeepsThem)
{
    CGuiScratch scratch;
    scratch.WriteProfile("[Settings]\nEquipament=3\n[Station]\nPorts=COM1\nLabels=old\n");
    const std::string firmware = scratch.Write("fw.mot", MotFile("RVK40"));
    const pid_t pid = Spawn({"--station", "--model", "rvk40", "--port", "COM2", "--port=/dev/ttyUSB7", firmware});
    EXPECT_EQ(Terminate(pid), 0);
    const std::string profile = scratch.ReadProfile();
    // Each line is searched for with a line break in front, so a longer key that merely ends the
    // same way does not match. "Labels=," stands for two rows with empty labels.
    for (const std::string& line : std::vector<std::string>{"Ports=COM2,/dev/ttyUSB7\n", "Labels=,\n", "Model=RVK40\n",
                                    "File=" + firmware + "\n", "StartDrives=1\n", "StartWhenAnswers=0\n"})
        EXPECT_NE(profile.find("\n" + line), std::string::npos) << line << " in\n" << profile;
    EXPECT_NE(profile.find("Equipament=3\n"), std::string::npos) << "the main window's settings stay:\n" << profile;
}

TEST(Program, ACommandLineItCannotUseEndsWithItsReasonAndStatusTwo)
{
    CGuiScratch scratch;
    const struct
    {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--model", "RVK40"}, "--model and --port go with --station"},
        {{"--port", "COM1", "a.mot"}, "--model and --port go with --station"},
        {{"--station", "--model", "RVK99"}, "--model RVK99 is no model"},
        {{"--station", "--port"}, "--port needs a value"},
        {{"--station", "--port="}, "--port needs a value"},
        {{"--station", "a.mot", "b.mot"}, "one firmware file at a time"},
        {{"--stations"}, "unknown option --stations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The same file serves all cases; Spawn empties it each time, so a reason left by an
        // earlier case cannot satisfy a later one.
        const std::string out = scratch.Path("out.txt");
        const pid_t pid = Spawn(c.args, out);
        int status = 0;
        ASSERT_TRUE(WaitFor(pid, status, std::chrono::seconds(20)));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("brisel --help"), std::string::npos) << text;
    }
    // This test writes no profile itself, so a file found here could only come from one of the
    // refused runs.
    EXPECT_FALSE(std::filesystem::exists(scratch.Path("brisel/Brisel.INI"))) << "a refused line wrote the profile";
}

TEST(Program, TheMainWindowsStationItemStartsTheStationProgram)
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    SetDesktop(&desktop);
    theApp() = CDownloaderApp{};
    wxWeakRef<CMainFrame> frame = new CMainFrame(desktop);
    wxMenuBar* bar = frame->GetMenuBar();
    wxMenu* comm = bar->GetMenu(bar->FindMenu("Communicate"));
    ASSERT_NE(comm, nullptr);
    const wxMenuItemList& items = comm->GetMenuItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back()->GetItemLabel(), "&Station...") << "after the window's own items, with a mnemonic";
    EXPECT_EQ(items.back()->GetId(), CMainFrame::kStationCommand);
    // The window is closed and destroyed while the local desktop still exists, and the global
    // pointer is cleared after that.
    frame->Close(true);
    FlushEvents();
    SetDesktop(nullptr);

    std::string error;
    const long pid = StartStationProgram(error, kProgram);
    ASSERT_GT(pid, 0) << error;
    const std::string expected = std::string(kProgram) + " --station ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A new child can still show its parent's command line until it has loaded the program, so
    // this is polled and not read once.
    while (CommandLine(static_cast<pid_t>(pid)) != expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CommandLine(static_cast<pid_t>(pid)), expected);
    // Terminate collects the status with waitpid, which works only because the started program is
    // a direct child of this process.
    EXPECT_EQ(Terminate(static_cast<pid_t>(pid)), 0);
    EXPECT_NE(scratch.ReadProfile().find("[Station]"), std::string::npos) << "the station did not keep its rows";

    // A program that cannot be started gives 0 instead of a pid, and the error text names it.
    EXPECT_EQ(StartStationProgram(error, scratch.Path("no-such-program")), 0);
    EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
}
} // namespace
