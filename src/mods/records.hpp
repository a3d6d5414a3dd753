#pragma once
// The JSON records of the mods subsystem: the signed catalog of an edition,
// the manifest of one mod revision, the installed-mods state and the journal
// of an unfinished install or removal. All of them are read by the strict
// record reader (base/json) and written in one canonical form: pretty JSON
// with two-space indentation, fields in declaration order, every field
// present, no line feed at the end. The catalog publisher writes the same
// form, so the copy the launcher keeps still matches the served signature.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "settings/settings.hpp"

namespace vesnor::mods {

// A text in the three catalog languages.
struct LocalizedText {
    std::string ru;
    std::string en;
    std::string uk;
    bool operator==(const LocalizedText&) const = default;
};

struct ModScreenshot {
    std::string url;
    std::string thumb_url;
    std::string blake3;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ModScreenshot&) const = default;
};

// One mod the catalog offers.
struct ModCatalogEntry {
    std::string id;
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::string revision;
    LocalizedText title;
    LocalizedText description;
    std::string exclusive_group;
    std::vector<std::string> target_paths;
    std::string image_url;
    std::string image_blake3;
    std::string manifest_url;
    std::string manifest_blake3;
    std::uint32_t files_count = 0;
    std::uint64_t download_size = 0;
    std::uint64_t published_at = 0;
    LocalizedText details;
    std::vector<ModScreenshot> screenshots;
    std::string version;
    std::string author;
    std::string source_fingerprint;
    bool pinned = false;
    bool operator==(const ModCatalogEntry&) const = default;
};

// The catalog of one edition.
struct ModCatalog {
    std::uint32_t schema = 1;
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::uint64_t generated_at = 0;
    std::vector<ModCatalogEntry> mods;
    bool operator==(const ModCatalog&) const = default;
};

// One file of a mod revision.
struct ModFileOverride {
    std::string relative_path;      // client-relative, as published
    std::string mod_hash;           // BLAKE3 of the installed content; names its blob
    bool is_new_file = false;       // true: added; false: replaces a release file
    std::string base_vanilla_hash;  // hash of the release file it replaces
    std::uint64_t size = 0;
    std::uint64_t archive_size = 0;  // size of the zstd blob
    std::string blob_url;
    bool operator==(const ModFileOverride&) const = default;
};

// The manifest of one mod revision.
struct ModManifest {
    std::uint32_t schema = 1;
    std::string id;
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::string revision;
    std::vector<ModFileOverride> files;
    bool operator==(const ModManifest&) const = default;
};

struct InstalledMod {
    std::string id;
    std::string revision;
    std::uint64_t installed_at = 0;  // Unix seconds
    ModManifest manifest;            // the manifest that was installed
    bool operator==(const InstalledMod&) const = default;
};

// The installed mods of one edition, in order of their last installation.
struct ModsState {
    std::uint32_t schema = 1;
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::vector<InstalledMod> active;
    bool operator==(const ModsState&) const = default;
};

enum class ModOperation { Install, Remove };

// The journal of an unfinished operation: written before the first client
// file changes, deleted when the operation is complete.
struct ModsTransaction {
    std::uint32_t schema = 1;
    settings::ClientKind client = settings::ClientKind::Interlude;
    ModOperation operation = ModOperation::Install;
    std::string mod_id;
    std::vector<std::string> touched_paths;  // client-relative, as in the manifest
    std::uint64_t started_at = 0;            // Unix seconds
    bool operator==(const ModsTransaction&) const = default;
};

constexpr auto describe_enum(base::rec::Tag<ModOperation>) {
    return std::array{base::rec::Variant<ModOperation>{"install", ModOperation::Install},
                      base::rec::Variant<ModOperation>{"remove", ModOperation::Remove}};
}

constexpr auto describe(base::rec::Tag<LocalizedText>) {
    return base::rec::record<LocalizedText>("LocalizedText", base::rec::opt("ru", &LocalizedText::ru),
                                      base::rec::opt("en", &LocalizedText::en), base::rec::opt("uk", &LocalizedText::uk));
}

