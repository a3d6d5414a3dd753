#include "platform/native_name.hpp"

namespace vesnor::platform {

NativeText native_file_name(const std::filesystem::path& path) {
    const NativeText native = path.native();
    const auto slash = native.find_last_of('/');
    return slash == native.npos ? native : native.substr(slash + 1);
}

}  // namespace vesnor::platform
