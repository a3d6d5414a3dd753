// Feeds arbitrary bytes to the readers of the release pointer and of the
// file-level manifest. Whatever they accept must read back equal after being
// written out, the manifest readers must agree with the one-thread reader, and
// a manifest must convert into entries whose blob address names their hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "files/paths.hpp"

namespace {

void check_error(const vesnor::base::Error& e) {
    if (e.message().find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesnor::shared;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto pointer = parse_release_pointer(bytes);
    if (pointer.ok()) {
        const std::string text = release_pointer_signed_text(*pointer);
        if (text.size() != pointer->manifest_version.size() + 1 + pointer->manifest_blake3.size()) std::abort();
        auto again = parse_release_pointer(vesnor::base::json::write_pretty(*pointer));
        if (!again.ok() || !(*again == *pointer)) std::abort();
    } else {
        check_error(pointer.error());
    }

    // Both readers must give what the one-thread reader gives, the answer or its error.
    auto whole = parse_manifest_v2_one_thread(bytes);
    auto v2 = parse_manifest_v2(bytes);
    auto model = parse_manifest_v2_model(bytes);
    if (v2.ok() != whole.ok() || model.ok() != whole.ok()) std::abort();
    if (!whole.ok()) {
        check_error(whole.error());
        if (v2.error().message() != whole.error().message()) std::abort();
        if (model.error().message() != whole.error().message()) std::abort();
        return 0;
    }
    if (!(*v2 == *whole)) std::abort();
    if (model->schema != whole->schema || !(model->manifest == manifest_from_v2(*whole))) std::abort();
    auto again = parse_manifest_v2(vesnor::base::json::write_pretty(*v2));
    if (!again.ok() || !(*again == *v2)) std::abort();
    const Manifest m = manifest_from_v2(*v2);
    if (m.files.size() != v2->files.size()) std::abort();
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        const FileEntry& e = m.files[i];
        if (!e.url_override || e.cas_chunks.size() != 1 || e.cas_chunks[0].url != *e.url_override) std::abort();
        if (!e.url_override->ends_with("/" + v2->files[i].hash + ".zst")) std::abort();
        if (download_size(e) != v2->files[i].archiveSize || expected_digest(e) != v2->files[i].hash) std::abort();
    }
    (void)vesnor::files::check_manifest_paths(m.files);
    return 0;
}
