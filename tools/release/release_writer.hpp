#pragma once
// Writes what an update server holds for one client release, from a list of
// files: the zstd blobs addressed by BLAKE3 ({data base}/{first two hex}/{hash}.zst),
// the file-level manifest (schema 3), the release pointer "current.json"
// signed with the project's Ed25519 release key, and, when asked, the older
// "manifest.json" with "manifest.sig" and the files themselves under "game/".
// The launcher's own update is launcher_update.hpp's, the mods mods_writer.hpp's.
// The release tool (vesnor_make_release) and the tests share it; the tests
// also ask it for broken variants: a pointer naming another digest, bad
// signatures, wrong schemas, a path that leaves the client folder, a blob
// whose content is not what its name says.
//
// The folder it writes can be served as it stands by any static file server
// or used as a local update folder. Over a folder already served, new files
// go under temporary names and are renamed into place, a blob that holds the
// right content is left untouched, and the pointer comes last. Files are
// streamed: memory stays a few buffers per worker, whatever their sizes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_blobs.hpp"
#include "release/release_file.hpp"
#include "release/signing_key.hpp"
#include "shared/manifest_v2.hpp"

namespace vesnor::release {

// How far a long step is, told from the thread that started it.
struct Progress {
    std::string_view step;  // "hashing", "writing"
    std::size_t files_done = 0;
    std::size_t files = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes = 0;
};
using ProgressFn = std::function<void(const Progress&)>;

// Where a pointer or an older manifest is placed, relative to the release root.
enum class ReleasePlace {
    Edition,  // game/{edition}/
    Game,     // game/
    Root,     // the root itself
};

// How the pointer states the manifest's digest.
enum class PointerDigest {
    Exact,            // lower case, as computed
    UpperWithBlanks,  // upper case with blanks around (still the same digest)
    Wrong,            // the digest of other bytes
};

struct ReleaseSpec {
    // The address the root will be served at ("http://127.0.0.1:{port}" or
    // with a path); blob addresses are built from it.
    std::string base_url;
    std::string edition = "interlude";
    std::string version = "1.0.0";
    std::vector<ReleaseFile> files;
    bool mandatory_update = false;
    bool prune_extra_client_files = false;

    // Current format.
    bool write_pointer = true;
    ReleasePlace pointer_place = ReleasePlace::Edition;
    std::string manifest_url;   // default "game/manifests/{edition}-{version}.json"
    std::string data_base_url;  // default "{base_url}/cas"
    PointerDigest pointer_digest = PointerDigest::Exact;
    std::uint32_t pointer_schema = 2;
    std::uint32_t manifest_schema = 3;
    bool bad_pointer_signature = false;  // "sig" made over other text
    bool corrupt_first_blob = false;     // the first file's blob holds other content

    // Older format.
    bool write_legacy = false;
    ReleasePlace legacy_place = ReleasePlace::Edition;
    bool legacy_compressed = true;     // also "game/{path}.zst", entries marked compressed
    std::string legacy_base_url;       // the document's "base_url"
    bool bad_legacy_signature = false; // "manifest.sig" made over other bytes
    bool write_legacy_signature = true;

    // Added as one more file entry to every manifest written (e.g. "../evil.dll").
    std::optional<std::string> extra_entry_path;

    // Publishing over a pointer that names a newer version, or another
    // release of the same version, is refused unless this is set.
    bool replace_release = true;
    // Every path is checked by the launcher's own path rules first.
    bool check_paths = false;
    ProgressFn progress;  // told now and then while files are hashed and written
};

struct BuiltRelease {
    std::filesystem::path root;

    // Current format; paths relative to the root, "/" between segments.
    std::string pointer_path;
    std::string pointer_json;
    shared::ReleasePointer pointer;
    std::string manifest_path;
    std::string manifest_body;
    std::string manifest_blake3;  // of manifest_body, lower-case hex
    shared::Manifest expected_manifest;  // what the launcher makes of it
    std::vector<std::string> blob_paths;

    // Older format.
    std::string legacy_path;
    std::string legacy_body;
    std::string legacy_signature;
    shared::Manifest expected_legacy_manifest;

    // What the files hold, in the order of the request's files.
    std::vector<ContentDigest> digests;
    std::uint64_t bytes = 0;   // of all files
    std::size_t new_blobs = 0; // blobs written; the others were there already
};

// Hashes the files and builds the manifest and the pointer; writes nothing.
// Throws std::runtime_error naming the file and the reason, and when the
// pointer already at `root` may not be replaced (ReleaseSpec::replace_release).
BuiltRelease prepare_release(const std::filesystem::path& root, const ReleaseSpec& spec);

// Writes what `built` names except the pointer: the blobs, the manifest and
// the older format. Throws std::runtime_error naming the file and the reason.
void publish_release(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key);

// Writes the pointer, the last step of a publication.
void publish_pointer(const BuiltRelease& built);

// All three steps: the release under `root` (created when missing).
BuiltRelease write_release(const std::filesystem::path& root, const ReleaseSpec& spec, const Ed25519Key& key);

// Every regular file under `folder` with its content, its path relative to it, sorted by path.
std::vector<ReleaseFile> read_release_files(const std::filesystem::path& folder);

// zstd, one frame, level 3.
std::string zstd_compress(std::string_view data);

}  // namespace vesnor::release
