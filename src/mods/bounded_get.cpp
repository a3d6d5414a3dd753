#include "mods/bounded_get.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <limits>

namespace vesnor::mods {

namespace {

Error over_limit(const BoundedGet& request) {
    return Error(fmt::format("{}: ответ сервера больше {} байт, загрузка прервана", request.file, request.limit));
}

}  // namespace

std::uint64_t blob_body_limit(std::uint64_t decoded_size) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    if (decoded_size > std::numeric_limits<std::size_t>::max()) return kMost;
    // Fails only for sizes past anything memory could hold.
    const std::size_t bound = ZSTD_compressBound(static_cast<std::size_t>(decoded_size));
    if (ZSTD_isError(bound) || bound > kMost - kBlobBodyMargin) return kMost;
    return bound + kBlobBodyMargin;
}

GetOutcome bounded_get(const HttpClient& client, const BoundedGet& request) {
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
            const std::optional<std::uint64_t> length = head.content_length();
            announced_over = length && *length > request.limit;
            return !announced_over;
        },
        [&](std::string_view chunk) -> Status {
            if (chunk.size() > request.limit - out.body.size()) return over_limit(request);
            out.body.append(chunk);
            return {};
        });
    if (refused) {
        out.error = http_status_error(*refused, request.url);
    } else if (announced_over) {
        out.error = over_limit(request);
        out.body_failed = true;
    } else if (!transfer.ok()) {
        out.error = *transfer.error;
        out.body_failed = transfer.head.has_value();
    }
    if (out.error) out.body.clear();
    return out;
}

}  // namespace vesnor::mods
