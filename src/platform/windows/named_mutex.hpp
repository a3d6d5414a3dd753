#pragma once
// A mutex shared by every process on the machine under one name: opened
// (created when needed), waited for, released and closed in this one place,
// for the named lock and the game-folder lock.
//
// A mutex belongs to the thread that took it: release it on that thread.
// When its owner ends without releasing it, the system hands it to the next
// waiter as abandoned; the owner is gone, so it is as good as free.

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace vesnor::platform::win {

enum class MutexWait {
    Taken,      // it was free
    Abandoned,  // its owner ended without releasing it; taken all the same
    TimedOut,
};

class NamedMutex {
public:
    // Opens the mutex called `name` ("Local\…", "Global\…"), creating it
    // when no process has it open. The system error otherwise (access denied:
    // another user's process has it under a name this user may not open).
    static base::Result<NamedMutex> open(const std::wstring& name);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();  // close()

    // Waits at most `timeout` for it; the system error when the wait fails.
    base::Result<MutexWait> wait(std::chrono::milliseconds timeout);

    bool held() const { return held_; }

    // Releases it when held. Later calls do nothing.
    void release();

    // Releases it when held and closes it. Later calls do nothing.
    void close();

private:
    explicit NamedMutex(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
    bool held_ = false;
};

}  // namespace vesnor::platform::win
