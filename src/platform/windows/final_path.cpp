/*
 * Finds the full path behind an open file or folder, starting with a MAX_PATH buffer and asking
 * again with the size the system names when the path is longer.
 */
#include "platform/windows/final_path.hpp"

namespace vesnor::platform::win {

// Backup semantics let folders be opened too. The caller must check for INVALID_HANDLE_VALUE and
// close the handle.
HANDLE open_for_attributes(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

base::Result<std::wstring> final_path(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return base::Error::from_os(static_cast<int>(GetLastError()));
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);  // n is the size needed, terminator included
    }
}

}  // namespace vesnor::platform::win
