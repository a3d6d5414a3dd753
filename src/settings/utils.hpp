#pragma once
// Small helpers shared by several parts of the launcher.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::settings {

// Trims Unicode white space at both ends, then removes every trailing "/".
// White space standing before those slashes stays: " /updater// " -> "/updater".
std::string trim_trailing_slash(std::string_view text);

// "{n} B" below 1024, else the value in KB, MB or GB (powers of 1024) with two
// decimals, rounded to nearest with ties to even on the exact binary value.
std::string format_byte_size(std::uint64_t bytes);


}  // namespace vesnor::settings
