#pragma once
// The in-memory model of one client release, shared by the launcher and the
// release tooling, the reader of the older "manifest.json" document, and the
// current publication format: the signed release pointer "current.json" and
// the file-level manifest it names (schema 3, one zstd blob per file in a
// store addressed by BLAKE3). Both published manifest formats end up as a
// `Manifest`; everything that checks, downloads or prunes client files reads
// only this model.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/record.hpp"

namespace vesnor::shared {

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

constexpr auto describe(base::rec::Tag<CasChunk>) {
    return base::rec::record<CasChunk>("CasChunk",
        base::rec::req("hash", &CasChunk::hash),
        base::rec::req("url", &CasChunk::url),
        base::rec::opt("zsize", &CasChunk::zsize));
}

constexpr auto describe(base::rec::Tag<FileEntry>) {
    return base::rec::record<FileEntry>("FileEntry",
        base::rec::req("path", &FileEntry::path),
        base::rec::req("size", &FileEntry::size),
        base::rec::opt("sha256", &FileEntry::sha256),
        base::rec::opt("compressed", &FileEntry::compressed),
        base::rec::opt("compressed_size", &FileEntry::compressed_size),
        base::rec::opt("url_override", &FileEntry::url_override),
        base::rec::opt("blake3", &FileEntry::blake3),
        base::rec::opt("cas_chunks", &FileEntry::cas_chunks),
        base::rec::opt("force", &FileEntry::force),
        base::rec::opt("lastUpdateFile", &FileEntry::lastUpdateFile));
}

constexpr auto describe(base::rec::Tag<Manifest>) {
    return base::rec::record<Manifest>("Manifest",
        base::rec::req("version", &Manifest::version),
        base::rec::req("base_url", &Manifest::base_url),
        base::rec::opt("mandatory_update", &Manifest::mandatory_update),
        base::rec::opt("prune_extra_client_files", &Manifest::prune_extra_client_files),
        base::rec::req("files", &Manifest::files));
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
base::Result<Manifest> parse_manifest_json(std::string_view bytes);

// ---------------------------------------------------------------- current format

// "current.json": names the release's manifest by address and BLAKE3 digest.
// The signature covers "{manifest_version}\n{manifest_blake3}" as written.
struct ReleasePointer {
    std::uint32_t schema = 0;  // only 2 is accepted
    std::string manifest_version;
    std::string manifest_blake3;  // hex; compared trimmed and without regard to letter case
    std::string manifest_url;     // relative to the source's base address
    std::string sig;              // Ed25519, standard Base64

    bool operator==(const ReleasePointer&) const = default;
};

inline constexpr std::uint32_t kReleasePointerSchema = 2;
inline constexpr std::uint32_t kManifestV2Schema = 3;

struct FileEntryV2 {
    std::string relativePath;
    std::string hash;  // BLAKE3 of the content, hex; also the name of its blob
    std::uint64_t size = 0;
    std::uint64_t archiveSize = 0;  // size of the zstd blob
    std::uint64_t lastUpdateFile = 0;
    bool force = false;

    bool operator==(const FileEntryV2&) const = default;
};

struct ManifestV2 {
    std::uint32_t schema = 0;  // only 3 is accepted
    std::string version;
    std::string data_base_url;  // base address of this release's blob store
    bool mandatory_update = false;
    bool prune_extra_client_files = false;
    std::vector<FileEntryV2> files;

    bool operator==(const ManifestV2&) const = default;
};

constexpr auto describe(base::rec::Tag<ReleasePointer>) {
    return base::rec::record<ReleasePointer>("ReleasePointer",
        base::rec::req("schema", &ReleasePointer::schema),
        base::rec::req("manifest_version", &ReleasePointer::manifest_version),
        base::rec::req("manifest_blake3", &ReleasePointer::manifest_blake3),
        base::rec::req("manifest_url", &ReleasePointer::manifest_url),
        base::rec::req("sig", &ReleasePointer::sig));
}

constexpr auto describe(base::rec::Tag<FileEntryV2>) {
    return base::rec::record<FileEntryV2>("FileEntryV2",
        base::rec::req("relativePath", &FileEntryV2::relativePath),
        base::rec::req("hash", &FileEntryV2::hash),
        base::rec::req("size", &FileEntryV2::size),
        base::rec::req("archiveSize", &FileEntryV2::archiveSize),
        base::rec::req("lastUpdateFile", &FileEntryV2::lastUpdateFile),
        base::rec::opt("force", &FileEntryV2::force));
}

constexpr auto describe(base::rec::Tag<ManifestV2>) {
    return base::rec::record<ManifestV2>("ManifestV2",
        base::rec::req("schema", &ManifestV2::schema),
        base::rec::req("version", &ManifestV2::version),
        base::rec::req("data_base_url", &ManifestV2::data_base_url),
        base::rec::opt("mandatory_update", &ManifestV2::mandatory_update),
        base::rec::opt("prune_extra_client_files", &ManifestV2::prune_extra_client_files),
        base::rec::req("files", &ManifestV2::files));
}

// The text the pointer's signature covers: "{manifest_version}\n{manifest_blake3}".
std::string release_pointer_signed_text(const ReleasePointer& pointer);

// Strict reader of the pointer; errors end with " at line {} column {}". The
// manifest's readers are manifest_v2_read.hpp's.
base::Result<ReleasePointer> parse_release_pointer(std::string_view bytes);

// Releases of this many files are read and modelled on every processor.
inline constexpr std::size_t kSplitFromEntries = 2048;

// The error of a manifest reading the memory cannot hold: "не хватило памяти
// для манифеста ({size} байт)".
base::Error manifest_memory_error(std::size_t size);

// A manifest too large for the memory at hand is a failed reading, not the end of the process.
template <class Read>
auto within_memory(std::string_view bytes, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return manifest_memory_error(bytes.size());
    }
}

// "{base less trailing '/'}/{first two bytes of hash}/{hash}.zst"; the prefix is
// "00" when the hash is shorter than two bytes or its second byte ends inside a
// multi-byte character. The hash is used as it stands.
std::string cas_blob_url(std::string_view base, std::string_view hash);

// The in-memory model of a file-level manifest: every entry compressed, with
// its BLAKE3, its blob address as `url_override` and one chunk naming the blob.
// The second takes the entries' texts instead of copying them.
Manifest manifest_from_v2(const ManifestV2& manifest);
Manifest manifest_from_v2(ManifestV2&& manifest);

// A release manifest made into the launcher's model, with the document's schema.
struct ModelOfV2 {
    std::uint32_t schema = 0;
    Manifest manifest;
};

// One entry of the model made of one of the document's (fresh `entry`,
// whose texts it takes), and the model's header without its entries.
void fill_from_v2(FileEntry& entry, FileEntryV2&& file, std::string_view data_base_url);
Manifest header_from_v2(const ManifestV2& manifest);

}  // namespace vesnor::shared
