/*
 * Keeps one mutex handle together with a flag that says whether this object has taken it. open()
 * gives an object that does not hold the mutex yet, a successful wait() sets the flag, and
 * release() clears it. Destruction and move assignment go through close(), so they too must happen
 * on the thread that took the mutex.
 */
#include "platform/windows/named_mutex.hpp"

#include <windows.h>

#include <cstdint>
#include <utility>

namespace vesnor::platform::win {

base::Result<NamedMutex> NamedMutex::open(const std::wstring& name) {
    // FALSE means the mutex is not taken on creation, so its creator has to wait() like everyone
    // else. A name that already exists is opened and counts as success.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return base::Error::from_os(static_cast<int>(GetLastError()));
    return NamedMutex(mutex);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), held_(std::exchange(other.held_, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

NamedMutex::~NamedMutex() { close(); }

base::Result<MutexWait> NamedMutex::wait(std::chrono::milliseconds timeout) {
    if (handle_ == nullptr) return base::Error::from_os(ERROR_INVALID_HANDLE);
    // A limit beyond what a DWORD holds is a wait without end (INFINITE).
    DWORD limit = INFINITE;
    // A negative timeout becomes a single check without waiting. The longest finite wait is
    // 4,294,967,294 ms, because the next value is INFINITE itself.
    if (timeout.count() < 0) {
        limit = 0;
    } else if (timeout.count() < static_cast<std::int64_t>(INFINITE)) {
        limit = static_cast<DWORD>(timeout.count());
    }
    switch (WaitForSingleObject(handle_, limit)) {
        case WAIT_OBJECT_0:
            held_ = true;
            return MutexWait::Taken;
        case WAIT_ABANDONED:
            held_ = true;
            return MutexWait::Abandoned;
        case WAIT_TIMEOUT:
            return MutexWait::TimedOut;
        default:
            return base::Error::from_os(static_cast<int>(GetLastError()));
    }
}

void NamedMutex::release() {
    if (handle_ != nullptr && held_) ReleaseMutex(handle_);
    held_ = false;
}

void NamedMutex::close() {
    // The release comes first because closing a handle does not give up ownership: other waiters
    // would stay blocked while this thread lived.
    release();
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

}  // namespace vesnor::platform::win
