#include "platform/atomic_file.hpp"

namespace vesnor::platform {

std::filesystem::path sibling_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    return temp;
}

Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
    return replace_file_durably(target, sibling_temp_path(target), bytes);
}

}  // namespace vesnor::platform
