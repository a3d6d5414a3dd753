#pragma once
// Windows path text read by Windows rules on every system: settings and
// update sources name Windows folders even where the launcher is tested.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesnor::core::windows_path {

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

// Why Windows cannot hold `name` (one path component, UTF-8) as a file or
// folder name, or reads it as another name; nullopt when it can. The rules:
// no control character and none of <>:"/\|?*; no dot or space at the end
// (Windows drops them); and no device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, also with the digits ¹²³) in any letter case, before the first dot
// or alone ("aux.dat" opens the device AUX).
std::optional<std::string> refused_name(std::string_view name);

// The path as Windows compares names: every character of the basic plane
// in upper case by its simple Unicode mapping, as NTFS does, the others as
// they are. Two paths Windows takes for one file have the same key.
std::string name_key(std::string_view path);

}  // namespace vesnor::core::windows_path
