// The thread's execution state while an inhibitor lives: what a call of
// SetThreadExecutionState gives back is the state before it, so asking again with
// the same state shows what was set without changing it.

#include "platform/CSleepInhibitor.h"
#include "platform/Win32Defs.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

TEST(SleepInhibitor, KeepsTheSystemAwakeUntilItEnds)
{
    ASSERT_NE(SetThreadExecutionState(ES_CONTINUOUS), 0u);
    {
        const CSleepInhibitor awake;
        EXPECT_TRUE(awake.IsHeld());
        EXPECT_EQ(SetThreadExecutionState(kAwake), kAwake);
    }
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS) << "left awake after it ended";
}

TEST(SleepInhibitor, OneEndingInsideAnotherLeavesTheOuterHeld)
{
    ASSERT_NE(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED), 0u);
    {
        std::optional<CSleepInhibitor> inner;
        inner.emplace();
        inner.reset();
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    }
    SetThreadExecutionState(ES_CONTINUOUS);
}
}  // namespace
