#pragma once
// Tidying the client folder of the active edition: the temporary files an
// interrupted download left behind, and the files a release no longer lists.
// Neither walk ever follows a symbolic link or junction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_job.hpp"

namespace vesnor::files {

// At most this many failed deletions are reported by one prune.
inline constexpr std::size_t kMaxPruneFailures = 20;

// What a prune did: the deletions that failed ("{relative path} ({error})",
// at most kMaxPruneFailures, in order) and the number of files deleted.
struct PruneResult {
    std::vector<std::string> failures;
    std::uint64_t removed = 0;
};

// A file name an interrupted download leaves: ending in ".download" or
// ".download.zst", case as written.
bool is_download_temp_name(std::string_view name);

// A decoded chunk piece that an abort between decoding and assembly leaves:
// a download temporary name (above), ".c", decimal digits, ".plain".
bool is_chunk_piece_name(std::string_view name);

// The first file operation of every job that changes client files: clears
// the cancel flag, deletes leftover download files and chunk pieces in the
// game folder (stopping at the first deletion that fails) and resets the
// progress displays. A link at such a name is deleted itself, never followed.
// Reports Log, Progress and BytesCleared; never fails.
void cleanup_old_temp_files(const FileJob& job);

// Deletes the files of the game folder that the manifest does not list and
// the keep rules do not protect, then the folders left empty. Fails, deleting
// nothing, when a manifest path is refused. Blocking.
base::Result<PruneResult> prune_extra_files(const std::filesystem::path& game_folder, const shared::Manifest& manifest);
// The same with the launcher's executable given (nullopt: unknown).
base::Result<PruneResult> prune_extra_files(const std::filesystem::path& game_folder, const shared::Manifest& manifest,
                                      const std::optional<std::filesystem::path>& launcher_executable);

}  // namespace vesnor::files
