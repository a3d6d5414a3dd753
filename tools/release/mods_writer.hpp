#pragma once
// Writes what an update server holds for the mods of one edition, under
// "game/{edition}/mods/": the catalog in the launcher's canonical form with
// its Ed25519 signature "catalog.sig", one manifest per mod revision, and the
// mod files as zstd blobs named by the BLAKE3 of their content. The release
// tool and the tests share it; tests also ask it for damaged variants.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "release/release_writer.hpp"
#include "user/mods/records.hpp"

namespace vesnor::release {

struct ModFileSpec {
    std::string path;     // client-relative
    std::string content;  // as installed
    // A file the release also has (its content given here) is a replacing
    // file; a file without it is a new one.
    std::optional<std::string> vanilla_content;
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
};

struct ModsSpec {
    std::string base_url;  // where the root is served
    std::string edition = "interlude";
    std::uint64_t generated_at = 1'700'000'000;
    std::vector<ModSpec> mods;
};

struct BuiltMods {
    mods::ModCatalog catalog;
    std::string catalog_body;  // canonical, as served
    std::string signature;
    std::map<std::string, std::string> manifest_paths;   // mod id -> path under the root
    std::map<std::string, mods::ModManifest> manifests;  // mod id -> manifest as served
    std::map<std::string, std::string> blob_paths;       // mod file path -> blob path under the root
};

// The folder of the edition's mods area under the root: "game/{edition}/mods".
std::string mods_area(const std::string& edition);

// Writes the mods under `root`. Throws std::runtime_error on I/O failure.
BuiltMods write_mods(const std::filesystem::path& root, const ModsSpec& spec, const Ed25519Key& key);

// The catalog's "image_url" of a mod without a card picture: the field must be
// an http(s) address, and the scheme alone names no picture.
inline constexpr const char* kNoModImageUrl = "https://";

// The mods of a publisher's folder: one folder per mod id holding its files
// by client path, and optionally "mod.json" {"revision", "title",
// "description", "exclusive_group"} and "card.png", the card picture,
// published beside the manifest; a file that `release_files` also lists
// replaces that release file.
std::vector<ModSpec> read_mods_folder(const std::filesystem::path& folder,
                                      const std::vector<ReleaseFile>& release_files);

}  // namespace vesnor::release
