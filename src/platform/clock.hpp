#pragma once
#include <cstdint>
#include <string>

namespace vesnor::platform {

// Current time as Unix seconds.
std::int64_t now_unix_seconds();
// Current UTC time as RFC 3339 text ("2026-12-14T13:05:09Z").
std::string now_rfc3339();
// Seconds since midnight UTC and the parts "HH:MM:SS" of a Unix time, for log lines.
std::string utc_time_of_day(std::int64_t unix_seconds);

}  // namespace vesnor::platform
