/*
 * Publishes a set of mods for one edition: compressed blobs named by their hash, a manifest for
 * each mod, and a signed catalog that points to the manifests. A publisher's folder is first read
 * into mod specs; preparing digests and checks them without writing; publishing stores the blobs,
 * builds the manifests from the stored sizes and the catalog from the manifests, and replaces the
 * published catalog last. BuiltMods carries the results between these steps, with digests in the
 * order of the mods and their files. A separate check reports published mods that no longer fit a
 * new release.
 */
#include "release/mods_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_ops.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "release/launcher_rules.hpp"
#include "release/release_folder.hpp"
#include "release/tool_error.hpp"
#include "mods/catalog.hpp"
#include "mods/rules.hpp"
#include "mods/transaction.hpp"
#include "settings/settings_from_page.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInfoFileName = "mod.json";
constexpr const char* kCardFileName = "card.png";
constexpr const char* kCatalogFileName = "catalog.json";
constexpr const char* kSignatureFileName = "catalog.sig";

// What "mod.json" of a publisher's mod folder may say.
struct ModInfo {
    std::string revision = "1";
    mods::LocalizedText title;
    mods::LocalizedText description;
    std::string exclusive_group;
    std::optional<std::uint64_t> published_at;
};

constexpr auto describe(base::rec::Tag<ModInfo>) {
    return base::rec::record<ModInfo>("ModInfo", base::rec::opt("revision", &ModInfo::revision),
                                base::rec::opt("title", &ModInfo::title), base::rec::opt("description", &ModInfo::description),
                                base::rec::opt("exclusive_group", &ModInfo::exclusive_group),
                                base::rec::opt("published_at", &ModInfo::published_at));
}

settings::ClientKind edition_of(const std::string& text) { return settings::parse_client_kind(text); }

// Named by content, so mods with an equal file share one blob. A hash "ab12..." goes to
// "blobs/ab/ab12....zst" in the edition's mods area.
std::string mod_blob_path(const std::string& edition, const std::string& hash) {
    return fmt::format("{}/blobs/{}/{}.zst", mods_area(edition), hash.substr(0, 2), hash);
}

// Holds the mod's manifest and card. mods_left_behind builds the same path from a published entry,
// so the two must change together.
std::string revision_folder(const ModsSpec& spec, const ModSpec& mod) {
    return fmt::format("{}/{}/{}", mods_area(spec.edition), mod.id, mods::revision_folder_name(mod.revision));
}

// How a message names the mod: by its folder when it came from one.
std::string where(const ModSpec& mod) {
    return mod.folder.empty() ? fmt::format("mod {}", mod.id) : fmt::format("mods folder {}", mod.folder);
}

ContentSource source_of(const ModFileSpec& file) { return ContentSource{file.content, file.source}; }

// The manifest of one mod; `archive_sizes` in the order of its files.
mods::ModManifest mod_manifest_of(const ModsSpec& spec, const ModSpec& mod, const std::vector<ContentDigest>& digests,
                              const std::vector<std::uint64_t>& archive_sizes) {
    mods::ModManifest manifest;
    // Only the manifest takes the other id when the spec gives one; the paths, the catalog entry
    // and the maps in BuiltMods keep to `mod.id`.
    manifest.id = mod.manifest_id.empty() ? mod.id : mod.manifest_id;
    manifest.client = edition_of(spec.edition);
    manifest.revision = mod.revision;
    for (std::size_t i = 0; i < mod.files.size(); ++i) {
        const ModFileSpec& file = mod.files[i];
        mods::ModFileOverride entry;
        entry.relative_path = file.path;
        entry.mod_hash = digests[i].blake3;
        // A file counts as new when the spec names no vanilla file for it, by content or by hash.
        // Otherwise the base hash says which file it replaces; a given hash wins over one computed
        // from content.
        entry.is_new_file = !file.vanilla_content && !file.vanilla_blake3;
        if (file.vanilla_content) entry.base_vanilla_hash = base::hash::blake3_hex(*file.vanilla_content);
        if (file.vanilla_blake3) entry.base_vanilla_hash = *file.vanilla_blake3;
        // The size and the hash describe the plain content, `archive_size` the compressed blob as
        // it was stored.
        entry.size = digests[i].size;
        entry.archive_size = archive_sizes[i];
        entry.blob_url = spec.base_url + "/" + mod_blob_path(spec.edition, digests[i].blake3);
        manifest.files.push_back(std::move(entry));
    }
    return manifest;
}

