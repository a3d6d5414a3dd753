/*
 * Checks how Unix seconds are turned into UTC text, at day borders, around leap days and before
 * 1970.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vesnor::platform {
namespace {

TEST(PlatformClock, TimeOfDayAndRfc3339) {
    struct Case {
        std::int64_t unix_seconds;
        const char* time_of_day;
        const char* rfc3339;
    };
    // The row for -1 needs division that rounds down: it is second 86399 of the day before the
    // epoch, not a negative time on day 0.
    const Case cases[] = {
        {0, "00:00:00", "1970-01-01T00:00:00Z"},
        {86399, "23:59:59", "1970-01-01T23:59:59Z"},
        {951782400, "00:00:00", "2000-02-29T00:00:00Z"},   // leap day of a 400-year leap year
        {1797253509, "13:05:09", "2026-12-14T13:05:09Z"},
        {4107542400, "00:00:00", "2100-03-01T00:00:00Z"},  // 2100 is no leap year
        {-1, "23:59:59", "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_time_of_day(c.unix_seconds), c.time_of_day) << c.unix_seconds;
        EXPECT_EQ(rfc3339_from_unix(c.unix_seconds), c.rfc3339) << c.unix_seconds;
    }
}

TEST(PlatformClock, NowIsRfc3339) {
    EXPECT_TRUE(std::regex_match(now_rfc3339(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
    // The bound lies in late 2023, so a clock that returns zero fails.
    EXPECT_GT(now_unix_seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace vesnor::platform
