#pragma once
// The local path a file URL names, by the path rules of this system: a
// Windows build reads drives and shares, a Linux build reads "/" paths.

#include <filesystem>
#include <optional>
#include <string>

#include "base/url.hpp"

namespace vesnor::platform {

// nullopt when the URL names no local path here.
std::optional<std::filesystem::path> file_url_to_path(const base::url::ParsedUrl& url);

namespace detail {

// The path as UTF-8 text by this system's rules; each system supplies it.
std::optional<std::string> file_url_path_text(const base::url::ParsedUrl& url);

}  // namespace detail

}  // namespace vesnor::platform
