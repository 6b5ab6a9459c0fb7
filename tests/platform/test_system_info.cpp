#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

TEST(UtcTimeText, IsoWithMillisecondsOnEveryDay)
{
    using namespace std::chrono;
    const struct
    {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1714566896789, "2024-05-01T12:34:56.789Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},  // a leap day, its last millisecond
        {951782399999, "2000-02-28T23:59:59.999Z"},
        {2208988800000, "2040-01-01T00:00:00.000Z"},  // past a 32-bit time_t
        {-1, "1969-12-31T23:59:59.999Z"},             // before the epoch: the day before, not a negative field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(UtcTimeText(system_clock::time_point(milliseconds(c.ms))), c.text);
    }
    // Finer than a millisecond is cut, never rounded up into the next second.
    EXPECT_EQ(UtcTimeText(system_clock::time_point(microseconds(59999999))), "1970-01-01T00:00:59.999Z");
}
