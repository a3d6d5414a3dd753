#pragma once
// Clearing the launcher's caches in the per-user local data folder: the blob
// store of client chunks ("cas"), the blob store of mod files ("mods/cas")
// and the per-edition file-state caches. Everything else there (mods state,
// journal and catalog, WebView2 data, autologin files, settings) stays. Links
// are never followed, so nothing outside those targets is ever deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::files {

// What cache clearing came to: the paths that could not be removed (display
// texts) and the bytes freed.
struct CacheClearResult {
    std::vector<std::string> not_removed;
    std::uint64_t bytes_freed = 0;
};

// Whether a file name (UTF-8, invalid bytes kept) names a file-state cache:
// A to Z lowered, it begins with "file_state_cache" and ends with ".json".
bool is_file_state_cache_name(std::string_view name);

// What clearing deletes, in order: "cas", "mods/cas" (whether or not they
// exist), then every file directly in `data_folder` whose name is a
// file-state cache, in listing order (a failing listing adds none).
std::vector<std::filesystem::path> cache_clear_targets(const std::filesystem::path& data_folder);

// The two deletions clearing makes. Tests put refusals in their place: a
// superuser may delete what a plain user cannot.
struct CacheClearFileOps {
    // A file or a link itself.
    std::function<base::Status(const std::filesystem::path&)> delete_entry;
    // A folder already emptied.
    std::function<base::Status(const std::filesystem::path&)> remove_folder;
};
// The system's own deletions.
CacheClearFileOps system_cache_clear_file_ops();

// Deletes `path`, a file, link or whole folder, without following links;
// bytes of deleted files (a link's own size) are added to `outcome`, and
// each file or folder left in place is appended to its list. A missing path
// adds nothing.
void remove_dir_tree(const std::filesystem::path& path, CacheClearResult& outcome,
                     const CacheClearFileOps& ops = system_cache_clear_file_ops());

// Clears the caches in the data folder, "VesnorLauncher" in the per-user
// local folder (LOCALAPPDATA, else APPDATA, else the system's own); the error
// text "LOCALAPPDATA не определён" when no such folder is known. A data folder that does not exist frees 0 bytes. Blocking.
base::Result<CacheClearResult> clear_launcher_cache();
// The same for a given data folder.
CacheClearResult clear_launcher_cache_in(const std::filesystem::path& data_folder,
                                         const CacheClearFileOps& ops = system_cache_clear_file_ops());

// The megabyte figure of the report: bytes / 1,048,576 with exactly one
// decimal, rounded to nearest with ties to even.
std::string cache_megabytes_text(std::uint64_t bytes);

}  // namespace vesnor::files
