#pragma once
// The per-edition file-state cache: size, modification time and digest of
// every client file a check found correct, so that a quick check can settle
// an unchanged file without reading it. One JSON file per edition in the
// per-user local data folder; only the running check touches it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "base/record.hpp"
#include "base/runtime.hpp"
#include "platform/file_ops.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_state_map.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

// The file's root record as the general JSON reader reads it; its entries
// then go into the check's table.
struct FileStateCache {
    std::unordered_map<std::string, CachedFileState> entries;
};

constexpr auto describe(base::rec::Tag<FileStateCache>) {
    return base::rec::record<FileStateCache>("FileStateCache", base::rec::req("entries", &FileStateCache::entries));
}

// Entries not stored again within 60 days are dropped.
inline constexpr std::uint64_t kFileStateRetentionSecs = 5'184'000;

// "file_state_cache_{edition}.json" in "VesnorLauncher" under the local
// application-data folder; nullopt when that folder is unknown.
std::optional<std::filesystem::path> file_state_cache_path(settings::ClientKind edition);
std::filesystem::path file_state_cache_path_under(const std::filesystem::path& local_app_data, settings::ClientKind edition);

// Whole seconds since 1970; 0 for a clock that reads earlier.
std::uint64_t unix_seconds(base::rt::WallTime time);

// The map of a cache file's text; empty when the text is not a valid cache.
FileStateMap parse_file_state_cache(std::string_view text);

// The cache file's text: pretty JSON, no final line break.
std::string write_file_state_cache(const FileStateMap& map);

// Reads and prunes the file; any failure (missing, unreadable, not UTF-8,
// malformed) gives an empty map, silently. `intact`, when given, tells
// whether the map holds exactly what the file held (read, parsed, nothing
// pruned), so that a check which changed nothing need not write it again.
// `oldest_seen`, when given, gets a time no entry of the map was last seen
// before (see file_state_cache_may_prune).
FileStateMap load_file_state_cache(const std::filesystem::path& file, std::uint64_t now_unix_sec,
                                   bool* intact = nullptr, std::uint64_t* oldest_seen = nullptr);

// Drops every entry whose last_seen_unix_sec lies more than the retention
// period before `now_unix_sec`; true when any was dropped.
bool prune_file_state_cache(FileStateMap& map, std::uint64_t now_unix_sec);

// Whether pruning at `now_unix_sec` could drop anything from a map none of
// whose entries was last seen before `oldest_seen`: when not, the pass over a
// large map, a cache miss per entry, is left out.
bool file_state_cache_may_prune(std::uint64_t oldest_seen, std::uint64_t now_unix_sec);

// The entry stored under a manifest path, or nothing.
std::optional<FileStateEntry> find_cached_file_state(const FileStateMap& map, std::string_view manifest_path);

// Forgets the entry of a manifest path, if there is one; true when there was.
bool take_cached_file_state(FileStateMap& map, std::string_view manifest_path);

// Records a file found correct: the entry's size, the given time and digest,
// last seen now.
void store_cached_file_state(FileStateMap& map, const shared::FileEntry& entry,
                             std::uint64_t modified_unix_sec, std::string_view digest, std::uint64_t now_unix_sec);

// Prunes the map, creates the file's folder and writes the file as the other
// state files are written: into a sibling temporary file, flushed, renamed
// over it through `ops`. A save that fails or is cut short leaves the old
// file as it was (and no temporary, unless the process ended).
base::Status save_file_state_cache(const std::filesystem::path& file, FileStateMap& map, std::uint64_t now_unix_sec,
                             platform::FileOps& ops = platform::system_file_ops());

}  // namespace vesnor::files
