#pragma once
// How the release tools fail: an exception whose text names the path and the
// system's reason, paths shown as UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::release {

[[noreturn]] void fail(const std::string& what);

// "cannot {what} {path}: {reason}".
[[noreturn]] void fail_on(std::string_view what, const std::filesystem::path& path, const base::Error& reason);

std::string shown(const std::filesystem::path& path);

}  // namespace vesnor::release
