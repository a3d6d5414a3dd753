/*
 * Hands an address to a libcurl URL handle and copies each part into a string of its own, so the
 * result does not depend on the handle, which is freed on every return.
 */
#include "base/curl_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace vesnor::base::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part the address lacks makes curl_url_get fail and leaves the result empty. The text libcurl
// allocates must go back through curl_free, which accepts null.
std::string part_of(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
}

}  // namespace

std::optional<CurlUrlParts> curl_url_parts(std::string_view address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string text(address);
    // Without this flag libcurl would refuse schemes it has no transfer support for.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    CurlUrlParts parts;
    parts.scheme = part_of(url.get(), CURLUPART_SCHEME);
    parts.host = part_of(url.get(), CURLUPART_HOST);
    parts.port = part_of(url.get(), CURLUPART_PORT);
    parts.user = part_of(url.get(), CURLUPART_USER);
    parts.password = part_of(url.get(), CURLUPART_PASSWORD);
    return parts;
}

}  // namespace vesnor::base::url
