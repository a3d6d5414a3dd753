#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/folder_lock.hpp"
#include "platform/windows/final_path.hpp"
#include "platform/windows/named_mutex.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace {

// A mutex belongs to the thread that waited for it, and only that thread may
// release it; a thread of its own per hold lets the lock be released from any
// thread, and makes a second hold in this process fail like one elsewhere.
struct Holder {
    enum class State { Trying, Taken, Busy, Failed };

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Trying;
    DWORD error = 0;
    bool release_requested = false;
    std::thread thread;
};

// The folder's path as the system resolves it (links, short names, case),
// else as given made absolute.
base::Result<std::wstring> resolved_folder_path(const std::filesystem::path& folder) {
    HANDLE h = win::open_for_attributes(folder);
    if (h == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return base::Error::from_os(static_cast<int>(error));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        return base::Error::from_os(ERROR_DIRECTORY);
    }
    base::Result<std::wstring> resolved = win::final_path(h);
    CloseHandle(h);
    if (resolved) return *resolved;
    std::wstring path;
    const DWORD need = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (need == 0) return base::Error::from_os(static_cast<int>(GetLastError()));
    path.assign(need, L'\0');
    const DWORD n = GetFullPathNameW(folder.c_str(), need, path.data(), nullptr);
    if (n == 0 || n >= need) return base::Error::from_os(static_cast<int>(GetLastError()));
    path.resize(n);
    return path;
}

// The machine-wide name first; a mutex there that belongs to another user
// means another user's launcher holds the folder.
base::Result<win::NamedMutex> open_folder_mutex(const std::wstring& name) {
    auto global = win::NamedMutex::open(L"Global\\" + name);
    if (global || global.error().os_code() == ERROR_ACCESS_DENIED) return global;
    return win::NamedMutex::open(L"Local\\" + name);
}

// What one attempt to take the folder's mutex came to, and the mutex when taken.
Holder::State take(base::Result<win::NamedMutex>& mutex, DWORD& error) {
    if (!mutex) {
        error = static_cast<DWORD>(mutex.error().os_code());
        return error == ERROR_ACCESS_DENIED ? Holder::State::Busy : Holder::State::Failed;
    }
    // An abandoned mutex: its holder died, so the folder is free.
    auto waited = mutex->wait(std::chrono::milliseconds(0));
    if (!waited) {
        error = static_cast<DWORD>(waited.error().os_code());
        return Holder::State::Failed;
    }
    return *waited == win::MutexWait::TimedOut ? Holder::State::Busy : Holder::State::Taken;
}

void hold(Holder& holder, const std::wstring& name) {
    auto mutex = open_folder_mutex(name);
    DWORD error = 0;
    const Holder::State outcome = take(mutex, error);
    std::unique_lock lock(holder.mutex);
    holder.state = outcome;
    holder.error = error;
    holder.changed.notify_all();
    if (outcome == Holder::State::Taken) {
        holder.changed.wait(lock, [&] { return holder.release_requested; });
        mutex->close();  // on the thread that took it
    }
}

}  // namespace

base::Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& folder) {
    base::Result<std::wstring> path = resolved_folder_path(folder);
    if (!path) return path.error();
    const std::wstring name = win::to_wide(windows_folder_lock_name(win::to_utf8(*path)));

    auto holder = std::make_unique<Holder>();
    Holder* raw = holder.get();
    holder->thread = std::thread([raw, name] { hold(*raw, name); });
    Holder::State state;
    DWORD error;
    {
        std::unique_lock lock(holder->mutex);
        holder->changed.wait(lock, [&] { return holder->state != Holder::State::Trying; });
        state = holder->state;
        error = holder->error;
    }
    if (state == Holder::State::Taken) {
        return std::optional<FolderLock>(FolderLock(reinterpret_cast<std::intptr_t>(holder.release())));
    }
    holder->thread.join();
    if (state == Holder::State::Busy) return std::optional<FolderLock>();
    return base::Error::from_os(static_cast<int>(error));
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    auto* holder = reinterpret_cast<Holder*>(std::exchange(handle_, kNone));
    {
        std::lock_guard lock(holder->mutex);
        holder->release_requested = true;
        holder->changed.notify_all();
    }
    holder->thread.join();
    delete holder;
}

}  // namespace vesnor::platform
