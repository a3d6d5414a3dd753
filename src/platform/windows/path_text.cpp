/*
 * Converts between paths, which hold UTF-16 on Windows, and UTF-8 text. On the way to UTF-8, one
 * function refuses a name that is not valid UTF-16 and another returns the converted text
 * regardless.
 */
#include "platform/path_text.hpp"

#include "base/text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

// A lone surrogate, which Windows allows in file names, gives no value here, so returned text
// stands for the exact path.
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    bool valid = true;
    std::string out = base::text::utf8_from_utf16(std::wstring_view(path.native()), valid);
    if (!valid) return std::nullopt;
    return out;
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(win::to_wide(utf8)); }

std::filesystem::path utf8_path_under(const std::filesystem::path& root, std::string_view relative) {
    // The join's rules for drives and shares are Windows' own: kept as they are.
    std::filesystem::path tail = utf8_path(relative);
    tail.make_preferred();
    // A tail with its own drive replaces the root: "C:/x" under D:\data gives C:\x.
    return root / tail;
}

PathText utf8_path_text_under(const std::filesystem::path& root, std::string_view relative) {
    return utf8_path_under(root, relative).native();
}

std::filesystem::path native_path(const PathText& text) { return std::filesystem::path(text); }

// For text that is shown, not turned back into a path: `valid` is ignored.
std::string path_utf8_lossy(const std::filesystem::path& path) {
    bool valid = true;
    return base::text::utf8_from_utf16(std::wstring_view(path.native()), valid);
}

}  // namespace vesnor::platform
