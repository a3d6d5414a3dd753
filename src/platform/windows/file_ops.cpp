#include <windows.h>

#include "platform/file_ops.hpp"

namespace vesnor::platform {

base::Status flush_file(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return base::Error::from_error_code(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    const BOOL ok = ::FlushFileBuffers(file);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) return base::Error::from_error_code(std::error_code(static_cast<int>(error), std::system_category()));
    return {};
}

// A rename done by MoveFileExW is recorded by the file system itself; there is
// no folder handle to flush.
void flush_folder(const std::filesystem::path&) {}

}  // namespace vesnor::platform