// The launcher's checks of a mod's id and file paths, before anything is written.
void check_mod_fields(const ModsSpec& spec, const ModSpec& mod, const std::vector<ContentDigest>& digests) {
    if (base::Status id = mods::validate_mod_id(mod.id); !id) {
        fail(fmt::format("{}: id \"{}\" is refused by the launcher: {}", where(mod), mod.id, id.error().message()));
    }
    for (const ModFileSpec& file : mod.files) {
        if (auto refused = refused_mod_path(file.path)) {
            fail(fmt::format("{}: file \"{}\" is refused by the launcher: {}", where(mod), file.path, *refused));
        }
    }
    std::vector<std::string> paths;
    for (const ModFileSpec& file : mod.files) paths.push_back(file.path);
    if (auto refused = refused_on_windows(paths)) fail(fmt::format("{}: {}", where(mod), *refused));
    // The archive sizes are known only once the blobs are stored, and this check runs before that,
    // so every file is given the size 1; check_records repeats the check with the real sizes.
    const std::vector<std::uint64_t> placeholder_sizes(mod.files.size(), 1);
    const mods::ModManifest manifest = mod_manifest_of(spec, mod, digests, placeholder_sizes);
    if (base::Status files = mods::validate_mod_manifest_files(manifest.files); !files) {
        fail(fmt::format("{}: files: the launcher would refuse them: {}", where(mod), files.error().message()));
    }
}

// Reads every record back with the launcher's readers and checks it with its rules.
void check_records(const ModsSpec& spec, const BuiltMods& built) {
    if (auto catalog = mods::parse_mod_catalog(built.catalog_body, edition_of(spec.edition)); !catalog) {
        fail(fmt::format("mods catalog: the launcher would refuse it: {}", catalog.error().message()));
    }
    for (const ModSpec& mod : spec.mods) {
        // Goes through the text form and back, so a value that the writer and the reader treat
        // differently shows up here, before the catalog is replaced.
        auto manifest = base::json::read<mods::ModManifest>(mods::canonical_json(built.manifests.at(mod.id)));
        base::Status checked = manifest ? mods::validate_mod_id(manifest->id) : base::Status(manifest.error());
        if (checked) checked = mods::validate_mod_manifest_files(manifest->files);
        if (!checked) fail(fmt::format("{}: the launcher would refuse its manifest: {}", where(mod), checked.error().message()));
    }
}

// The blobs of one mod; their sizes in the order of its files.
std::vector<std::uint64_t> publish_mod_blobs(const fs::path& root, const ModsSpec& spec, const ModSpec& mod,
                                         const std::vector<ContentDigest>& digests, BuiltMods& built) {
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < mod.files.size(); ++i) {
        const std::string path = mod_blob_path(spec.edition, digests[i].blake3);
        const Stored stored = store_compressed(source_of(mod.files[i]), root / platform::utf8_path(path), digests[i]);
        if (stored.written) ++built.new_blobs;
        built.blob_paths[mod.files[i].path] = path;
        sizes.push_back(stored.stored_size);
    }
    return sizes;
}

// The catalog entry of one mod whose manifest `built` holds.
mods::ModCatalogEntry entry_of(const ModsSpec& spec, const ModSpec& mod, const BuiltMods& built) {
    const mods::ModManifest& manifest = built.manifests.at(mod.id);
    mods::ModCatalogEntry entry;
    entry.id = mod.id;
    entry.client = manifest.client;
    entry.revision = mod.revision;
    entry.title = mod.title;
    entry.description = mod.description;
    entry.exclusive_group = mod.exclusive_group;
    for (const ModFileSpec& file : mod.files) entry.target_paths.push_back(file.path);
    // Target paths given in the spec replace the list of file paths as a whole; they are not added
    // to it.
    if (!mod.target_paths.empty()) entry.target_paths = mod.target_paths;
    entry.image_url = kNoModImageUrl;
    if (mod.image) {
        entry.image_url = spec.base_url + "/" + revision_folder(spec, mod) + "/" + kCardFileName;
        entry.image_blake3 = base::hash::blake3_hex(*mod.image);
    }
    entry.manifest_url = spec.base_url + "/" + built.manifest_paths.at(mod.id);
    // Hashes the same canonical text that publish_mods stores as the manifest, so a launcher can
    // compare the downloaded bytes with it. Writing the manifest in another form would break the
    // match.
    entry.manifest_blake3 = base::hash::blake3_hex(mods::canonical_json(manifest));
    entry.files_count = static_cast<std::uint32_t>(mod.files.size());
    for (const mods::ModFileOverride& file : manifest.files) entry.download_size += file.archive_size;
    // The fallback is for specs made in code: read_mod always sets a time.
    entry.published_at = mod.published_at.value_or(spec.generated_at);
    return entry;
}

