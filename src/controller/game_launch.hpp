#pragma once
// Starting the game client of the active edition in its folder, optionally
// logged in with an autologin account. The game runs on its own: nothing
// waits for it and no handle to it is kept. When Windows refuses the normal
// start because the client demands administrator rights, the start goes
// through the Windows shell, which shows the elevation prompt.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "controller/context.hpp"
#include "controller/services.hpp"

namespace vesnor::controller {

// The game folder joined with the executable text trimmed of white space: a
// relative text is appended, an absolute one replaces the folder.
std::filesystem::path game_full_path(std::string_view game_exe, const std::filesystem::path& game_folder);

// None without an account; else "account={login}" and "password={password}",
// in that order, each as it is.
std::vector<std::string> game_arguments(const std::optional<GameAccount>& autologin);

// Starts the game client and reports GameLaunched or Error on `ui_events`
// (log target "Launcher"; the password is never logged). Blocks only until
// the process is created or the shell call returns. The game folder's lock is
// held for that time only: while another holder has it, nothing starts and the
// Error is the lock's ("Папка игры уже обновляется другим лаунчером: {folder}").
void launch_game_client(const std::string& game_exe, const std::filesystem::path& game_folder,
                        const UiEventSender& ui_events, const std::optional<GameAccount>& autologin);

// ---------------------------------------------------------------- start through the Windows shell

// The shell's parameter text: each argument holding a space or a double quote
// goes in double quotes with a backslash before every double quote, the others
// as they are, separated by one space; nullopt (no text at all) without arguments.
std::optional<std::string> shell_parameter_text(const std::vector<std::string>& args);

// ShellExecuteW as platform::shell_execute offers it: verb (nullopt: the
// default action), file, parameters, folder; the raw result (above 32 is success).
using ShellExecuteFn = std::function<base::Result<std::int64_t>(
    const std::optional<std::string>& verb, const std::filesystem::path& file,
    const std::optional<std::string>& parameters, const std::filesystem::path& directory)>;

// The start after the normal one was refused for want of elevation: canonical
// paths, the default action, then the verb "runas". Logs and reports
// GameLaunched or Error like launch_game_client.
void launch_game_client_through_shell(const std::filesystem::path& full_path, const std::filesystem::path& game_folder,
                                      const std::vector<std::string>& args, const UiEventSender& ui_events,
                                      const ShellExecuteFn& shell_execute);

// ---------------------------------------------------------------- paths handed to the system

// GetShortPathNameW as platform::short_path_name offers it.
using ShortPathNameFn = std::function<std::uint32_t(const std::u16string& path, char16_t* buffer, std::uint32_t size)>;

// The path rule, on UTF-16 text: "\\?\UNC\" at the start becomes "\\", else a
// leading "\\?\" is removed; a text with any unit above 127 is replaced by
// its short form when the system gives one that is wholly ASCII (asked first
// without a buffer for the length n, then with n units; used only when the
// length f returned satisfies 0 < f < n).
std::u16string resolve_game_launch_path_text(std::u16string text, const ShortPathNameFn& short_path_name);

// The form of a path handed to process creation and to the shell. On systems
// without extended-length prefixes and short names (Linux) the path as it is.
std::filesystem::path resolve_game_launch_path(const std::filesystem::path& path);

}  // namespace vesnor::controller
