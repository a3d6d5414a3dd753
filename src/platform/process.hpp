#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesnor::platform {

// Full path of the running executable, or nullopt when it cannot be found.
std::optional<std::filesystem::path> executable_path();

// The process's arguments after the program name, as UTF-8 text. Linux takes
// them from argv; Windows from GetCommandLineW (argv is in the ANSI code page).
std::vector<std::string> command_line_args(int argc, char** argv);

// The system's numeric id of the calling thread.
std::uint64_t current_thread_id();

}  // namespace vesnor::platform
