#pragma once
// The file operations of crash-safe replacements (the mods journal, state and
// catalog, and the swaps of client files), behind one interface so that a
// test can make the N-th operation fail with an error of its choice or end
// the process there.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

class FileOps {
public:
    virtual ~FileOps() = default;
    // Creates or truncates `path`, writes `bytes` and flushes them to disk.
    virtual base::Status write_flushed(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Copies the file `from` over `to` (created or replaced) and flushes the copy.
    virtual base::Status copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Renames `from` to `to`, replacing a file there.
    virtual base::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Deletes a file; a missing file is an error too (callers ignore what they may).
    virtual base::Status remove(const std::filesystem::path& path) = 0;
    // Makes the renames inside `folder` survive a power cut (Linux: fsync of the
    // folder; Windows: nothing, its renames are written through). Failures are ignored.
    virtual void flush_folder(const std::filesystem::path& folder) = 0;
};

// The system's own operations.
FileOps& system_file_ops();

// Flushes a file's content to disk (fsync / FlushFileBuffers).
base::Status flush_file(const std::filesystem::path& path);
// See FileOps::flush_folder.
void flush_folder(const std::filesystem::path& folder);

}  // namespace vesnor::platform
