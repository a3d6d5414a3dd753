#pragma once
// Linux-only steps shared by the file replacements: a new file written beside
// its target, then put in its place so that a power cut leaves the old file
// or the new one, never a part of either.

#include <cstddef>
#include <filesystem>

namespace vesnor::platform::linux_detail {

// Writes all of `size` bytes, retrying interrupted and short writes; false
// with errno set on failure.
bool write_all(int fd, const char* buffer, std::size_t size);

// Flushes the file open at `fd`, closes it, renames `temp` over `target` and
// flushes the folder (a rename lives in the folder: unflushed, a power cut may
// undo it). `fd` is closed either way; 0, or the errno of the step that failed.
int commit_replacement(int fd, const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace vesnor::platform::linux_detail
