/*
 * Reads a response body into memory under a byte limit and sorts failures by when they happened.
 * The head callback can end the transfer before the body is read, the chunk callback while it
 * arrives; afterwards the recorded flags decide which error the caller gets.
 */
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
    // Written as a subtraction because bound + kBlobBodyMargin could wrap around before it is
    // compared.
    if (ZSTD_isError(bound) || bound > kMost - kBlobBodyMargin) return kMost;
    return bound + kBlobBodyMargin;
}

GetOutcome bounded_get(const core::HttpClient& client, const BoundedGet& request) {
    const settings::BodyLimit bound{request.limit, request.file};
    core::HttpRequest http;
    http.url = request.url;
    http.cancel = request.cancel;
    GetOutcome out;
    std::optional<int> refused;
    bool announced_over = false;
    core::HttpTransfer transfer = client.send(
        http,
        [&](const core::HttpHead& head) {
            if (head.status >= 400 && head.status <= request.last_refused_status) {
                refused = head.status;
                return false;
            }
            announced_over = settings::announces_over(head, request.limit);
            return !announced_over;
        },
        [&](std::string_view chunk) { return settings::append_within(out.body, chunk, bound); });
    // The head callback's own verdicts are looked at before the transfer's result, so a deliberate
    // stop is reported by its cause.
    if (refused) {
        out.error = core::http_status_error(*refused, request.url);
    } else if (announced_over) {
        out.error = settings::body_over_limit(bound);
        out.body_failed = true;
    } else if (!transfer.ok()) {
        out.error = *transfer.error;
        out.body_failed = transfer.head.has_value();
    }
    // A partly received body never reaches the caller beside an error.
    if (out.error) out.body.clear();
    return out;
}

}  // namespace vesnor::mods
