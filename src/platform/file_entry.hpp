#pragma once
// A folder entry itself, never what a link points to: its own metadata and
// its deletion. Used where a walk must not leave the tree it was given.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace vesnor::platform {

struct EntryInfo {
    bool is_folder = false;   // a real folder (links excluded)
    bool is_link = false;     // symbolic link; Windows: any name-surrogate reparse point, junctions included
    bool is_reparse_point = false;  // Windows: any reparse point, links or not; Linux: a symbolic link
    std::uint64_t size = 0;   // of the entry itself (for a link, the link's own size)
};

// The entry's own metadata, a link not followed; nullopt when it cannot be
// read (most often: nothing is there).
std::optional<EntryInfo> entry_info_no_follow(const std::filesystem::path& path);

// Deletes a file or a link itself. Windows: when DeleteFileW is refused with
// access denied, the entry itself (not its target) is opened for deletion and
// marked deleted with POSIX semantics, ignoring the read-only attribute.
base::Status delete_entry(const std::filesystem::path& path);

// Renames the file `from` to `to` only when nothing has the name `to`: an
// entry there (or a file system that cannot promise it) is an error and both
// names stay as they were.
base::Status rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vesnor::platform
