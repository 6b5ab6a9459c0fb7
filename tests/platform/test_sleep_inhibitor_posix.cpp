// The logind inhibitor against a system bus and a logind of the test's own: what is
// asked for, that it is held until the instance ends and by no program started
// meanwhile, and that a bus or logind that is missing, refuses or hangs costs at
// most the bound and holds nothing.

#include "common/FakeLogind.h"
#include "platform/CSleepInhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What the program waits for an answer at most, with room for a loaded machine.
constexpr milliseconds kBound(500);
constexpr milliseconds kSlack(700);

TEST(SleepInhibitor, AsksLogindToBlockSleepAndShutdownAndHoldsItUntilItEnds)
{
    CFakeLogind logind;
    ASSERT_EQ(logind.Problem(), "");
    {
        const CSleepInhibitor awake;
        EXPECT_TRUE(awake.IsHeld());
        const auto calls = logind.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "sleep:shutdown");
        EXPECT_EQ(calls[0].who, "Brisel");
        EXPECT_EQ(calls[0].why, "A firmware download is in progress");
        EXPECT_EQ(calls[0].mode, "block");
        // Held by the descriptor alone: the connection that asked is gone by now.
        EXPECT_TRUE(logind.IsHeld(0));
    }
    EXPECT_TRUE(logind.WaitReleased(0));
}

TEST(SleepInhibitor, AProgramStartedMeanwhileDoesNotKeepItHeld)
{
    CFakeLogind logind;
    ASSERT_EQ(logind.Problem(), "");
    pid_t child = -1;
    {
        const CSleepInhibitor awake;
        ASSERT_TRUE(awake.IsHeld());
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    const bool released = logind.WaitReleased(0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(released) << "the program started during the download holds the inhibitor";
}

TEST(SleepInhibitor, OneHeldPerInstance)
{
    CFakeLogind logind;
    ASSERT_EQ(logind.Problem(), "");
    std::optional<CSleepInhibitor> first, second;
    first.emplace();
    second.emplace();
    ASSERT_EQ(logind.Calls().size(), 2u);
    first.reset();
    EXPECT_TRUE(logind.WaitReleased(0));
    EXPECT_TRUE(logind.IsHeld(1));
    second.reset();
    EXPECT_TRUE(logind.WaitReleased(1));
}

// Where nothing can be held: nothing is, and the bound is kept.
TEST(SleepInhibitor, WithoutAnInhibitorNothingIsHeldWithinTheBound)
{
    const struct
    {
        const char* name;
        bool bus;     // a system bus runs
        bool logind;  // logind's name is owned on it
        CFakeLogind::Answer answer;
        bool called;  // the call reaches logind
    } cases[] = {
        {"no system bus", false, false, CFakeLogind::Answer::Grant, false},
        {"a bus without logind", true, false, CFakeLogind::Answer::Grant, false},
        {"logind refuses", true, true, CFakeLogind::Answer::Refuse, true},
        {"logind never answers", true, true, CFakeLogind::Answer::Silent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CFakeLogind> logind;
        std::optional<CSystemBusAddress> missing;
        if (c.bus) {
            logind.emplace(c.logind);
            ASSERT_EQ(logind->Problem(), "");
            logind->SetAnswer(c.answer);
        } else {
            missing.emplace("unix:path=" + (std::filesystem::temp_directory_path() /
                                            ("brisel-no-bus-" + std::to_string(::getpid())))
                                               .string());
        }
        const auto start = steady_clock::now();
        const CSleepInhibitor awake;
        const auto took = steady_clock::now() - start;
        EXPECT_FALSE(awake.IsHeld());
        EXPECT_LT(took, kBound + kSlack);
        if (logind) {
            EXPECT_EQ(logind->Calls().size(), c.called ? 1u : 0u);
        }
    }
}

TEST(SleepInhibitor, NoBusCostsNothingNoticeable)
{
    const CSystemBusAddress missing("unix:path=/nonexistent/brisel-no-bus");
    const auto start = steady_clock::now();
    const CSleepInhibitor awake;
    EXPECT_FALSE(awake.IsHeld());
    EXPECT_LT(steady_clock::now() - start, milliseconds(100));
}
}  // namespace
