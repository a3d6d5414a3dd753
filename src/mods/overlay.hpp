#pragma once
// How installed mods own client files: the overlay that puts each mod file
// into the release manifest in its mod form (so the file check keeps it and
// restores it from the mod's blob), the disabling of mods that left the
// catalog or no longer fit the release, the mod files still intact on disk,
// and the one gate from a client-relative path to a file inside the client
// folder.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shared/manifest_v2.hpp"
#include "mods/records.hpp"

namespace vesnor::mods {

// The client folder joined with the normalised path, once the path's folder
// is known to lie inside the client folder after links are resolved; the
// missing folders are made only after their deepest existing ancestor passed
// that test, and the made folder is tested again.
base::Result<std::filesystem::path> resolve_client_path(const std::filesystem::path& client_folder,
                                                  const std::string& relative_path);

// The release entry's hash: its BLAKE3 when present and not empty, else its SHA-256.
std::string entry_hash(const shared::FileEntry& entry);

// Puts the installed mods' files, except those of `excluded_ids`, into
// `manifest` in their mod form and appends their new files; the paths
// overlaid, release order first. "конфликт модов '{}' и '{}' для {}" when two
// mods own one path.
base::Result<std::vector<std::string>> build_mod_overlay(settings::ClientKind client, shared::Manifest& manifest,
                                                   const std::string& source_base,
                                                   const std::vector<std::string>& excluded_ids);

// Takes the mods that left the catalog or no longer fit the release out of
// the state and deletes their new files; their ids in state order.
base::Result<std::vector<std::string>> disable_mods(settings::ClientKind client, const std::vector<ModCatalogEntry>& catalog_mods,
                                              const std::vector<shared::FileEntry>& release_files,
                                              const std::filesystem::path& client_folder);

// Path keys of the installed mod's files whose content on disk is the mod's.
std::set<std::string> find_intact_mod_files(settings::ClientKind client, const std::string& mod_id,
                                            const std::filesystem::path& client_folder);

}  // namespace vesnor::mods
