/*
 * Formats Unix seconds as UTC text by integer arithmetic alone, with no time zone lookup. A time
 * is split into whole days and seconds within the day, and the days are turned into a calendar
 * date.
 */
#include "platform/clock.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vesnor::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down where plain division rounds towards zero. For -1 second the day is -1, not 0, which
// leaves 86399 seconds and gives 23:59:59 on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of its counted year. Day 0
    // of 1970 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year, so they belong to the next calendar year: 369 +
    // 1600 + 1 = 1970.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

}  // namespace

std::int64_t now_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string now_rfc3339() { return rfc3339_from_unix(now_unix_seconds()); }

std::string rfc3339_from_unix(std::int64_t unix_seconds) {
    std::int64_t days = floor_div(unix_seconds, kSecondsPerDay);
    std::int64_t secs = unix_seconds - days * kSecondsPerDay;
    CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, secs / 3600,
                       secs / 60 % 60, secs % 60);
}

std::string utc_time_of_day(std::int64_t unix_seconds) {
    std::int64_t secs = unix_seconds - floor_div(unix_seconds, kSecondsPerDay) * kSecondsPerDay;
    return fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace vesnor::platform
