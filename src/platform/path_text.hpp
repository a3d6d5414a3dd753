#pragma once
// Paths as UTF-8 text. A Linux path is bytes and a Windows path is UTF-16
// that may hold lone surrogates, so either can fail to be Unicode.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesnor::platform {

// A path's native text (UTF-8 bytes on Linux, UTF-16 on Windows), for paths
// made by the thousand and handed straight to the system: a
// std::filesystem::path parses its text into parts when it is made.
using PathText = std::filesystem::path::string_type;
using PathTextView = std::basic_string_view<std::filesystem::path::value_type>;

// A path's folder and name cut from its text at the last separator, as
// parent_path() and filename() give them but without parsing the path into
// parts: the folder is "" when there is none, and keeps no trailing separator
// unless it is the root itself.
inline std::pair<PathTextView, PathTextView> folder_and_name_of(const std::filesystem::path& path) {
    const PathTextView text = path.native();
    constexpr std::filesystem::path::value_type kSeparators[] = {'/', std::filesystem::path::preferred_separator, 0};
    const std::size_t cut = text.find_last_of(kSeparators);
    if (cut == PathTextView::npos) return {PathTextView(), text};
    std::size_t end = cut;
    while (end > 0 && PathTextView(kSeparators).find(text[end - 1]) != PathTextView::npos) --end;
    if (end == 0) end = 1;  // the root
    return {text.substr(0, end), text.substr(cut + 1)};
}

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
