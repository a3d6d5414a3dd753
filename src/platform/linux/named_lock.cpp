#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/named_lock.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

Result<fs::path> final_folder_path(const fs::path& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return Error::from_errno();
    return fs::path(resolved);
}

Result<NamedLock> NamedLock::open(const fs::path& folder, std::string_view name) {
    const fs::path file = folder / lock_file_name(name);
    // Never through a link: another user could point it at a file of ours.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error::from_errno();
    return NamedLock(fd);
}

LockWait NamedLock::wait(std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    if (handle_ < 0) return LockWait::Failed;
    const int fd = static_cast<int>(handle_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // flock has no time-out of its own: try without blocking until the deadline.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return LockWait::Held;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LockWait::Failed;
        if (std::chrono::steady_clock::now() >= deadline) return LockWait::TimedOut;
        std::this_thread::sleep_for(10ms);
    }
}

void NamedLock::release() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    if (held_) ::flock(fd, LOCK_UN);
    ::close(fd);
    handle_ = -1;
    held_ = false;
}

}  // namespace vesnor::platform
