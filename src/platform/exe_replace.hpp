#pragma once
// Replacing the program file of a process that may still be running, and
// flushing a file's data to the disk.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace vesnor::platform {

// Puts a copy of `new_file` at `executable` while the program there may be
// running; `new_file` stays. The copy is written to a sibling temporary file
// with the old file's permission bits, flushed to disk and only then moved
// into place, so the path always holds a whole program and the running
// process keeps its own image.
// Linux: renamed over the old file (the kernel keeps the old image until the
// process ends), then the folder is flushed.
// Windows: the running file is renamed aside to "{executable}.old" (Windows
// lets a running program be renamed, not overwritten), the copy takes its
// place, and the old file is removed at the next reboot or the next start
// (remove_replaced_executable).
// On failure `executable` is unchanged and the sibling is removed. Errors are
// the system's. Blocking.
base::Status replace_running_executable(const std::filesystem::path& new_file, const std::filesystem::path& executable);

// Removes what an earlier replace_running_executable of `executable` left
// beside it once nothing runs from it any more (Windows: "{executable}.old");
// failures are ignored. Linux leaves nothing behind. Blocking.
void remove_replaced_executable(const std::filesystem::path& executable);

// The file replace_running_executable leaves beside `executable` until
// remove_replaced_executable takes it: Windows "{executable}.old"; none on Linux.
std::optional<std::filesystem::path> replaced_executable_aside(const std::filesystem::path& executable);

// Flushes the file's written data to the disk. Errors are the system's. Blocking.
base::Status sync_file(const std::filesystem::path& path);

}  // namespace vesnor::platform
