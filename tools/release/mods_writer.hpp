#pragma once
// Writes what an update server holds for the mods of one edition, under
// "game/{edition}/mods/": the catalog in the launcher's canonical form with
// its Ed25519 signature "catalog.sig", one manifest per mod revision, and the
// mod files as zstd blobs named by the BLAKE3 of their content. Each record
// is checked with the launcher's own readers and rules before the catalog is
// signed, so the launcher never refuses a catalog the tool published. The
// release tool and the tests share it; tests also ask it for damaged variants.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"
#include "release/release_writer.hpp"
#include "mods/records.hpp"

namespace vesnor::release {

struct ModFileSpec {
    std::string path;     // client-relative
    std::string content;  // as installed, unless `source` is given
    // A file the release also has (its content given here, or its BLAKE3 in
    // `vanilla_blake3`) is a replacing file; a file without it is a new one.
    std::optional<std::string> vanilla_content;
    std::filesystem::path source{};  // when given, the content is this file's, read as a stream
    std::optional<std::string> vanilla_blake3{};
};

struct ModSpec {
    std::string id;
    std::string revision = "1";
    mods::LocalizedText title;
    mods::LocalizedText description;
    std::string exclusive_group;
    std::vector<std::string> target_paths;  // blank: the files' paths
    std::vector<ModFileSpec> files;
    std::string manifest_id;                 // blank: `id`; another id makes a manifest that does not fit
    std::optional<std::string> image;        // the card picture's bytes (PNG); none: the page draws its own
    std::optional<std::uint64_t> published_at{};  // Unix seconds; none: the catalog's generated_at
    std::string folder{};                    // where the publisher's files are, for messages
};

struct ModsSpec {
    std::string base_url;  // where the root is served
    std::string edition = "interlude";
    std::uint64_t generated_at = 1'700'000'000;
    std::vector<ModSpec> mods;
    // Each mod's id and paths, then every record, are checked with the
    // launcher's readers and rules before anything is signed.
    bool check_records = false;
};

struct BuiltMods {
    mods::ModCatalog catalog;
    std::vector<std::vector<ContentDigest>> digests;     // per mod, per file
    std::size_t new_blobs = 0;
    std::string catalog_body;  // canonical, as served
    std::string signature;
    std::map<std::string, std::string> manifest_paths;   // mod id -> path under the root
    std::map<std::string, mods::ModManifest> manifests;  // mod id -> manifest as served
    std::map<std::string, std::string> blob_paths;       // mod file path -> blob path under the root
};

// The folder of the edition's mods area under the root: "game/{edition}/mods".
std::string mods_area(const std::string& edition);

// Hashes the mods' files and checks each mod's id and paths with the
// launcher's rules; writes nothing. Throws std::runtime_error naming the mod,
// the field and the launcher's reason.
BuiltMods prepare_mods(const ModsSpec& spec);

// Writes the blobs and manifests, checks every record with the launcher's
// readers, then signs and writes the catalog. A catalog that changed in
// nothing but its time keeps the published one and is not written again; a
// new catalog and its signature are written in full first, then renamed into
// place one right after the other through `ops`. Throws std::runtime_error.
void publish_mods(const std::filesystem::path& root, const ModsSpec& spec, BuiltMods& built, const Ed25519Key& key,
                  platform::FileOps& ops = platform::system_file_ops());

// Both steps. Throws std::runtime_error on I/O failure or a refused record.
BuiltMods write_mods(const std::filesystem::path& root, const ModsSpec& spec, const Ed25519Key& key,
                     platform::FileOps& ops = platform::system_file_ops());

// The catalog's "image_url" of a mod without a card picture: the field must be
// an http(s) address, and the scheme alone names no picture.
inline constexpr const char* kNoModImageUrl = "https://";

// What a release does to the mods already published beside it: for each
// file of a published mod that the release changes (a file it replaces whose
// release content is another now, or is gone; a file it adds that the release
// now has), one line naming the mod, its revision and the file. Launchers turn
// such a mod off; only a higher revision brings it back. `mods`: the mods
// published with the release (a mod they drop or give another revision is
// passed over); nullptr: the published catalog stays as it is.
std::vector<std::string> mods_left_behind(const std::filesystem::path& root, const std::string& edition,
                                          const std::vector<ReleaseFile>& release_files, const BuiltRelease& release,
                                          const ModsSpec* mods);

// The mods of a publisher's folder: one folder per mod id holding its files
// by client path, and optionally "mod.json" {"revision", "title",
// "description", "exclusive_group", "published_at"} and "card.png", the card
// picture, published beside the manifest; a file that `release_files` also
// lists (with its BLAKE3 in `release`) replaces that release file. A mod's
// date is "published_at" (Unix seconds), else the time of its newest file.
std::vector<ModSpec> read_mods_folder(const std::filesystem::path& folder, const std::vector<ReleaseFile>& release_files,
                                      const BuiltRelease& release);

}  // namespace vesnor::release
