/*
 * Reads a file whole and hands its bytes on only once they prove to be valid UTF-8; a read error
 * reaches the caller as it came.
 */
#include "settings/text_file.hpp"

#include "base/text.hpp"
#include "platform/atomic_file.hpp"

namespace vesnor::settings {

base::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto data = platform::read_file(path);
    if (!data) return data.error();
    if (!base::text::is_valid_utf8(*data)) return base::Error("stream did not contain valid UTF-8");
    return data;
}

}  // namespace vesnor::settings
