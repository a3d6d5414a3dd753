#pragma once
// The file name of a path read off its native text without a copy, for checks
// made on every file of a client. Windows separates with "\" and "/", Linux
// with "/" alone.

#include <filesystem>
#include <string_view>

namespace vesnor::platform {

using NativeText = std::basic_string_view<std::filesystem::path::value_type>;

// What follows the last separator of the path's native text (all of it when
// there is none); it views `path`.
NativeText native_file_name(const std::filesystem::path& path);
// The same for a path's native text; it views `text`.
NativeText native_file_name(NativeText text);

}  // namespace vesnor::platform
