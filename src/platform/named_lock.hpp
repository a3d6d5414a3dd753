#pragma once
// A lock shared by every process on the machine under one name, and the
// identity of a folder as the system resolves it.
//
// Windows: a named mutex (CreateMutexW, WaitForSingleObject); a mutex whose
// owner ended without releasing it is taken like a free one.
// Linux: an advisory flock on a lock file in a folder the caller names, opened
// with O_NOFOLLOW | O_CLOEXEC; the kernel drops the lock of a process that
// ends in any way, SIGKILL included, as Windows does for an abandoned mutex.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

// The folder's final path as the system resolves it: links followed, names in
// their stored case. Windows: GetFinalPathNameByHandleW (FILE_NAME_NORMALIZED,
// VOLUME_NAME_DOS) of the folder opened with FILE_FLAG_BACKUP_SEMANTICS, the
// "\\?\" prefix kept. Linux: realpath. The system error when the folder
// cannot be opened.
base::Result<std::filesystem::path> final_folder_path(const std::filesystem::path& folder);

enum class LockWait { Held, TimedOut, Failed };

class NamedLock {
public:
    // Opens (creating when needed) the lock called `name`, not yet held.
    // Linux keeps it in `folder` as the file "." + the name's part after its
    // last backslash + ".lock"; Windows ignores the folder.
    static base::Result<NamedLock> open(const std::filesystem::path& folder, std::string_view name);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();  // release()

    // Waits at most `timeout` for the lock. Take and release it on one thread.
    LockWait wait(std::chrono::milliseconds timeout);

    // Releases the lock when held and closes it; errors are ignored. Later calls do nothing.
    void release();

private:
    explicit NamedLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
    bool held_ = false;
};

// The lock file's name on systems that keep locks as files.
std::string lock_file_name(std::string_view name);

}  // namespace vesnor::platform
