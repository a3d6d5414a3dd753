/*
 * Keeps installed mods and the release's file list in agreement. The overlay rewrites release
 * entries, or appends new ones, so that they describe the mods' content; disabling drops mods that
 * left the catalog or no longer fit the release, and deletes the files they added; a last check
 * tells which files of a mod are intact on disk. Each of these starts from the saved mod state and
 * matches paths by client_path_key, and access to the client folder goes through one function that
 * checks paths against its root.
 */
#include "mods/overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "platform/path_text.hpp"
#include "core/hash_file.hpp"
#include "base/text.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;
using shared::CasChunk;
using shared::FileEntry;
using shared::Manifest;

namespace {

// Whether `inner` is `outer` or lies under it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // Comparing whole components keeps "/game2" from counting as part of "/game", which a plain
    // text prefix would allow. Links and ".." are not resolved here, so callers pass canonical
    // paths.
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (out->empty()) continue;  // a trailing separator
        if (in == inner.end() || *in != *out) return false;
    }
    return true;
}

// The nearest folder of `path` (itself included) that exists, links resolved.
base::Result<fs::path> deepest_existing_ancestor(fs::path path) {
    std::error_code ec;
    while (true) {
        if (fs::exists(path, ec)) break;
        // A root folder is its own parent and a relative path ends in an empty one; without this
        // stop the loop would not end.
        if (!path.has_parent_path() || path.parent_path() == path) break;
        path = path.parent_path();
    }
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return base::Error::from_error_code(ec);
    return canonical;
}

// The mod form of a release entry: the single chunk is the mod's blob.
void put_mod_form(shared::FileEntry& entry, const ModFileOverride& file, const std::string& blob_url) {
    // The check compares hashes exactly and chunk names must be lower case.
    const std::string hash = base::text::to_lower_ascii(file.mod_hash);
    entry.size = file.size;
    // The release's SHA-256 describes other content and would contradict the hash set below.
    entry.sha256.clear();
    entry.blake3 = hash;
    entry.compressed = true;
    entry.compressed_size = file.archive_size;
    entry.url_override = blob_url;
    entry.cas_chunks = {shared::CasChunk{hash, blob_url, file.archive_size}};
    entry.force = false;
}