// The newest modification time of the files, in Unix seconds.
std::uint64_t newest_time(const std::vector<ModFileSpec>& files) {
    std::uint64_t newest = 0;
    for (const ModFileSpec& file : files) {
        const auto meta = platform::file_meta(file.source);
        if (meta && meta->modified_unix_sec) newest = std::max(newest, *meta->modified_unix_sec);
    }
    return newest;
}

// "mod.json" of a mod folder, or its defaults when there is none.
ModInfo read_info(const fs::path& mod_folder) {
    const fs::path file = mod_folder / kInfoFileName;
    // Without the file the mod gets the defaults, such as revision "1"; a file that is there but
    // cannot be read or parsed ends in an error instead.
    if (!platform::file_meta(file)) return {};
    auto bytes = platform::read_file(file);
    const std::string shown = platform::path_utf8_lossy(file);
    if (!bytes) fail(fmt::format("cannot read {}: {}", shown, bytes.error().message()));
    auto read = base::json::read<ModInfo>(*bytes);
    if (!read) fail(fmt::format("{}: {}", shown, read.error().message()));
    return std::move(*read);
}

// The BLAKE3 of each release file by its path in lower case.
using VanillaHashes = std::map<std::string, std::string>;

// Relies on the digests standing in the order of `release_files`; at() throws when there are
// fewer. Keys are in lower case so that a mod's "Data/A.bin" finds the release's "data/a.bin".
VanillaHashes vanilla_hashes(const std::vector<ReleaseFile>& release_files, const BuiltRelease& release) {
    VanillaHashes out;
    for (std::size_t i = 0; i < release_files.size(); ++i) {
        out[base::text::to_lower_ascii(release_files[i].path)] = release.digests.at(i).blake3;
    }
    return out;
}

// The mod of one publisher's folder.
ModSpec read_mod(const fs::path& mod_folder, const VanillaHashes& vanilla) {
    ModSpec mod;
    mod.id = platform::path_utf8_lossy(mod_folder.filename());
    mod.folder = platform::path_utf8_lossy(mod_folder);
    const ModInfo info = read_info(mod_folder);
    mod.revision = info.revision;
    mod.title = info.title;
    mod.description = info.description;
    mod.exclusive_group = info.exclusive_group;
    for (ReleaseFile& file : list_release_files(mod_folder)) {
        // The whole path is compared, so "mod.json" and "card.png" are special only at the top of
        // the folder; "ui/card.png" is an ordinary mod file.
        if (file.path == kInfoFileName) continue;
        if (file.path == kCardFileName) {
            auto image = platform::read_file(file.source);
            if (!image) fail(fmt::format("cannot read {}: {}", platform::path_utf8_lossy(file.source), image.error().message()));
            mod.image = std::move(*image);
            continue;
        }
        ModFileSpec spec{file.path, {}, std::nullopt, file.source, std::nullopt};
        // A path the release also has makes this a replacement and records the hash it was made
        // against; otherwise both vanilla fields stay empty and the file is new.
        if (auto found = vanilla.find(base::text::to_lower_ascii(spec.path)); found != vanilla.end()) {
            spec.vanilla_blake3 = found->second;
        }
        mod.files.push_back(std::move(spec));
    }
    // The image and mod.json are not in `mod.files`, so changing them does not move the time.
    mod.published_at = info.published_at ? *info.published_at : newest_time(mod.files);
    return mod;
}

// An unchanged catalog keeps the time it was first published at, so that it
// stays byte for byte what launchers hold, and its file is not written again.
void keep_published_time(const fs::path& published_file, mods::ModCatalog& catalog) {
    const std::optional<std::string> published = platform::read_file_bytes(published_file);
    if (!published) return;
    auto read = base::json::read<mods::ModCatalog>(*published);
    if (!read) return;
    // Only the time is swapped, then the whole text is compared. Published at 100 and now at 200
    // with all else equal, the catalog goes back to 100; with one changed field it stays at 200. A
    // missing or unreadable catalog leaves 200 as well.
    mods::ModCatalog same_time = catalog;
    same_time.generated_at = read->generated_at;
    if (mods::canonical_json(same_time) == *published) catalog.generated_at = read->generated_at;
}

bool holds(const fs::path& file, std::string_view bytes) {
    const std::optional<std::string> held = platform::read_file_bytes(file);
    return held && *held == bytes;
}

