#pragma once
// Whether the game client runs: no mod is installed or removed meanwhile.

#include <string>
#include <string_view>
#include <vector>

namespace vesnor::mods {

// The configured executable's file name, lower-cased ("qx.exe" when it names no file).
std::string configured_client_name(std::string_view game_exe);

// Whether one of `process_names` is the configured name or a built-in client
// name ("qx.exe", "qx.bin", "qexland2.exe", "rurederev.exe"), compared lower-cased.
bool is_client_among(std::string_view game_exe, const std::vector<std::string>& process_names);

// The same over the processes running now; false when they cannot be listed.
bool is_game_running(const std::string& game_exe);

}  // namespace vesnor::mods