// Whether every file of the mod still fits the release.
bool mod_fits(const InstalledMod& mod, settings::ClientKind client, const std::map<std::string, std::string>& release_hashes) {
    if (mod.manifest.client != client) return false;
    for (const ModFileOverride& file : mod.manifest.files) {
        auto key = client_path_key(file.relative_path);
        if (!key) return false;
        auto found = release_hashes.find(*key);
        // A new file fits only while the release has nothing at its path. A changed file fits only
        // while the release still ships the version the mod was made from.
        if (file.is_new_file) {
            if (found != release_hashes.end()) return false;
        } else if (found == release_hashes.end() || !hashes_match(found->second, file.base_vanilla_hash)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Turns a manifest path into a target under the client folder and creates the missing parent
// folders. Links may lead out of the folder, so the location is checked twice: on the part of the
// path that exists, and on the finished parent.
base::Result<fs::path> resolve_client_path(const fs::path& client_folder, const std::string& relative_path) {
    auto normalized = normalize_client_path(relative_path);
    if (!normalized) return normalized.error();
    const fs::path target = client_folder / platform::utf8_path(*normalized);

    std::error_code ec;
    const fs::path root = fs::canonical(client_folder, ec);
    if (ec) return base::Error(fmt::format("корень клиента: {}", base::Error::from_error_code(ec).message()));
    if (!target.has_parent_path()) return base::Error("файл без родительской папки");
    const fs::path parent = target.parent_path();

    // This check precedes create_directories, so that no folder is made outside the root by way of
    // an existing link.
    auto existing = deepest_existing_ancestor(parent);
    if (!existing) return existing.error();
    if (!lies_within(*existing, root)) return base::Error("путь мода выходит за корень клиента");

    fs::create_directories(parent, ec);
    if (ec) return base::Error::from_error_code(ec);
    // Resolved again because the folders on the way may have changed since the first check.
    const fs::path made = fs::canonical(parent, ec);
    if (ec) return base::Error::from_error_code(ec);
    if (!lies_within(made, root)) return base::Error("путь мода выходит за корень клиента");
    return target;
}

// Mods record the BLAKE3 of the release file, so that hash is preferred. An entry that has only a
// SHA-256 will not match a mod's base hash, and the mod's change is then not applied to it.
std::string entry_hash(const shared::FileEntry& entry) {
    if (entry.blake3 && !entry.blake3->empty()) return *entry.blake3;
    return entry.sha256;
}

base::Result<std::vector<std::string>> build_mod_overlay(settings::ClientKind client, shared::Manifest& manifest,
                                                   const std::string& source_base,
                                                   const std::vector<std::string>& excluded_ids) {
    ModsState state = load_mods_state(client);
    // Only the local copy of the state shrinks: excluded mods stay installed, as nothing is saved
    // here.
    std::erase_if(state.active, [&](const InstalledMod& mod) {
        return std::find(excluded_ids.begin(), excluded_ids.end(), mod.id) != excluded_ids.end();
    });

    std::map<std::string, std::string> owners;
    std::map<std::string, const ModFileOverride*> files;
    std::vector<std::string> new_file_keys;  // in state and manifest order
    for (const InstalledMod& mod : state.active) {
        for (const ModFileOverride& file : mod.manifest.files) {
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            auto [owner, added] = owners.emplace(*key, mod.id);
            // No mod takes precedence over another, so two active mods with one path make the
            // overlay fail, and the message names both.
            if (!added) {
                return base::Error(fmt::format("конфликт модов '{}' и '{}' для {}", owner->second, mod.id,
                                         file.relative_path));
            }
            // The pointers lead into state.active, which must not change from here on, or they
            // would dangle.
            files.emplace(*key, &file);
            if (file.is_new_file) new_file_keys.push_back(*key);
        }
    }

    std::vector<std::string> overlaid;
    std::set<std::string> release_keys;
    for (shared::FileEntry& entry : manifest.files) {
        auto key = client_path_key(entry.path);
        if (!key) return key.error();
        // Recorded for each release file, overlaid or not, so the loop over new files can tell
        // when the release has gained such a path itself.
        release_keys.insert(*key);
        auto found = files.find(*key);
        if (found == files.end()) continue;
        const ModFileOverride& file = *found->second;
        // The release keeps its own content where it now ships a path the mod calls new, or
        // another version of the file the mod changes. Neither case is an error.
        if (file.is_new_file || !hashes_match(entry_hash(entry), file.base_vanilla_hash)) continue;
        put_mod_form(entry, file, rebase_mods_url(source_base, client, file.blob_url));
        overlaid.push_back(entry.path);
    }

    for (const std::string& key : new_file_keys) {
        if (release_keys.contains(key)) continue;
        const ModFileOverride& file = *files.at(key);
        shared::FileEntry entry;
        entry.path = file.relative_path;
        put_mod_form(entry, file, rebase_mods_url(source_base, client, file.blob_url));
        // Appended only after the loop over manifest.files has ended, since growing the vector
        // inside it would invalidate its iterators.
        manifest.files.push_back(std::move(entry));
        overlaid.push_back(file.relative_path);
    }
    return overlaid;
}

base::Result<std::vector<std::string>> disable_mods(settings::ClientKind client, const std::vector<ModCatalogEntry>& catalog_mods,
                                              const std::vector<shared::FileEntry>& release_files,
                                              const fs::path& client_folder) {
    ModsState state = load_mods_state(client);
    std::set<std::string> catalog_ids;
    for (const ModCatalogEntry& entry : catalog_mods) catalog_ids.insert(entry.id);
    std::map<std::string, std::string> release_hashes;
    for (const shared::FileEntry& entry : release_files) {
        // An entry whose path gives no key is passed over here, while build_mod_overlay fails on
        // it.
        if (auto key = client_path_key(entry.path)) release_hashes[*key] = entry_hash(entry);
    }

    std::vector<std::string> disabled;
    std::vector<std::string> to_delete;
    // The predicate also collects: for each mod it drops, it notes the id and the files that mod
    // added. Changed files are not listed, because they stand in the place of release files.
    std::erase_if(state.active, [&](const InstalledMod& mod) {
        if (catalog_ids.contains(mod.id) && mod_fits(mod, client, release_hashes)) return false;
        disabled.push_back(mod.id);
        for (const ModFileOverride& file : mod.manifest.files) {
            if (file.is_new_file) to_delete.push_back(file.relative_path);
        }
        return true;
    });
    if (disabled.empty()) return disabled;

    // The state is saved first, so a deletion that fails cannot leave a mod recorded as active
    // with its files already gone.
    if (base::Status saved = save_mods_state(client, state); !saved) return saved.error();
    for (const std::string& relative : to_delete) {
        auto path = resolve_client_path(client_folder, relative);
        if (!path) return path.error();
        std::error_code ec;
        // A file that is already gone is passed over. symlink_status looks at the link itself, so
        // a link whose target is missing is still found and removed.
        if (fs::symlink_status(*path, ec).type() == fs::file_type::not_found || ec) continue;
        if (!fs::remove(*path, ec) && ec) {
            return base::Error(fmt::format("удаление нового файла мода {}: {}", relative,
                                     base::Error::from_error_code(ec).message()));
        }
    }
    // What is cached about the client's files may no longer hold after the deletions.
    invalidate_file_state_cache(client);
    return disabled;
}

// Returns path keys, not paths, of the files whose content still hashes to mod_hash. A file that
// cannot be resolved or read is left out without an error, so absence from the set can mean
// changed, missing or unreadable; an id that is not active gives an empty set.
std::set<std::string> find_intact_mod_files(settings::ClientKind client, const std::string& mod_id,
                                            const fs::path& client_folder) {
    std::set<std::string> intact;
    const ModsState state = load_mods_state(client);
    auto mod = std::find_if(state.active.begin(), state.active.end(),
                            [&](const InstalledMod& m) { return m.id == mod_id; });
    if (mod == state.active.end()) return intact;
    for (const ModFileOverride& file : mod->manifest.files) {
        auto key = client_path_key(file.relative_path);
        if (!key) continue;
        auto path = resolve_client_path(client_folder, file.relative_path);
        if (!path) continue;
        auto hash = core::hash::hash_file(*path, base::hash::Algorithm::Blake3);
        if (hash && hashes_match(*hash, file.mod_hash)) intact.insert(*key);
    }
    return intact;
}

}  // namespace vesnor::mods
