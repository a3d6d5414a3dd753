#include "shared/manifest_v2.hpp"

#include "core/json.hpp"

namespace vesnor::manifest_v2 {

bool uses_blake3(const FileEntry& entry) { return entry.blake3.has_value() && !entry.blake3->empty(); }

const std::string& expected_digest(const FileEntry& entry) { return uses_blake3(entry) ? *entry.blake3 : entry.sha256; }

std::uint64_t download_size(const FileEntry& entry) {
    if (entry.compressed && entry.compressed_size) return *entry.compressed_size;
    return entry.size;
}

FileEntry clone_file_entry(const FileEntry& entry) { return entry; }

Result<Manifest> parse_manifest_json(std::string_view bytes) { return json::read<Manifest>(bytes); }

}  // namespace vesnor::manifest_v2
