#include "shared/manifest_v2.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/byte_text.hpp"
#include "base/json.hpp"
#include "base/slices.hpp"
#include "platform/huge_pages.hpp"

namespace vesnor::shared {

bool uses_blake3(const FileEntry& entry) { return entry.blake3.has_value() && !entry.blake3->empty(); }

const std::string& expected_digest(const FileEntry& entry) { return uses_blake3(entry) ? *entry.blake3 : entry.sha256; }

std::uint64_t download_size(const FileEntry& entry) {
    if (entry.compressed && entry.compressed_size) return *entry.compressed_size;
    return entry.size;
}

FileEntry clone_file_entry(const FileEntry& entry) { return entry; }

base::Error manifest_memory_error(std::size_t size) {
    return base::Error(fmt::format("не хватило памяти для манифеста ({} байт)", size));
}

base::Result<Manifest> parse_manifest_json(std::string_view bytes) {
    return within_memory(bytes, [&] { return base::json::read<Manifest>(bytes); });
}

std::string release_pointer_signed_text(const ReleasePointer& pointer) {
    return fmt::format("{}\n{}", pointer.manifest_version, pointer.manifest_blake3);
}

base::Result<ReleasePointer> parse_release_pointer(std::string_view bytes) { return base::json::read<ReleasePointer>(bytes); }

std::string cas_blob_url(std::string_view base, std::string_view hash) {
    base = base::text::strip_trailing_slashes(base);
    // Two bytes that end on a character boundary; a hash never holds anything
    // but hex digits, so the fallback only keeps odd input addressable.
    const bool boundary = hash.size() == 2 || (hash.size() > 2 && (static_cast<unsigned char>(hash[2]) & 0xC0) != 0x80);
    const std::string_view prefix = hash.size() >= 2 && boundary ? hash.substr(0, 2) : std::string_view("00");
    // Joined by hand, sized once: a release's every file has one.
    constexpr std::string_view kSuffix = ".zst";
    std::string url;
    url.reserve(base.size() + 1 + prefix.size() + 1 + hash.size() + kSuffix.size());
    url.append(base).append(1, '/').append(prefix).append(1, '/').append(hash).append(kSuffix);
    return url;
}

// A release's every file passes here: its path and digest are taken, not
// copied once more. Filled in place: moving a local here trips a false
// maybe-uninitialized warning in gcc 12 at -O2.
void fill_from_v2(FileEntry& entry, FileEntryV2&& file, std::string_view data_base_url) {
    std::string blob = cas_blob_url(data_base_url, file.hash);
    entry.path = std::move(file.relativePath);
    entry.size = file.size;
    entry.compressed = true;
    entry.compressed_size = file.archiveSize;
    entry.url_override = blob;
    entry.cas_chunks.push_back(CasChunk{file.hash, std::move(blob), file.archiveSize});
    entry.blake3 = std::move(file.hash);
    entry.lastUpdateFile = file.lastUpdateFile;
    entry.force = file.force;
}

Manifest header_from_v2(const ManifestV2& manifest) {
    Manifest out;
    out.version = manifest.version;
    out.base_url = manifest.data_base_url;
    out.mandatory_update = manifest.mandatory_update;
    out.prune_extra_client_files = manifest.prune_extra_client_files;
    out.files.reserve(manifest.files.size());
    return out;
}

Manifest manifest_from_v2(const ManifestV2& manifest) {
    Manifest out = header_from_v2(manifest);
    for (const FileEntryV2& file : manifest.files) {
        fill_from_v2(out.files.emplace_back(), FileEntryV2(file), manifest.data_base_url);
    }
    return out;
}

Manifest manifest_from_v2(ManifestV2&& manifest) {
    Manifest out = header_from_v2(manifest);
    // Every entry makes its blob's address and chunk: on all processors, each
    // a slice of the list, when it is long.
    platform::reserve_in_huge_pages(out.files, manifest.files.size());
    out.files.resize(manifest.files.size());
    base::for_each_slice(manifest.files.size(), kSplitFromEntries / 2, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            fill_from_v2(out.files[k], std::move(manifest.files[k]), manifest.data_base_url);
        }
    });
    return out;
}

}  // namespace vesnor::shared
