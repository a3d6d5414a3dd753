#include "mods/bounded_get.hpp"

#include <zstd.h>

#include <limits>

#include "settings/http_fetch.hpp"

namespace vesnor::mods {

std::uint64_t blob_body_limit(std::uint64_t decoded_size) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    if (decoded_size > std::numeric_limits<std::size_t>::max()) return kMost;
    // Fails only for sizes past anything memory could hold.
    const std::size_t bound = ZSTD_compressBound(static_cast<std::size_t>(decoded_size));
    if (ZSTD_isError(bound) || bound > kMost - kBlobBodyMargin) return kMost;
    return bound + kBlobBodyMargin;
}

GetOutcome bounded_get(const HttpClient& client, const BoundedGet& request) {
    const BodyLimit bound{request.limit, request.file};
    HttpRequest http;
    http.url = request.url;
    http.cancel = request.cancel;
    GetOutcome out;
    std::optional<int> refused;
    bool announced_over = false;
    HttpTransfer transfer = client.send(
        http,
        [&](const HttpHead& head) {
            if (head.status >= 400 && head.status <= request.last_refused_status) {
                refused = head.status;
                return false;
            }
            announced_over = announces_over(head, request.limit);
            return !announced_over;
        },
        [&](std::string_view chunk) { return append_within(out.body, chunk, bound); });
    if (refused) {
        out.error = http_status_error(*refused, request.url);
    } else if (announced_over) {
        out.error = body_over_limit(bound);
        out.body_failed = true;
    } else if (!transfer.ok()) {
        out.error = *transfer.error;
        out.body_failed = transfer.head.has_value();
    }
    if (out.error) out.body.clear();
    return out;
}

}  // namespace vesnor::mods
