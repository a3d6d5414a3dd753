/*
 * Leaves the path rules to detail::file_url_path_text and turns its UTF-8 text into a path.
 */
#include "platform/file_url.hpp"

#include "platform/path_text.hpp"

namespace vesnor::platform {

std::optional<std::filesystem::path> file_url_to_path(const base::url::ParsedUrl& url) {
    auto text = detail::file_url_path_text(url);
    if (!text) return std::nullopt;
    return utf8_path(*text);
}

}  // namespace vesnor::platform
