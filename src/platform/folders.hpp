#pragma once
// Known folders. Windows names come first: the variables APPDATA,
// LOCALAPPDATA and ProgramData (then ALLUSERSPROFILE) are read on every
// platform when set and not empty; on Linux, when unset, the XDG folders
// stand in (see docs/architecture.md for the mapping).

#include <filesystem>
#include <optional>

namespace vesnor::platform {

// Per-user roaming folder (APPDATA; Linux: $XDG_CONFIG_HOME or ~/.config).
std::optional<std::filesystem::path> roaming_app_data_dir();
// Per-user local folder (LOCALAPPDATA; Linux: $XDG_DATA_HOME or ~/.local/share).
std::optional<std::filesystem::path> local_app_data_dir();
// Machine-wide data (ProgramData, then ALLUSERSPROFILE; Linux: /var/lib).
std::optional<std::filesystem::path> program_data_dir();
// The user's desktop (Linux: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop).
std::optional<std::filesystem::path> desktop_dir();
// Temporary folder (TMP/TEMP; Linux: TMPDIR, else /tmp).
std::filesystem::path temp_dir();

}  // namespace vesnor::platform
