// The Download and Start commands' outcomes and the names scripts read them by, in
// records and in brisel-cli's JSON: a name once given is never changed.
#include "app/CDownloadCommand.h"
#include "app/CStartCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(DownloadOutcome, EachOutcomeKeepsTheNameScriptsRelyOn)
{
    const struct
    {
        DownloadOutcome outcome;
        const char* name;
        bool success;
    } cases[] = {
        {DownloadOutcome::Success, "success", true},
        {DownloadOutcome::NotLoaded, "not-loaded", false},
        {DownloadOutcome::Refused, "refused", false},
        {DownloadOutcome::PortFailed, "port-failed", false},
        {DownloadOutcome::Failed, "failed", false},
        {DownloadOutcome::Stopped, "stopped", false},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(DownloadOutcomeName(c.outcome), c.name);
        DownloadResult result;
        result.outcome = c.outcome;
        EXPECT_EQ(result.IsSuccess(), c.success);
        names.insert(DownloadOutcomeName(c.outcome));
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "two outcomes share a name";
    // A result nobody has filled in is not a success.
    EXPECT_STREQ(DownloadOutcomeName(DownloadResult{}.outcome), "failed");
}

TEST(StartOutcome, EachOutcomeKeepsTheNameScriptsRelyOn)
{
    const struct
    {
        StartOutcome outcome;
        const char* name;
        bool started;
    } cases[] = {
        {StartOutcome::Started, "started", true},
        {StartOutcome::Declined, "declined", false},
        {StartOutcome::Stopped, "stopped", false},
        {StartOutcome::PortFailed, "port-failed", false},
        {StartOutcome::Failed, "failed", false},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(StartOutcomeName(c.outcome), c.name);
        StartResult result;
        result.outcome = c.outcome;
        EXPECT_EQ(result.IsStarted(), c.started);
        names.insert(StartOutcomeName(c.outcome));
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "two outcomes share a name";
    EXPECT_FALSE(StartResult{}.IsStarted());
}

// Where an ending leaves the drive: said only when it stays in its bootloader,
// with the way back that fits how it was left.
TEST(DriveLeft, OnlyADriveLeftInItsBootloaderIsToldTheWayBack)
{
    const std::string start = "brisel-cli start --model RVK40 --port COM2";
    const struct
    {
        const char* what;
        DownloadOutcome outcome;
        bool transferReached;
        RunModeState runMode;
        EquipmentModel row;
        bool questionStopped;
        std::string said;
    } cases[] = {
        {"refused before writing", DownloadOutcome::Refused, false, RunModeState::NotReached, Equipment::RVK40, false, ""},
        {"port failed", DownloadOutcome::PortFailed, false, RunModeState::NotReached, Equipment::RVK40, false, ""},
        {"started", DownloadOutcome::Success, true, RunModeState::Sent, Equipment::RVK40, false, ""},
        {"a package done", DownloadOutcome::Success, true, RunModeState::NotReached, Equipment::RVK200, false, ""},
        {"No", DownloadOutcome::Success, true, RunModeState::Declined, Equipment::RVK40, false,
         "The drive stays in its bootloader (answered No): " + start + " starts its new firmware"},
        {"stopped at the question", DownloadOutcome::Success, true, RunModeState::Declined, Equipment::RVK40, true,
         "The drive stays in its bootloader (stopped at the question): " + start + " starts its new firmware"},
        // A run marks a port whose question a stop cut short as stopped: written whole all the same.
        {"stopped at the question, as a run records it", DownloadOutcome::Stopped, true, RunModeState::Declined,
         Equipment::RVK40, true,
         "The drive stays in its bootloader (stopped at the question): " + start + " starts its new firmware"},
        {"stopped while writing", DownloadOutcome::Stopped, true, RunModeState::NotReached, Equipment::RVK40, false,
         "The drive stays in its bootloader: download again, or " + start + " once a download has completed"},
        {"failed while writing", DownloadOutcome::Failed, true, RunModeState::NotReached, Equipment::RVK40, false,
         "The drive stays in its bootloader: download again, or " + start + " once a download has completed"},
        {"a package failed", DownloadOutcome::Failed, true, RunModeState::NotReached, Equipment::RVK200, false,
         "The drive stays in its bootloader: download the package again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadResult result;
        result.outcome = c.outcome;
        result.bTransferReached = c.transferReached;
        result.runMode = c.runMode;
        EXPECT_EQ(DriveLeftText(result, c.row, c.questionStopped, start), c.said);
    }
}
