#pragma once
// The in-memory model of one client release, shared by the launcher and the
// release tooling, and the reader of the older "manifest.json" document.
// Both published manifest formats end up as a `Manifest`; everything that
// checks, downloads or prunes client files reads only this model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"

namespace vesnor::manifest_v2 {

// One zstd-compressed blob of a file assembled from the blob store.
struct CasChunk {
    std::string hash;  // lower-case hex BLAKE3 of the decoded chunk, also its blob name
    std::string url;
    std::optional<std::uint64_t> zsize;

    bool operator==(const CasChunk&) const = default;
};

struct FileEntry {
    std::string path;  // client-relative, "/" or "\" between segments
    std::uint64_t size = 0;  // installed (decoded) size
    std::string sha256;      // may be empty
    bool compressed = false;
    std::optional<std::uint64_t> compressed_size;
    std::optional<std::string> url_override;
    std::optional<std::string> blake3;
    std::vector<CasChunk> cas_chunks;
    bool force = false;
    std::optional<std::uint64_t> lastUpdateFile;

    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::string version;
    std::string base_url;  // may be empty
    bool mandatory_update = false;
    bool prune_extra_client_files = false;
    std::vector<FileEntry> files;  // document order

    bool operator==(const Manifest&) const = default;
};

constexpr auto describe(rec::Tag<CasChunk>) {
    return rec::record<CasChunk>("CasChunk",
        rec::req("hash", &CasChunk::hash),
        rec::req("url", &CasChunk::url),
        rec::opt("zsize", &CasChunk::zsize));
}

constexpr auto describe(rec::Tag<FileEntry>) {
    return rec::record<FileEntry>("FileEntry",
        rec::req("path", &FileEntry::path),
        rec::req("size", &FileEntry::size),
        rec::opt("sha256", &FileEntry::sha256),
        rec::opt("compressed", &FileEntry::compressed),
        rec::opt("compressed_size", &FileEntry::compressed_size),
        rec::opt("url_override", &FileEntry::url_override),
        rec::opt("blake3", &FileEntry::blake3),
        rec::opt("cas_chunks", &FileEntry::cas_chunks),
        rec::opt("force", &FileEntry::force),
        rec::opt("lastUpdateFile", &FileEntry::lastUpdateFile));
}

constexpr auto describe(rec::Tag<Manifest>) {
    return rec::record<Manifest>("Manifest",
        rec::req("version", &Manifest::version),
        rec::req("base_url", &Manifest::base_url),
        rec::opt("mandatory_update", &Manifest::mandatory_update),
        rec::opt("prune_extra_client_files", &Manifest::prune_extra_client_files),
        rec::req("files", &Manifest::files));
}

// The digest a correct local copy must have: `blake3` when present and
// non-empty, else `sha256` (which may itself be empty and then never matches).
const std::string& expected_digest(const FileEntry& entry);

// The algorithm of expected_digest(): BLAKE3 when true, SHA-256 otherwise.
bool uses_blake3(const FileEntry& entry);

// Bytes this entry adds to download totals and progress.
std::uint64_t download_size(const FileEntry& entry);

// Deep, independent copy, for handing an entry to another task.
FileEntry clone_file_entry(const FileEntry& entry);

// Reads a whole manifest.json document. The error text is the reader's
// message with " at line {} column {}".
Result<Manifest> parse_manifest_json(std::string_view bytes);

}  // namespace vesnor::manifest_v2
