#include "platform/path_text.hpp"

#include "core/text.hpp"

namespace vesnor::platform {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    if (!text::is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string path_utf8_lossy(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

}  // namespace vesnor::platform
