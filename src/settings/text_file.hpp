#pragma once
// Text files the launcher reads whole: its configuration and the bundle's previews.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vesnor::settings {

// Reads a whole file as UTF-8 text. Errors: the system's ("{} (os error {})"),
// or "stream did not contain valid UTF-8".
base::Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace vesnor::settings
