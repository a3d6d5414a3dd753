#pragma once
// Windows path text read by Windows rules on every system: settings and
// update sources name Windows folders even where the launcher is tested.

#include <cstddef>
#include <string_view>

namespace vesnor::windows_path {

bool is_separator(char c);  // "\" or "/"

// The end of the path component that begins at `from`.
std::size_t component_end(std::string_view s, std::size_t from);

// The length of the prefix at the start of `s`: "C:", "\\server\share",
// "\\?\..." (with its disk, "UNC\server\share" or name), "\\.\name"; 0 when none.
std::size_t prefix_length(std::string_view s);

// True for a path that names a place on its own: a drive with its root
// ("C:\", "C:/"), a share ("\\server\share"), or a verbatim or device path
// ("\\?\...", "\\.\..."). "C:x" and "\x" depend on the current drive or
// folder, and "\\server" without a share names no folder.
bool is_absolute(std::string_view path);

}  // namespace vesnor::windows_path
