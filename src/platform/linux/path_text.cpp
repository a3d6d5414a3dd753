/*
 * Converts between paths and UTF-8 text. A native path is plain bytes here, so text becomes a path
 * unchecked, while the way back must handle invalid UTF-8: path_utf8 gives nothing for it, and
 * path_utf8_lossy still gives a string.
 */
#include "platform/path_text.hpp"

#include "base/text.hpp"

namespace vesnor::platform {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    if (!base::text::is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::filesystem::path utf8_path_under(const std::filesystem::path& root, std::string_view relative) {
    return std::filesystem::path(utf8_path_text_under(root, relative));
}

// Unlike the path operator /, this never lets an absolute `relative` replace the root: "/r" and
// "/x" give "/r//x".
PathText utf8_path_text_under(const std::filesystem::path& root, std::string_view relative) {
    std::string text;
    text.reserve(root.native().size() + 1 + relative.size());
    text = root.native();
    // As the join: a separator unless the root is empty or already ends with one.
    if (!text.empty() && text.back() != '/') text += '/';
    text += relative;
    return text;
}

std::filesystem::path native_path(const PathText& text) { return std::filesystem::path(text); }

std::string path_utf8_lossy(const std::filesystem::path& path) { return base::text::lossy_utf8(path.native()); }

}  // namespace vesnor::platform
