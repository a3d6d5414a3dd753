#pragma once
// Durable whole-file replacement: the new bytes go to a sibling temporary
// file, which is flushed to disk and then renamed over the target, so a
// failed or interrupted save leaves either the old file or the new one, never
// a torn mix.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

// A sibling temporary name for one replacement of `target`: its name, a dot,
// 16 random hexadecimal digits and ".tmp". Each call gives another name.
std::filesystem::path sibling_temp_path(const std::filesystem::path& target);

// Who may read what a replacement or a folder creation makes. Shared: the
// system's usual (Linux files 0644, folders 0755; Windows the parent's
// inherited access list). OwnerOnly, for secrets: Linux files 0600 and
// folders 0700; Windows an explicit access list, protected from inheritance,
// that lets in only the user, SYSTEM and the Administrators.
enum class FileMode { Shared, OwnerOnly };

// How many taken temporary names one replacement steps over before it gives up.
inline constexpr int kTempNameAttempts = 16;

// Writes `bytes` to `temp`, which this call creates and which must not exist
// yet (a file, folder or link there fails the call and is left alone),
// flushes it to disk and renames it over `target`. On failure `target` is
// untouched and the temporary file this call created is removed. Linux also
// flushes the folder so the rename itself survives a power cut; Windows
// renames with MoveFileExW(REPLACE_EXISTING | WRITE_THROUGH) after
// FlushFileBuffers.
base::Status replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, FileMode mode = FileMode::Shared);

// The same through a temporary name of its own (sibling_temp_path; another
// name is tried when one is taken), so two writers of one file, in one
// process or two, never write into one temporary file.
base::Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                            FileMode mode = FileMode::Shared);

// For tests of a crash between the write and the rename: `hook` runs with the
// flushed, closed temporary file of every replacement just before its rename
// (nullptr: nothing). Set it before any replacement starts.
void set_before_replace_rename_hook_for_testing(std::function<void(const std::filesystem::path& temp)> hook);

// Creates the folder and its missing parents; the folder itself, when this
// call makes it, gets `mode`, the parents it makes the Shared one, and
// existing ones are left as they are. The system error on failure.
base::Status create_folders(const std::filesystem::path& folder, FileMode mode);

// Whether opening a file failed because it, or a folder on its path, is not
// there (Linux ENOENT, ENOTDIR; Windows file, path, drive or network name not found).
bool is_missing_path_error(const base::Error& error);

// Whether the system refused this user access (Linux EACCES, EPERM; Windows
// access denied): most often an access list or permission bits that let
// another user in only.
bool is_access_denied_error(const base::Error& error);

// The whole file as bytes, or the system error of opening or reading it.
base::Result<std::string> read_file(const std::filesystem::path& file);

// The whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace vesnor::platform