// The catalog and its signature: both written in full under temporary names,
// then renamed into place one right after the other, so that a reader sees a
// new catalog beside the old signature only between two renames (and the
// launcher asks for a pair that does not verify once more). A pair that is
// already there is left untouched.
void store_catalog_pair(const fs::path& folder, std::string_view catalog, std::string_view signature,
                        platform::FileOps& ops) {
    const fs::path catalog_file = folder / kCatalogFileName;
    const fs::path signature_file = folder / kSignatureFileName;
    if (holds(catalog_file, catalog) && holds(signature_file, signature)) return;
    const fs::path staged_catalog = platform::sibling_temp_path(catalog_file);
    const fs::path staged_signature = platform::sibling_temp_path(signature_file);
    // Errors are ignored because this runs on the way out of another failure, which is the one to
    // report. A staged file already renamed away is simply not found.
    const auto remove_staged = [&] {
        std::error_code ignored;
        fs::remove(staged_catalog, ignored);
        fs::remove(staged_signature, ignored);
    };
    try {
        store_text(staged_catalog, catalog);
        store_text(staged_signature, signature);
    } catch (...) {
        remove_staged();
        throw;
    }
    // Up to here the published pair is untouched, so a failure leaves the old catalog with its old
    // signature.
    if (base::Status renamed = ops.rename(staged_catalog, catalog_file); !renamed) {
        remove_staged();
        fail_on("rename into place", catalog_file, renamed.error());
    }
    // The new catalog is in place by now and the old one is gone, so the message asks for another
    // run. That run finds the signature differing in the check at the top and writes both files
    // again.
    if (base::Status renamed = ops.rename(staged_signature, signature_file); !renamed) {
        remove_staged();
        fail(fmt::format("cannot rename into place {}: {}; {} is new beside the old signature: publish again",
                         shown(signature_file), renamed.error().message(), shown(catalog_file)));
    }
    ops.flush_folder(folder);
}

// Whether the published entry stays as it is: no mods are published now, or
// they keep the mod with the same revision.
bool keeps_revision(const mods::ModCatalogEntry& entry, const ModsSpec* mods) {
    if (mods == nullptr) return true;
    const auto same = std::find_if(mods->mods.begin(), mods->mods.end(),
                                   [&](const ModSpec& mod) { return mod.id == entry.id; });
    return same != mods->mods.end() && same->revision == entry.revision;
}

// What in the release turns the file of a published mod off; nullopt when it fits.
std::optional<std::string> misfit(const mods::ModFileOverride& file, const VanillaHashes& release) {
    const auto found = release.find(base::text::to_lower_ascii(file.relative_path));
    if (file.is_new_file) {
        if (found != release.end()) return "adds " + file.relative_path + ", which this release now has";
        return std::nullopt;
    }
    if (found == release.end()) return "replaces " + file.relative_path + ", which this release no longer has";
    if (!mods::hashes_match(found->second, file.base_vanilla_hash)) {
        return "replaces " + file.relative_path + ", which this release changes";
    }
    return std::nullopt;
}

}  // namespace

// Run it before publish_mods: that stores a kept revision's manifest again, with the base hashes
// of the new specs, and the old mismatch can no longer be seen here.
std::vector<std::string> mods_left_behind(const fs::path& root, const std::string& edition,
                                          const std::vector<ReleaseFile>& release_files, const BuiltRelease& release,
                                          const ModsSpec* mods) {
    const std::string area = mods_area(edition);
    const std::optional<std::string> published =
        platform::read_file_bytes(root / platform::utf8_path(area + "/" + kCatalogFileName));
    // The results are warnings, so a catalog or manifest that is missing or does not parse gives
    // no entry instead of an error.
    if (!published) return {};
    auto catalog = base::json::read<mods::ModCatalog>(*published);
    if (!catalog) return {};
    const VanillaHashes hashes = vanilla_hashes(release_files, release);
    std::vector<std::string> out;
    for (const mods::ModCatalogEntry& entry : catalog->mods) {
        if (!keeps_revision(entry, mods)) continue;
        const std::string manifest_path =
            fmt::format("{}/{}/{}/manifest.json", area, entry.id, mods::revision_folder_name(entry.revision));
        const std::optional<std::string> text = platform::read_file_bytes(root / platform::utf8_path(manifest_path));
        if (!text) continue;
        auto manifest = base::json::read<mods::ModManifest>(*text);
        if (!manifest) continue;
        for (const mods::ModFileOverride& file : manifest->files) {
            if (auto why = misfit(file, hashes)) {
                out.push_back(fmt::format("mod {} (revision {}) {}: launchers that installed it will turn it off. "
                                          "Publish the mod again with a higher \"revision\" in its mod.json",
                                          entry.id, entry.revision, *why));
            }
        }
    }
    return out;
}

