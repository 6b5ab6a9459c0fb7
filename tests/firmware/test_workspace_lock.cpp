#include "FirmwareFiles.h"
#include "firmware/WorkspaceLock.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// The lock of a workspace is what tells a live instance's folder from a dead one's:
// while it is held nobody else takes it, once released the next one may.
TEST(WorkspaceLock, AHeldWorkspaceIsRefusedToEveryOtherLockUntilReleased)
{
    CTempFolder base;
    CWorkspaceLock owner;
    std::string folder;
    ASSERT_TRUE(owner.CreateFolder(base.Path(), "TEMP-", folder));
    EXPECT_TRUE(owner.IsHeld());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::path(folder).filename().string().size(), 11u) << folder;
    EXPECT_TRUE(fs::is_empty(folder));

    CWorkspaceLock sweeper;
    EXPECT_FALSE(sweeper.Lock(folder)) << "a live instance's workspace";
    EXPECT_FALSE(sweeper.IsHeld());
    owner.Release();
    EXPECT_TRUE(sweeper.Lock(folder)) << "a dead instance's workspace";
    CWorkspaceLock third;
    EXPECT_FALSE(third.Lock(folder)) << "held by the sweeper while it deletes";
}

TEST(WorkspaceLock, EachWorkspaceIsNewAndOnlyAFolderIsLocked)
{
    CTempFolder base;
    CWorkspaceLock a, b;
    std::string first, second;
    ASSERT_TRUE(a.CreateFolder(base.Path(), "TEMP-", first));
    ASSERT_TRUE(b.CreateFolder(base.Path(), "TEMP-", second));
    EXPECT_NE(first, second);

    CWorkspaceLock lock;
    EXPECT_FALSE(lock.Lock(base.Path() + "/TEMP-gone00")) << "no such folder";
    const std::string file = base.Write("TEMP-file00", "x");
    EXPECT_FALSE(lock.Lock(file)) << "a file is no workspace";
    EXPECT_FALSE(lock.IsHeld());
}
