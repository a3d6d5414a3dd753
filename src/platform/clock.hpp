#pragma once
#include <cstdint>
#include <string>

namespace vesnor::platform {

// Current time as Unix seconds.
std::int64_t now_unix_seconds();
// Current UTC time as RFC 3339 text ("2026-12-14T13:05:09Z").
std::string now_rfc3339();
// A Unix time as RFC 3339 text in UTC.
std::string rfc3339_from_unix(std::int64_t unix_seconds);
// Time of day in UTC of a Unix time, "HH:MM:SS", for log lines.
std::string utc_time_of_day(std::int64_t unix_seconds);

}  // namespace vesnor::platform
