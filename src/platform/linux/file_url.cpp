/*
 * Takes the path out of a file URL by the POSIX rules.
 */
#include "platform/file_url.hpp"

namespace vesnor::platform {

std::optional<std::string> detail::file_url_path_text(const base::url::ParsedUrl& url) {
    return base::url::posix_path_from_file_url(url);
}

}  // namespace vesnor::platform
