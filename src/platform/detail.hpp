#pragma once
// What each operating system supplies to the portable parts of the platform layer.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace vesnor::platform {
struct WindowsVersion;  // platform/os_version.hpp, which uses this header's hooks
}

namespace vesnor::platform::detail {

// The known folders when their variables are not set.
std::optional<std::filesystem::path> roaming_app_data_fallback();
std::optional<std::filesystem::path> local_app_data_fallback();
std::optional<std::filesystem::path> program_data_fallback();

// The version as the system reports it; nullopt when it cannot be read.
std::optional<WindowsVersion> read_os_version();

// Whether creating a file failed only because its name is already taken.
bool is_name_taken(const base::Error& error);

// Each backend's replace_file_durably calls this right before its rename.
void before_replace_rename(const std::filesystem::path& temp);

}  // namespace vesnor::platform::detail
