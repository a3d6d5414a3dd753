#pragma once
// The update server's folder held by one publication: made when missing,
// checked writable before any file is hashed, and locked so that a second
// publication onto it stops instead of racing the first past the version
// guards. The lock is the system's (folder_lock.hpp): a killed tool leaves
// the folder free. Holding it, the publication removes the temporary files a
// stopped one left behind.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/folder_lock.hpp"

namespace vesnor::release {

// What open_site found and holds.
struct Site {
    platform::FolderLock lock;
    std::size_t stale_files = 0;  // temporary files of a stopped publication, removed
    std::uint64_t stale_bytes = 0;
};

// Makes `out` when missing, checks that a file can be written in it and
// takes its lock; then removes every temporary file of this tool's naming
// ("{name}.{16 hex digits}.tmp") older than the lock, except the paths
// (relative, "/" between segments) of `published`, which a release may
// hold under such a name. Throws std::runtime_error naming --out and the
// reason, or "another publish is running" when the lock is held.
Site open_site(const std::filesystem::path& out, const std::set<std::string>& published);

// True for a name sibling_temp_path gives: "{name}.{16 hex digits}.tmp".
bool is_temporary_name(const std::string& name);

}  // namespace vesnor::release
