#pragma once
// Paths as UTF-8 text. A Linux path is bytes and a Windows path is UTF-16
// that may hold lone surrogates, so either can fail to be Unicode.

#include <filesystem>
#include <optional>
#include <string>

namespace vesnor::platform {

// The path as UTF-8; nullopt when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path as UTF-8, with U+FFFD for what is not valid Unicode.
std::string path_utf8_lossy(const std::filesystem::path& path);

}  // namespace vesnor::platform
