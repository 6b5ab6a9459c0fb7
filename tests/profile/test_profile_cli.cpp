// brisel-cli with profiles it cannot use, as a user runs it: a separate process, a
// throw-away profile folder, a time limit so that a blocked start shows as a failure.

#include "common/CliProcessTest.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {
namespace fs = std::filesystem;
using clitest::Result;
using clitest::Slurp;

class ProfileCliTest : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        CCliProcessTest::SetUp();
        ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
        fs::create_directories(m_root + "/brisel");
    }
    std::string ProfilePath() const { return m_root + "/brisel/Brisel.INI"; }

    // The program (prefixed by a wrapper, if any) with stdout and stderr captured;
    // nothing when it has not ended within ten seconds.
    std::optional<Result> RunWithin10s(std::vector<std::string> args, const std::vector<std::string>& env = {})
    {
        const std::string out = m_root + "/cli.out", err = m_root + "/cli.err";
        const pid_t pid = clitest::Spawn(args, {.out = out, .err = err}, false, env);
        if (pid < 0)
            return std::nullopt;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
};

// A FIFO at the profile's name blocked every command; a folder or a device was taken
// silently as no profile. Each is now said, and the command runs on the defaults.
TEST_F(ProfileCliTest, AProfileThatIsNoFileIsSaidAndTheCommandRuns)
{
    struct Case
    {
        const char* kind;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"is a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"is a folder", [](const std::string& p) { fs::create_directories(p); }},
        {"is a device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(ProfilePath());
        c.make(ProfilePath());
        const std::optional<Result> r = RunWithin10s({clitest::kCli, "probe", "--port", m_root + "/no-such-port"});
        ASSERT_TRUE(r) << "the command blocked";
        EXPECT_EQ(r->err.rfind("The profile " + ProfilePath() + " " + c.kind + ", not a file: the default settings are "
                               "used, and it is left as it is.\n", 0),
                  0u)
            << r->err;
        EXPECT_EQ(r->status, 1) << r->out;
    }
    // A profile that is a file is read without a word.
    fs::remove_all(ProfilePath());
    std::ofstream(ProfilePath()) << "[Settings]\nPort=3\n";
    const std::optional<Result> r = RunWithin10s({clitest::kCli, "probe", "--port", m_root + "/no-such-port"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err.find("The profile"), std::string::npos) << r->err;
}

// A malformed USB list was reported as an empty one; the CLI now says what the window
// says. The USB bus is umockdev's empty test bed, so no device of the machine is seen.
TEST_F(ProfileCliTest, AMalformedUsbListIsReportedAsSuch)
{
#ifndef BRISEL_UMOCKDEV_RUN
    GTEST_SKIP() << "umockdev-run is not installed";
#else
    std::ofstream(ProfilePath()) << "[Settings]\nPort=9\n[USB]\nDevices=1234:5678,zz:1\n";
    // The test bed's preload comes before any sanitizer runtime, and is not instrumented.
    const std::vector<std::string> env = {
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
        "TSAN_OPTIONS=suppressions=" BRISEL_SOURCE_DIR "/tests/usb/umockdev-tsan.supp"};
    for (const char* command : {"probe", "identify"}) {
        SCOPED_TRACE(command);
        const std::optional<Result> r = RunWithin10s({BRISEL_UMOCKDEV_RUN, "--", clitest::kCli, command}, env);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 1) << r->out << r->err;
        EXPECT_NE(r->err.find("The profile's list of USB drives (section [USB], key Devices) cannot be used: USB "
                              "device id \"zz:1\" is not of the form VVVV:PPPP (hexadecimal). No USB device is "
                              "opened.\n"),
                  std::string::npos)
            << r->err;
        EXPECT_EQ(r->err.find("No USB device ids are configured"), std::string::npos) << r->err;
    }
#endif
}

// Several `config` runs at once, as a setup script starts them for a rack of drives,
// each with its own mapping or USB id: every change stays. Some rounds start with
// no profile folder at all, the others with a profile holding keys of the window.
TEST_F(ProfileCliTest, ConfigRunsAtOnceKeepEveryChange)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> (*args)(int n, const std::string& root);
        std::string (*shown)(int n, const std::string& root);  // a line `config` then shows
    };
    const Case cases[] = {
        {"port",
         [](int n, const std::string& root) -> std::vector<std::string> {
             return {"port", "COM" + std::to_string(n), root + "/dev/ttyUSB" + std::to_string(n)};
         },
         [](int n, const std::string& root) {
             return "COM" + std::to_string(n) + " -> " + root + "/dev/ttyUSB" + std::to_string(n) + "\n";
         }},
        {"usb add",
         [](int n, const std::string&) -> std::vector<std::string> {
             return {"usb", "add", "3333:000" + std::to_string(n)};
         },
         [](int n, const std::string&) { return "3333:000" + std::to_string(n); }},
    };
    constexpr int kRuns = 8;
    for (const Case& c : cases) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            fs::remove_all(m_root + "/brisel");
            if (round % 3) {
                fs::create_directories(m_root + "/brisel");
                std::ofstream(ProfilePath()) << "[Settings]\nPort=3\nLastPath=/x.mot\n";
            }
            std::vector<pid_t> pids;
            for (int n = 1; n <= kRuns; ++n) {
                std::vector<std::string> args{clitest::kCli, "config"};
                for (std::string& a : c.args(n, m_root))
                    args.push_back(std::move(a));
                const std::string out = m_root + "/run" + std::to_string(n);
                pids.push_back(clitest::Spawn(args, {.out = out + ".out", .err = out + ".err"}));
            }
            for (int n = 1; n <= kRuns; ++n)
                EXPECT_EQ(clitest::WaitExit(pids[static_cast<std::size_t>(n - 1)]), 0)
                    << Slurp(m_root + "/run" + std::to_string(n) + ".err");

            const std::optional<Result> shown = RunWithin10s({clitest::kCli, "config"});
            ASSERT_TRUE(shown);
            for (int n = 1; n <= kRuns; ++n)
                EXPECT_NE(shown->out.find(c.shown(n, m_root)), std::string::npos) << n << "\n" << shown->out;
            const std::string profile = Slurp(ProfilePath());
            if (round % 3) {
                EXPECT_NE(profile.find("[Settings]\nPort=3\nLastPath=/x.mot\n"), std::string::npos) << profile;
            }
            // Nothing of the writers' own is left beside the profile.
            EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/brisel"), fs::directory_iterator{}), 1);
        }
    }
}

}  // namespace
