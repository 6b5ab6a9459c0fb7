// A thread's own desktop: parallel downloads each show and wait on theirs, and the
// process's desktop stays what the others see.
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <thread>

// Two threads run at once, but neither result depends on which is quicker, since each records what
// it sees.
TEST(ThreadDesktop, AThreadsOwnDesktopIsSeenByThatThreadOnlyAndPutBackAfterItsScope)
{
    CHeadlessDesktop process, first, second;
    SetDesktop(&process);
    IDesktop* seenByFirst = nullptr;
    IDesktop* seenBySecond = nullptr;
    IDesktop* seenAfterScope = nullptr;
    std::thread a([&] {
        CThreadDesktopScope scope(&first);
        {
            // Scopes nest: "inner" goes to second, and the closing brace gives the thread first
            // again, not process, so "first" lands there.
            CThreadDesktopScope inner(&second);
            Desktop().MessageBox("inner", "", MB_OK);
        }
        seenByFirst = &Desktop();
        Desktop().MessageBox("first", "", MB_OK);
    });
    std::thread b([&] {
        seenBySecond = &Desktop();
        {
            CThreadDesktopScope none(nullptr);
        }
        seenAfterScope = &Desktop();
    });
    // The joins must come before the checks, which read what the threads wrote.
    a.join();
    b.join();
    EXPECT_EQ(seenByFirst, &first);
    EXPECT_EQ(seenBySecond, &process);
    EXPECT_EQ(seenAfterScope, &process);
    EXPECT_EQ(&Desktop(), &process);
    EXPECT_EQ(first.BoxTexts(), std::vector<std::string>{"first"});
    EXPECT_EQ(second.BoxTexts(), std::vector<std::string>{"inner"});
    EXPECT_TRUE(process.BoxTexts().empty());
    // The desktops are locals, so the process must let go of its pointer before they die.
    SetDesktop(nullptr);
}
