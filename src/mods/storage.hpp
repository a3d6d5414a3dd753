#pragma once
// Where the mods subsystem keeps its files ("mods" in the launcher's local
// data folder, the one that also holds the file-state caches and the release
// blob store, so clearing the cache empties the mods blob store too), the
// crash-safe replacement of its JSON files through the "next" and "backup"
// siblings, and the tolerant loading of the installed-mods state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file_ops.hpp"
#include "mods/records.hpp"

namespace vesnor::mods {

// "VesnorLauncher/mods" in the per-user local data folder; nullopt when that is unknown.
std::optional<std::filesystem::path> mods_dir();

std::optional<std::filesystem::path> mods_state_path(settings::ClientKind client);        // mods_state_{client}.json
std::optional<std::filesystem::path> mods_transaction_path(settings::ClientKind client);  // mods_transaction_{client}.json
std::optional<std::filesystem::path> mods_catalog_path(settings::ClientKind client);      // catalog_{client}.json
std::optional<std::filesystem::path> mods_catalog_sig_path(settings::ClientKind client);  // catalog_{client}.sig
std::optional<std::filesystem::path> mods_staging_dir(settings::ClientKind client);       // staging/{client}
std::optional<std::filesystem::path> mods_blob_dir(settings::ClientKind client);          // cas/{client}

// Whether anything is at `path`, a link counted as itself (never followed).
bool exists_no_follow(const std::filesystem::path& path);

// `path` with its last extension replaced by `extension` ("next", "backup").
std::filesystem::path sibling_with_extension(const std::filesystem::path& path, std::string_view extension);

// Replaces `path` with `bytes`: the bytes go to the "next" sibling (flushed),
// the old file to the "backup" sibling, "next" to `path`, then the backup is
// deleted and the folder flushed. `path` holds the old or the new copy at
// every moment except between the two renames, when "backup" holds the old one.
base::Status save_replacing(const std::filesystem::path& path, std::string_view bytes,
                      platform::FileOps& ops = platform::system_file_ops());

base::Status save_mods_catalog(const std::filesystem::path& path, const ModCatalog& catalog,
                         platform::FileOps& ops = platform::system_file_ops());
// "нет пути состояния модов" without a mods folder.
base::Status save_mods_state(settings::ClientKind client, const ModsState& state,
                       platform::FileOps& ops = platform::system_file_ops());
// "нет пути журнала модов" without a mods folder.
base::Status save_mods_transaction(settings::ClientKind client, const ModsTransaction& journal,
                             platform::FileOps& ops = platform::system_file_ops());
// The journal of an operation about to change `touched_paths`, dated now,
// written the same way for an install and a removal before either touches a
// client file.
base::Status begin_mods_journal(settings::ClientKind client, ModOperation operation, const std::string& mod_id,
                          std::vector<std::string> touched_paths,
                          platform::FileOps& ops = platform::system_file_ops());
// Failures, a missing file included, are ignored.
void delete_mods_transaction(settings::ClientKind client, platform::FileOps& ops = platform::system_file_ops());

// The edition's state; never fails: a missing, garbled, other-schema or
// other-edition file gives the empty state. A missing file whose "backup"
// sibling exists gets that sibling back first.
ModsState load_mods_state(settings::ClientKind client);
ModsState empty_mods_state(settings::ClientKind client);

// Deletes the edition's file-state cache so the next check hashes every file again.
void invalidate_file_state_cache(settings::ClientKind client);

// Whole seconds since 1970, 0 before it.
std::uint64_t unix_now_secs();

}  // namespace vesnor::mods
