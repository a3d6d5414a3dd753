/*
 * Decides whether the game client runs by comparing lower-cased process names with the configured
 * executable's file name and a fixed list of client names.
 */
#include "mods/detection.hpp"

#include <array>

#include "base/text.hpp"
#include "platform/process_list.hpp"

namespace vesnor::mods {

namespace {

// Entries must be lower case, because is_client_among compares them with lower-cased process
// names.
constexpr std::array<std::string_view, 4> kClientNames = {"qx.exe", "qx.bin", "qexland2.exe", "rurederev.exe"};

}  // namespace

std::string configured_client_name(std::string_view game_exe) {
    // The last component, whichever separator the configuration uses.
    while (!game_exe.empty() && (game_exe.back() == '/' || game_exe.back() == '\\')) game_exe.remove_suffix(1);
    // For "System\Play.EXE/" the final slash is gone by now, the cut falls on the backslash, and
    // the result is "play.exe".
    const std::size_t cut = game_exe.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? game_exe : game_exe.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || !base::text::is_valid_utf8(name)) return "qx.exe";
    return base::text::to_lower(name);
}

bool is_client_among(std::string_view game_exe, const std::vector<std::string>& process_names) {
    const std::string configured = configured_client_name(game_exe);
    for (const std::string& process : process_names) {
        const std::string name = base::text::to_lower(process);
        if (name == configured) return true;
        // The built-in names count even when another executable is configured.
        for (std::string_view builtin : kClientNames) {
            if (name == builtin) return true;
        }
    }
    return false;
}

bool is_game_running(const std::string& game_exe) {
    return is_client_among(game_exe, platform::running_process_names());
}

}  // namespace vesnor::mods