std::string mods_area(const std::string& edition) { return "game/" + edition + "/mods"; }

// Writes nothing. With `check_records` on, a mod the launcher would refuse stops the run before
// publish_mods has stored a single blob.
BuiltMods prepare_mods(const ModsSpec& spec) {
    BuiltMods built;
    for (const ModSpec& mod : spec.mods) {
        // The reference holds until the next emplace_back. One list is added for each mod, empty
        // or not, because publish_mods finds it by the mod's position.
        std::vector<ContentDigest>& digests = built.digests.emplace_back();
        for (const ModFileSpec& file : mod.files) digests.push_back(digest_content(source_of(file), false));
        if (spec.check_records) check_mod_fields(spec, mod, digests);
    }
    return built;
}

void publish_mods(const fs::path& root, const ModsSpec& spec, BuiltMods& built, const Ed25519Key& key,
                  platform::FileOps& ops) {
    built.catalog.client = edition_of(spec.edition);
    built.catalog.generated_at = spec.generated_at;
    for (std::size_t m = 0; m < spec.mods.size(); ++m) {
        const ModSpec& mod = spec.mods[m];
        // Blobs come first because the manifest needs their stored sizes, and the entry in turn
        // reads the manifest and its path back from `built`.
        const std::vector<std::uint64_t> sizes = publish_mod_blobs(root, spec, mod, built.digests[m], built);
        built.manifests[mod.id] = mod_manifest_of(spec, mod, built.digests[m], sizes);
        built.manifest_paths[mod.id] = revision_folder(spec, mod) + "/manifest.json";
        built.catalog.mods.push_back(entry_of(spec, mod, built));
    }
    // Must come before the body is written out, as the time is part of the signed text.
    keep_published_time(root / platform::utf8_path(mods_area(spec.edition) + "/" + kCatalogFileName), built.catalog);
    built.catalog_body = mods::canonical_json(built.catalog);
    // The blobs are already stored at this point, but no manifest, card or catalog is; a refused
    // record leaves the published ones as they were.
    if (spec.check_records) check_records(spec, built);
    // Manifests and cards are stored before the catalog, so a launcher that sees the new catalog
    // finds what it points to.
    for (const ModSpec& mod : spec.mods) {
        store_text(root / platform::utf8_path(built.manifest_paths.at(mod.id)), mods::canonical_json(built.manifests.at(mod.id)));
        if (mod.image) {
            store_text(root / platform::utf8_path(revision_folder(spec, mod) + "/" + kCardFileName), *mod.image);
        }
    }
    built.signature = key.sign_base64(built.catalog_body);
    // The line break belongs to the file only: the signature is over the catalog body, and
    // `built.signature` has no line break added.
    store_catalog_pair(root / platform::utf8_path(mods_area(spec.edition)), built.catalog_body, built.signature + "\n",
                       ops);
}

BuiltMods write_mods(const fs::path& root, const ModsSpec& spec, const Ed25519Key& key, platform::FileOps& ops) {
    BuiltMods built = prepare_mods(spec);
    publish_mods(root, spec, built, key, ops);
    return built;
}

std::vector<ModSpec> read_mods_folder(const fs::path& folder, const std::vector<ReleaseFile>& release_files,
                                      const BuiltRelease& release) {
    std::error_code ec;
    std::vector<fs::path> mod_folders;
    fs::directory_iterator it(folder, ec);
    // Stepping with `ec` reports errors without throwing. A failed open or step leaves `ec` set
    // and ends the loop, so a half-listed folder is refused below instead of published.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) mod_folders.push_back(it->path());
    }
    if (ec) {
        fail(fmt::format("cannot list the mods folder {}: {}", platform::path_utf8_lossy(folder),
                         base::Error::from_error_code(ec).message()));
    }
    // Directory order is not specified. Sorting keeps the catalog's text the same from run to run,
    // without which keep_published_time would see a change in an unchanged set.
    std::sort(mod_folders.begin(), mod_folders.end());
    const VanillaHashes vanilla = vanilla_hashes(release_files, release);
    std::vector<ModSpec> out;
    for (const fs::path& mod_folder : mod_folders) out.push_back(read_mod(mod_folder, vanilla));
    return out;
}

}  // namespace vesnor::release
