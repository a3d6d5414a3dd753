#pragma once
// Durable whole-file replacement: the new bytes go to a sibling temporary
// file, which is flushed to disk and then renamed over the target, so a
// failed or interrupted save leaves either the old file or the new one, never
// a torn mix.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vesnor::platform {

// `target` with ".tmp" appended: the sibling a replacement writes first.
std::filesystem::path sibling_temp_path(const std::filesystem::path& target);

// Writes `bytes` to `temp` (created or truncated), flushes it to disk and
// renames it over `target`. On failure `target` is untouched and a temporary
// file this call created is removed; a `temp` that could not be opened (say,
// a folder of that name) is left alone. Linux also flushes the folder so the
// rename itself survives a power cut; Windows renames with
// MoveFileExW(REPLACE_EXISTING | WRITE_THROUGH) after FlushFileBuffers.
// Two writers must not share one `temp` at the same time.
Status replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes);

// The same through `sibling_temp_path(target)`.
Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// The whole file as bytes, or the system error of opening or reading it.
Result<std::string> read_file(const std::filesystem::path& file);

// The whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace vesnor::platform
