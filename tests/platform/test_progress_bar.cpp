/*
 * Sends a sequence of progress bar messages to one ProgressBarState and compares position and
 * limits after each, so a row starts from the state the row before it left. A second test adds
 * near the top of the int range.
 */
#include "platform/ProgressBarState.h"

#include <gtest/gtest.h>

TEST(ProgressBar, MessagesFollowTheCommonControl)
{
    struct Case { UINT msg; WPARAM w; LPARAM l; int pos, min, max; };
    const Case cases[] = {
        {PBM_SETRANGE, 0, static_cast<LPARAM>(MAKELONG(0, 100)), 0, 0, 100},
        {PBM_SETPOS, 40, 0, 40, 0, 100},
        {PBM_DELTAPOS, 70, 0, 100, 0, 100},            // clamped at the top
        {PBM_SETRANGE32, 0, 30000, 100, 0, 30000},
        {PBM_DELTAPOS, static_cast<WPARAM>(-500), 0, 0, 0, 30000},  // and at the bottom
        {PBM_SETRANGE32, 0, 20, 0, 0, 20},
        {PBM_SETPOS, 25, 0, 20, 0, 20},
    };
    ProgressBarState bar;
    for (const Case& c : cases) {
        bar.Apply(c.msg, c.w, c.l);
        EXPECT_EQ(bar.nPos, c.pos) << c.msg;
        EXPECT_EQ(bar.nMin, c.min) << c.msg;
        EXPECT_EQ(bar.nMax, c.max) << c.msg;
    }
}

TEST(ProgressBar, DeltaDoesNotOverflow)
{
    ProgressBarState bar;
    bar.Apply(PBM_SETRANGE32, 0, 0x7FFFFFFF);
    bar.Apply(PBM_SETPOS, 0x7FFFFFF0, 0);
    // The two values add up to more than an int can hold; the result must still be the upper
    // limit, not a wrapped negative number clamped to 0.
    bar.Apply(PBM_DELTAPOS, 0x7FFFFFF0, 0);
    EXPECT_EQ(bar.nPos, 0x7FFFFFFF);
}
