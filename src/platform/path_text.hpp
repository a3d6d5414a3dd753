#pragma once
// Paths as UTF-8 text. A Linux path is bytes and a Windows path is UTF-16
// that may hold lone surrogates, so either can fail to be Unicode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesnor::platform {

// A path's native text (UTF-8 bytes on Linux, UTF-16 on Windows), for paths
// made by the thousand and handed straight to the system: a
// std::filesystem::path parses its text into parts when it is made.
using PathText = std::filesystem::path::string_type;

// The path as UTF-8; nullopt when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// A path from UTF-8 text. Every text-to-path conversion goes through here:
// on Windows a narrow std::string would be read in the ANSI code page.
std::filesystem::path utf8_path(std::string_view utf8);

// root / utf8_path(relative) with the preferred separators, for a relative
// path whose segments "/" separates (no root, no "." or ".." segment): built
// in one piece, where the join parses both halves and copies the root's parts.
std::filesystem::path utf8_path_under(const std::filesystem::path& root, std::string_view relative);
// The same path as native text, not parsed into parts.
PathText utf8_path_text_under(const std::filesystem::path& root, std::string_view relative);

// The path of a native text.
std::filesystem::path native_path(const PathText& text);

// The path as UTF-8, with U+FFFD for what is not valid Unicode.
std::string path_utf8_lossy(const std::filesystem::path& path);

}  // namespace vesnor::platform
