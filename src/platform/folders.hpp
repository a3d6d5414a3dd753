#pragma once
// Known folders. The Windows variables come first on every platform when set
// and not empty: APPDATA (roaming), LOCALAPPDATA then APPDATA (local),
// ProgramData then ALLUSERSPROFILE (machine-wide). Otherwise Windows asks the
// shell for the known folder; Linux uses the XDG folders:
//   roaming   $XDG_CONFIG_HOME, else ~/.config
//   local     $XDG_DATA_HOME, else ~/.local/share
//   machine   /var/lib
//   desktop   $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of user-dirs.dirs in the
//             roaming folder, else ~/Desktop
// XDG variables that hold a relative path are ignored, as the XDG rules say.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesnor::platform {

// Per-user roaming folder.
std::optional<std::filesystem::path> roaming_app_data_dir();
// Per-user local folder.
std::optional<std::filesystem::path> local_app_data_dir();
// Machine-wide data.
std::optional<std::filesystem::path> program_data_dir();
// The user's desktop.
std::optional<std::filesystem::path> desktop_dir();
// Temporary folder (Windows: GetTempPathW; Linux: TMPDIR, else /tmp).
std::filesystem::path temp_dir();

// UTF-8 text of a path, the same on every platform (a plain std::string would
// go through the Windows ANSI code page); the way back is utf8_path
// (platform/path_text.hpp).
std::string path_to_utf8(const std::filesystem::path& path);

// The value of `key` (e.g. "XDG_DESKTOP_DIR") in the text of an XDG
// user-dirs.dirs file: "$HOME" at the start is replaced by `home`; nullopt
// when the key is absent or its value is not an absolute path.
std::optional<std::filesystem::path> xdg_user_dir_from(std::string_view user_dirs_text, std::string_view key,
                                                       const std::filesystem::path& home);

}  // namespace vesnor::platform
