#pragma once
// The mods' downloads (catalog, its signature, a mod manifest, a blob) are
// read whole into memory, so each is bounded while it arrives: a response
// that announces or brings more than its limit is refused at that point,
// with an error that names the file.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"

namespace vesnor::mods {

// Sizes no real catalog, signature or mod manifest reaches.
inline constexpr std::uint64_t kCatalogBodyLimit = 16ull << 20;
inline constexpr std::uint64_t kSignatureBodyLimit = 4ull << 10;
inline constexpr std::uint64_t kManifestBodyLimit = 16ull << 20;
// Room past zstd's bound of one frame, for a blob written as several frames.
inline constexpr std::uint64_t kBlobBodyMargin = 64ull << 10;

// The most a blob of a file of `decoded_size` bytes can take.
std::uint64_t blob_body_limit(std::uint64_t decoded_size);

struct BoundedGet {
    std::string url;
    std::uint64_t limit = 0;  // body bytes at most
    std::string file;         // names the file in the over-limit error
    std::optional<base::rt::CancelFlag> cancel;
    int last_refused_status = 599;  // statuses from 400 to this one are refused
};

// A GET whose failures tell whether the response had begun.
struct GetOutcome {
    std::string body;
    std::optional<base::Error> error;  // the request failed, its status was refused, or its body failed
    bool body_failed = false;    // the head had arrived, the body broke off or passed the limit
};

GetOutcome bounded_get(const core::HttpClient& client, const BoundedGet& request);

}  // namespace vesnor::mods
