#include "shared/manifest_v2.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/byte_text.hpp"

namespace vesnor::manifest_v2 {

bool uses_blake3(const FileEntry& entry) { return entry.blake3.has_value() && !entry.blake3->empty(); }

const std::string& expected_digest(const FileEntry& entry) { return uses_blake3(entry) ? *entry.blake3 : entry.sha256; }

std::uint64_t download_size(const FileEntry& entry) {
    if (entry.compressed && entry.compressed_size) return *entry.compressed_size;
    return entry.size;
}

FileEntry clone_file_entry(const FileEntry& entry) { return entry; }

Result<Manifest> parse_manifest_json(std::string_view bytes) { return json::read<Manifest>(bytes); }

std::string release_pointer_signed_text(const ReleasePointer& pointer) {
    return fmt::format("{}\n{}", pointer.manifest_version, pointer.manifest_blake3);
}

Result<ReleasePointer> parse_release_pointer(std::string_view bytes) { return json::read<ReleasePointer>(bytes); }

Result<ManifestV2> parse_manifest_v2(std::string_view bytes) { return json::read<ManifestV2>(bytes); }

std::string cas_blob_url(std::string_view base, std::string_view hash) {
    base = text::strip_trailing_slashes(base);
    // Two bytes that end on a character boundary; a hash never holds anything
    // but hex digits, so the fallback only keeps odd input addressable.
    const bool boundary = hash.size() == 2 || (hash.size() > 2 && (static_cast<unsigned char>(hash[2]) & 0xC0) != 0x80);
    const std::string_view prefix = hash.size() >= 2 && boundary ? hash.substr(0, 2) : std::string_view("00");
    return fmt::format("{}/{}/{}.zst", base, prefix, hash);
}

Manifest manifest_from_v2(const ManifestV2& manifest) {
    Manifest out;
    out.version = manifest.version;
    out.base_url = manifest.data_base_url;
    out.mandatory_update = manifest.mandatory_update;
    out.prune_extra_client_files = manifest.prune_extra_client_files;
    out.files.reserve(manifest.files.size());
    for (const FileEntryV2& file : manifest.files) {
        std::string blob = cas_blob_url(manifest.data_base_url, file.hash);
        // Filled in place: moving a local here trips a false maybe-uninitialized warning in gcc 12 at -O2.
        FileEntry& entry = out.files.emplace_back();
        entry.path = file.relativePath;
        entry.size = file.size;
        entry.blake3 = file.hash;
        entry.compressed = true;
        entry.compressed_size = file.archiveSize;
        entry.url_override = blob;
        entry.cas_chunks.push_back(CasChunk{file.hash, std::move(blob), file.archiveSize});
        entry.lastUpdateFile = file.lastUpdateFile;
        entry.force = file.force;
    }
    return out;
}

}  // namespace vesnor::manifest_v2
