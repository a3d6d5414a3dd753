#pragma once
// A file's or folder's path as the system resolves it (links, short names,
// case), for the locks whose names every spelling of one folder must share.

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vesnor::platform::win {

// Opened for its attributes only, so whatever sharing other holders asked
// for allows it; INVALID_HANDLE_VALUE on failure (GetLastError tells why).
HANDLE open_for_attributes(const std::filesystem::path& path);

// GetFinalPathNameByHandleW with the buffer grown until the path fits.
base::Result<std::wstring> final_path(HANDLE handle);

}  // namespace vesnor::platform::win
