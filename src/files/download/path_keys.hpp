#pragma once
// Path texts as keys of the download run's folder records: looked up by a
// view of a path's text, so a look-up builds no string and no path (a
// filesystem::path built from text splits it into parts, each its own
// allocation, for every small file).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

namespace vesnor::patcher {

using PathText = std::filesystem::path::string_type;
using PathTextView = std::basic_string_view<std::filesystem::path::value_type>;

// Hash of a path text that also takes a view, for look-ups without a copy.
struct PathTextHash {
    using is_transparent = void;
    std::size_t operator()(PathTextView text) const { return std::hash<PathTextView>{}(text); }
};

// A path's folder and name cut from its text at the last separator: the
// folder is "" when there is none. The folder keeps no trailing separator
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

}  // namespace vesnor::patcher
