#pragma once
#include <filesystem>
#include <optional>

namespace vesnor::platform {

// Full path of the running executable, or nullopt when it cannot be found.
std::optional<std::filesystem::path> executable_path();

}  // namespace vesnor::platform
