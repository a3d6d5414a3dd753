#include "platform/whole_file.hpp"

#include <windows.h>

namespace vesnor::platform {

// Windows has no unnamed files: the callers write a temporary and rename it.
base::Result<int> open_unnamed_file_beside(const std::filesystem::path&) { return base::Error::from_os(ERROR_NOT_SUPPORTED); }

base::Status link_unnamed_file(int, const std::filesystem::path&) { return base::Error::from_os(ERROR_NOT_SUPPORTED); }

WholeFile write_whole_new_file(const std::filesystem::path&, std::string_view) { return WholeFile::NotWritten; }

}  // namespace vesnor::platform
