#include <windows.h>

#include <string>
#include <utility>

#include "platform/named_lock.hpp"
#include "platform/windows/final_path.hpp"
#include "platform/windows/named_mutex.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

base::Result<fs::path> final_folder_path(const fs::path& folder) {
    HANDLE handle = win::open_for_attributes(folder);
    if (handle == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    auto path = win::final_path(handle);
    CloseHandle(handle);
    if (!path) return path.error();
    return fs::path(*path);
}

// The handle is the primitive's own object: one place for the wait and the
// abandoned case.
namespace {

win::NamedMutex* mutex_of(std::intptr_t handle) { return reinterpret_cast<win::NamedMutex*>(handle); }

}  // namespace

base::Result<NamedLock> NamedLock::open(const fs::path&, std::string_view name) {
    auto mutex = win::NamedMutex::open(win::to_wide(name));
    if (!mutex) return mutex.error();
    return NamedLock(reinterpret_cast<std::intptr_t>(new win::NamedMutex(std::move(*mutex))));
}

LockWait NamedLock::wait(std::chrono::milliseconds timeout) {
    if (handle_ == -1) return LockWait::Failed;
    auto waited = mutex_of(handle_)->wait(timeout);
    if (!waited) return LockWait::Failed;
    if (*waited == win::MutexWait::TimedOut) return LockWait::TimedOut;
    held_ = true;  // free, or abandoned by an owner that ended
    return LockWait::Held;
}

void NamedLock::release() {
    if (handle_ == -1) return;
    delete mutex_of(handle_);  // releases when held, then closes
    handle_ = -1;
    held_ = false;
}

}  // namespace vesnor::platform
