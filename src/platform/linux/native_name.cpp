/*
 * Cuts a path down to the text after its last slash: "/a/b" gives "b", and "/a/" gives empty text.
 */
#include "platform/native_name.hpp"

namespace vesnor::platform {

NativeText native_file_name(const std::filesystem::path& path) { return native_file_name(NativeText(path.native())); }

NativeText native_file_name(NativeText text) {
    const auto slash = text.find_last_of('/');
    return slash == text.npos ? text : text.substr(slash + 1);
}

}  // namespace vesnor::platform
