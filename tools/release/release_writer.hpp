#pragma once
// Writes what an update server holds for one client release, from a list of
// files: the zstd blobs addressed by BLAKE3 ({data base}/{first two hex}/{hash}.zst),
// the file-level manifest (schema 3), the release pointer "current.json"
// signed with the project's Ed25519 release key, and, when asked, the older
// "manifest.json" with "manifest.sig" and the files themselves under "game/";
// also the launcher's own update ("updater/version.json").
// The release tool (vesnor_make_release) and the tests share it; the tests
// also ask it for broken variants: a pointer naming another digest, bad
// signatures, wrong schemas, a path that leaves the client folder, a blob
// whose content is not what its name says.
//
// The folder it writes can be served as it stands by any static file server
// or used as a local update folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/manifest_v2.hpp"

namespace vesnor::release {

// An Ed25519 key pair (OpenSSL key generation).
class Ed25519Key {
public:
    static Ed25519Key generate();
    // From the 64 hex characters of a private seed; throws on a bad text.
    static Ed25519Key from_seed_hex(std::string_view hex);

    std::string seed_hex() const;
    // 64 hex characters, the form the launcher's configuration takes.
    std::string public_key_hex() const;
    // The signature of `message`, standard Base64 of 64 bytes.
    std::string sign_base64(std::string_view message) const;

private:
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_{};
};

struct ReleaseFile {
    std::string path;     // client-relative, "/" between segments
    std::string content;
    bool force = false;
    std::uint64_t last_update = 1'700'000'000;
};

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
};

struct BuiltRelease {
    std::filesystem::path root;

    // Current format; paths relative to the root, "/" between segments.
    std::string pointer_path;
    std::string pointer_json;
    manifest_v2::ReleasePointer pointer;
    std::string manifest_path;
    std::string manifest_body;
    std::string manifest_blake3;  // of manifest_body, lower-case hex
    manifest_v2::Manifest expected_manifest;  // what the launcher makes of it
    std::vector<std::string> blob_paths;

    // Older format.
    std::string legacy_path;
    std::string legacy_body;
    std::string legacy_signature;
    manifest_v2::Manifest expected_legacy_manifest;
};

// Writes the release under `root` (created when missing). Throws std::runtime_error on I/O failure.
BuiltRelease write_release(const std::filesystem::path& root, const ReleaseSpec& spec, const Ed25519Key& key);

// Every regular file under `folder`, with its path relative to it, sorted by path.
std::vector<ReleaseFile> read_release_files(const std::filesystem::path& folder);

// zstd, one frame, level 3.
std::string zstd_compress(std::string_view data);

// Writes `bytes` to `path`, creating its folders. Throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A launcher update descriptor "version.json" as an update source offers it.
struct LauncherVersionSpec {
    std::string version = "1.0.0";
    std::string url;     // blank: "updater/Launcher.exe" of the source
    std::string sha256;  // written as given
    std::string changelog;
    // How "sig" is written when a key is given.
    enum class Signature {
        Valid,      // over "{version}\n{sha256}"
        OtherText,  // over other text
        Missing,    // no "sig" at all
    };
    Signature signature = Signature::Valid;
};

// The text the "sig" of a launcher descriptor signs: "{version}\n{sha256}".
std::string launcher_version_signed_text(std::string_view version, std::string_view sha256);

// The descriptor's JSON text (pretty, keys sorted); "sig" only with a key.
std::string launcher_version_json(const LauncherVersionSpec& spec, const Ed25519Key* key);

// Writes the launcher update of an update source under `root`: the program
// bytes at "{channel}/Launcher.exe" and "{channel}/version.json" naming their
// SHA-256 with an empty `url`; `channel` is "updater" or "updater/dev".
// Returns the descriptor's text. Throws on I/O failure.
std::string write_launcher_update(const std::filesystem::path& root, std::string_view channel,
                                  std::string_view version, std::string_view program, const Ed25519Key* key);

}  // namespace vesnor::release
