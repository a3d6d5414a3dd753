// Feeds arbitrary bytes to the manifest.json reader. Whatever it accepts must
// survive the model helpers and read back equal after being written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "shared/manifest_v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesnor::shared;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto manifest = parse_manifest_json(bytes);
    if (!manifest.ok()) {
        if (manifest.error().message().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    std::uint64_t total = 0;
    std::size_t digest_bytes = 0;
    for (const auto& entry : manifest->files) {
        total += download_size(entry);
        digest_bytes += expected_digest(entry).size();
        if (!(clone_file_entry(entry) == entry)) std::abort();
    }
    (void)total;
    (void)digest_bytes;
    auto again = parse_manifest_json(vesnor::base::json::write_pretty(*manifest));
    if (!again.ok() || !(*again == *manifest)) std::abort();
    return 0;
}
