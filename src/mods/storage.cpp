/*
 * Builds the per-client paths under one mods folder and saves and loads the JSON records kept
 * there. The typed saves turn a record into canonical JSON and pass it to save_replacing;
 * load_mods_state uses the same sibling name, so it can pick up what an interrupted save left.
 * Without a local data folder the paths are nullopt: saving the state or the journal then fails
 * with an error, loading gives the empty state and deleting the journal does nothing.
 */
#include "mods/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> in_mods_dir(std::string_view name) {
    auto dir = mods_dir();
    if (!dir) return std::nullopt;
    return *dir / platform::utf8_path(name);
}

std::string client_text(settings::ClientKind client) { return std::string(settings::display_client_kind(client)); }

}  // namespace

// An unreadable status sets ec and counts as absent. A link whose target is gone still counts as
// present, so callers can move it aside.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> mods_dir() {
    auto local = platform::local_app_data_dir();
    if (!local) return std::nullopt;
    return *local / platform::utf8_path(settings::kLauncherFolderName) / "mods";
}

std::optional<fs::path> mods_state_path(settings::ClientKind client) {
    return in_mods_dir(fmt::format("mods_state_{}.json", client_text(client)));
}
std::optional<fs::path> mods_transaction_path(settings::ClientKind client) {
    return in_mods_dir(fmt::format("mods_transaction_{}.json", client_text(client)));
}
std::optional<fs::path> mods_catalog_path(settings::ClientKind client) {
    return in_mods_dir(fmt::format("catalog_{}.json", client_text(client)));
}
std::optional<fs::path> mods_catalog_sig_path(settings::ClientKind client) {
    return in_mods_dir(fmt::format("catalog_{}.sig", client_text(client)));
}
std::optional<fs::path> mods_staging_dir(settings::ClientKind client) {
    auto dir = mods_dir();
    if (!dir) return std::nullopt;
    return *dir / "staging" / platform::utf8_path(client_text(client));
}
std::optional<fs::path> mods_blob_dir(settings::ClientKind client) {
    auto dir = mods_dir();
    if (!dir) return std::nullopt;
    return *dir / "cas" / platform::utf8_path(client_text(client));
}

// replace_extension adds the dot and drops the old extension: mods_state_X.json with "backup"
// gives mods_state_X.backup. Files that differ only in their extension therefore share their
// siblings.
fs::path sibling_with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(platform::utf8_path(extension));
    return out;
}

base::Status save_replacing(const fs::path& path, std::string_view bytes, platform::FileOps& ops) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return base::Error::from_error_code(ec);
    }
    const fs::path next = sibling_with_extension(path, "next");
    const fs::path backup = sibling_with_extension(path, "backup");
    if (base::Status written = ops.write_flushed(next, bytes); !written) return written;
    (void)ops.remove(backup);
    // A first save has nothing to set aside. The backup was cleared beforehand so that a failed
    // placement does not bring back an older copy.
    if (exists_no_follow(path)) {
        if (base::Status moved = ops.rename(path, backup); !moved) return moved;
    }
    // When the new copy cannot be placed the old one goes back under its name. The caller gets the
    // placement's error, whether or not that return worked.
    if (base::Status placed = ops.rename(next, path); !placed) {
        (void)ops.rename(backup, path);
        return placed;
    }
    (void)ops.remove(backup);
    // Flushing the folder makes the renames themselves durable. A bare file name has no parent, so
    // the current folder is flushed.
    ops.flush_folder(path.has_parent_path() ? path.parent_path() : fs::current_path());
    return {};
}

base::Status save_mods_catalog(const fs::path& path, const ModCatalog& catalog, platform::FileOps& ops) {
    return save_replacing(path, canonical_json(catalog), ops);
}

base::Status save_mods_state(settings::ClientKind client, const ModsState& state, platform::FileOps& ops) {
    auto path = mods_state_path(client);
    if (!path) return base::Error("нет пути состояния модов");
    return save_replacing(*path, canonical_json(state), ops);
}

base::Status save_mods_transaction(settings::ClientKind client, const ModsTransaction& journal, platform::FileOps& ops) {
    auto path = mods_transaction_path(client);
    if (!path) return base::Error("нет пути журнала модов");
    return save_replacing(*path, canonical_json(journal), ops);
}

base::Status begin_mods_journal(settings::ClientKind client, ModOperation operation, const std::string& mod_id,
                          std::vector<std::string> touched_paths, platform::FileOps& ops) {
    return save_mods_transaction(client, ModsTransaction{1, client, operation, mod_id, std::move(touched_paths),
                                                         unix_now_secs()},
                                 ops);
}

void delete_mods_transaction(settings::ClientKind client, platform::FileOps& ops) {
    if (auto path = mods_transaction_path(client)) (void)ops.remove(*path);
}

ModsState empty_mods_state(settings::ClientKind client) { return ModsState{1, client, {}}; }

ModsState load_mods_state(settings::ClientKind client) {
    auto path = mods_state_path(client);
    if (!path) return empty_mods_state(client);
    std::error_code ec;
    // The backup is used only when the main file is missing. If both exist the main file wins, as
    // after a save stopped before its last delete.
    if (!fs::exists(*path, ec)) {
        const fs::path backup = sibling_with_extension(*path, "backup");
        if (fs::exists(backup, ec)) fs::rename(backup, *path, ec);  // a save stopped between its renames
    }
    auto bytes = platform::read_file(*path);
    if (!bytes) return empty_mods_state(client);
    auto state = base::json::read<ModsState>(*bytes);
    // Schema 1 is also what empty_mods_state gives. The client check keeps a file copied from
    // another edition from being taken for this one's.
    if (!state || state->schema != 1 || state->client != client) return empty_mods_state(client);
    return std::move(*state);
}

void invalidate_file_state_cache(settings::ClientKind client) {
    auto path = files::file_state_cache_path(client);
    if (!path) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

std::uint64_t unix_now_secs() {
    // Clamped before the cast: a clock at -5 would otherwise wrap to a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, platform::now_unix_seconds()));
}

}  // namespace vesnor::mods
