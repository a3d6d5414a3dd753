/*
 * Accepts an address only after three checks in order: no blanks or control bytes, a successful
 * parse, then an http or https scheme with a host.
 */
#include "desktop/open_uri.hpp"

#include <algorithm>

#include "base/curl_url.hpp"
#include "base/text.hpp"

namespace vesnor::desktop {

namespace {

bool has_space_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes would be negative and count as control characters
        // without this.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

bool is_web_address(std::string_view url) {
    if (url.empty() || has_space_or_control(url)) return false;
    // No default scheme: "example.com/x" is relative and refused.
    const auto parts = base::url::curl_url_parts(url);
    if (!parts) return false;
    const std::string scheme = base::text::to_lower_ascii(parts->scheme);
    return (scheme == "http" || scheme == "https") && !parts->host.empty();
}

}  // namespace vesnor::desktop