constexpr auto describe(base::rec::Tag<ModScreenshot>) {
    return base::rec::record<ModScreenshot>("ModScreenshot", base::rec::req("url", &ModScreenshot::url),
                                      base::rec::opt("thumb_url", &ModScreenshot::thumb_url),
                                      base::rec::opt("blake3", &ModScreenshot::blake3),
                                      base::rec::opt("width", &ModScreenshot::width),
                                      base::rec::opt("height", &ModScreenshot::height));
}

constexpr auto describe(base::rec::Tag<ModCatalogEntry>) {
    using E = ModCatalogEntry;
    return base::rec::record<E>(
        "ModCatalogEntry", base::rec::req("id", &E::id), base::rec::req("client", &E::client), base::rec::req("revision", &E::revision),
        base::rec::req("title", &E::title), base::rec::req("description", &E::description),
        base::rec::opt("exclusive_group", &E::exclusive_group), base::rec::opt("target_paths", &E::target_paths),
        base::rec::req("image_url", &E::image_url), base::rec::req("image_blake3", &E::image_blake3),
        base::rec::req("manifest_url", &E::manifest_url), base::rec::req("manifest_blake3", &E::manifest_blake3),
        base::rec::opt("files_count", &E::files_count), base::rec::opt("download_size", &E::download_size),
        base::rec::opt("published_at", &E::published_at), base::rec::opt("details", &E::details),
        base::rec::opt("screenshots", &E::screenshots), base::rec::opt("version", &E::version), base::rec::opt("author", &E::author),
        base::rec::opt("source_fingerprint", &E::source_fingerprint), base::rec::opt("pinned", &E::pinned));
}

constexpr auto describe(base::rec::Tag<ModCatalog>) {
    return base::rec::record<ModCatalog>("ModCatalog", base::rec::req("schema", &ModCatalog::schema),
                                   base::rec::req("client", &ModCatalog::client),
                                   base::rec::req("generated_at", &ModCatalog::generated_at),
                                   base::rec::opt("mods", &ModCatalog::mods));
}

constexpr auto describe(base::rec::Tag<ModFileOverride>) {
    using F = ModFileOverride;
    return base::rec::record<F>("ModFileOverride", base::rec::req("relative_path", &F::relative_path),
                          base::rec::req("mod_hash", &F::mod_hash), base::rec::opt("is_new_file", &F::is_new_file),
                          base::rec::opt("base_vanilla_hash", &F::base_vanilla_hash), base::rec::req("size", &F::size),
                          base::rec::req("archive_size", &F::archive_size), base::rec::req("blob_url", &F::blob_url));
}

constexpr auto describe(base::rec::Tag<ModManifest>) {
    return base::rec::record<ModManifest>("ModManifest", base::rec::req("schema", &ModManifest::schema),
                                    base::rec::req("id", &ModManifest::id), base::rec::req("client", &ModManifest::client),
                                    base::rec::req("revision", &ModManifest::revision),
                                    base::rec::opt("files", &ModManifest::files));
}

constexpr auto describe(base::rec::Tag<InstalledMod>) {
    return base::rec::record<InstalledMod>("InstalledMod", base::rec::req("id", &InstalledMod::id),
                                     base::rec::req("revision", &InstalledMod::revision),
                                     base::rec::req("installed_at", &InstalledMod::installed_at),
                                     base::rec::req("manifest", &InstalledMod::manifest));
}

constexpr auto describe(base::rec::Tag<ModsState>) {
    return base::rec::record<ModsState>("ModsState", base::rec::req("schema", &ModsState::schema),
                                  base::rec::req("client", &ModsState::client), base::rec::opt("active", &ModsState::active));
}

constexpr auto describe(base::rec::Tag<ModsTransaction>) {
    using T = ModsTransaction;
    return base::rec::record<T>("ModsTransaction", base::rec::req("schema", &T::schema), base::rec::req("client", &T::client),
                          base::rec::req("operation", &T::operation), base::rec::req("mod_id", &T::mod_id),
                          base::rec::opt("touched_paths", &T::touched_paths), base::rec::req("started_at", &T::started_at));
}

// The canonical form of a record (see the header comment).
template <class T>
std::string canonical_json(const T& record) {
    return base::json::write_pretty(record);
}

// The same record as a dynamic value (keys in byte order), for the mods view.
template <class T>
base::json::Value record_value(const T& record) {
    return base::json::Value::parse(base::json::write_pretty(record));
}

}  // namespace vesnor::mods
