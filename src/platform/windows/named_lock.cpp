#include <windows.h>

#include <string>

#include "platform/named_lock.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

Result<fs::path> final_folder_path(const fs::path& folder) {
    HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Error::from_os(static_cast<int>(GetLastError()));
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            Error error = Error::from_os(static_cast<int>(GetLastError()));
            CloseHandle(handle);
            return error;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);  // n is the size needed, terminator included
    }
    CloseHandle(handle);
    return fs::path(buffer);
}

Result<NamedLock> NamedLock::open(const fs::path&, std::string_view name) {
    const std::wstring wide_name = win::to_wide(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide_name.c_str());
    if (mutex == nullptr) return Error::from_os(static_cast<int>(GetLastError()));
    return NamedLock(reinterpret_cast<std::intptr_t>(mutex));
}

LockWait NamedLock::wait(std::chrono::milliseconds timeout) {
    if (handle_ == -1) return LockWait::Failed;
    switch (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), static_cast<DWORD>(timeout.count()))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its owner ended without releasing it: as good as free
            held_ = true;
            return LockWait::Held;
        case WAIT_TIMEOUT:
            return LockWait::TimedOut;
        default:
            return LockWait::Failed;
    }
}

void NamedLock::release() {
    if (handle_ == -1) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    if (held_) ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle_ = -1;
    held_ = false;
}

}  // namespace vesnor::platform
