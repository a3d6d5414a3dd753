#pragma once
// Starting other programs: a process in a folder with arguments, the Windows
// shell for programs that demand administrator rights, and the Windows
// command-line rule (pure text, so it is the same and tested everywhere).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::platform {

// The system error with which Windows refuses a normal start of a program
// that demands administrator rights (ERROR_ELEVATION_REQUIRED).
inline constexpr int kErrorElevationRequired = 740;

// Starts `program` with `args` in `working_dir` (none when empty) and does not
// wait for it: no creation flags, the caller's standard handles and
// environment are inherited, no handle to the child is kept. Returns the new
// process's id; a failure is the system error, with its code in os_code().
// An argument holding a NUL character is refused (EINVAL) rather than cut.
// Linux: posix_spawn (the working folder set in the child); the child is
// reaped in the background so it leaves no zombie behind.
// Windows: CreateProcessW with the command line of windows_command_line.
base::Result<std::uint64_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& working_dir);

// Whether this system hands programs to a shell that can ask for elevation
// (Windows); elsewhere shell_execute only reports that it is not available.
bool shell_execute_available();

// ShellExecuteW with no owner window, `verb` (nullopt: the default action),
// `file`, `parameters` (nullopt: none, not an empty text), `directory` and
// SW_SHOWNORMAL; the call's raw result, which is above 32 on success.
base::Result<std::int64_t> shell_execute(const std::optional<std::string>& verb, const std::filesystem::path& file,
                                   const std::optional<std::string>& parameters,
                                   const std::filesystem::path& directory);

// Whether paths of this system have the Windows short (8.3) form.
bool has_short_path_names();

// GetShortPathNameW: the length needed with the terminator when `size` is too
// small (or there is no buffer), else the length written without it; 0 on
// failure. `path` is UTF-16 without a terminator. Linux: always 0.
std::uint32_t short_path_name(const std::u16string& path, char16_t* buffer, std::uint32_t size);

// One argument as the usual Windows command-line parsing reads it back: an
// empty argument or one holding a space or a tab is wrapped in double quotes;
// a double quote inside gets a backslash, and the backslashes standing right
// before it are doubled; inside quotes, trailing backslashes are doubled too
// so they do not escape the closing quote. UTF-8 in, UTF-8 out.
std::string windows_quote_argument(std::string_view arg);

// The whole command line: the program always in double quotes (program names
// cannot hold a double quote and take no backslash escapes), then each
// argument quoted as above, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace vesnor::platform
