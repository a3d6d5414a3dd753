#pragma once
// Client path rules: every path a manifest names is checked and normalised
// here before it touches the disk, so no manifest can address a file outside
// the client folder. Windows path forms are recognised as text on every
// platform.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "shared/manifest_v2.hpp"

namespace vesnor::files {

// The normalised client-relative path: its segments joined by "/" ("/" and "\"
// both separate, "." segments dropped). A root, share, device or drive prefix is
// refused, and so is a drive-like segment ("C:") further in. Errors: "путь пустой",
// "абсолютные пути запрещены", "путь выходит за пределы каталога игры",
// "путь не содержит допустимых сегментов".
base::Result<std::string> check_relative_path(std::string_view text);

// `root` joined with the segments of check_relative_path(text); its error text unchanged.
base::Result<std::filesystem::path> resolve_client_file_path(const std::filesystem::path& root, std::string_view text);
// The same as native text, for the check's lookups of every client file.
base::Result<platform::PathText> resolve_client_file_text(const std::filesystem::path& root, std::string_view text);

// Checks the path of every entry in order; the first refusal fails with
// "Некорректный путь '{path}' в манифесте: {reason}".
base::Status check_manifest_paths(std::span<const shared::FileEntry> entries);

// "{name}.download" beside `target`; "download.tmp" when the target has no file
// name or its name is not valid Unicode.
std::filesystem::path make_download_temp_path(const std::filesystem::path& target);

// The same path with ".zst" appended to its last segment (no extension replaced).
std::filesystem::path append_zst_suffix(const std::filesystem::path& path);

// True for a non-empty regular file (links followed) named "windowsinfo.ini",
// "chatfilter.ini" or "option.ini" in any ASCII case. Never fails: unreadable
// metadata counts as false.
bool is_preserved_user_file(const std::filesystem::path& path);
bool is_preserved_user_file(const platform::PathText& path);

}  // namespace vesnor::files
