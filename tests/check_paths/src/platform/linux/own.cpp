// The platform layer makes paths from text itself: the check leaves it alone.
#include <filesystem>
#include <string_view>

namespace vesnor::platform {

std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(utf8);
}

}  // namespace vesnor::platform
