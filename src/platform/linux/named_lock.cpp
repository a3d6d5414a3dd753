/*
 * Provides a named lock between processes, held as an exclusive flock on a file in a given folder.
 * open creates the file if needed, wait tries for the lock until a deadline, and release drops it
 * and closes the descriptor, after which wait reports Failed. The lock file stays on disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/linux/exclusive_flock.hpp"
#include "platform/named_lock.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

base::Result<fs::path> final_folder_path(const fs::path& folder) {
    char resolved[PATH_MAX];
    // realpath resolves links and dot parts, so different spellings of a folder give one path; a
    // folder that does not exist is an error.
    if (::realpath(folder.c_str(), resolved) == nullptr) return base::Error::from_errno();
    return fs::path(resolved);
}

base::Result<NamedLock> NamedLock::open(const fs::path& folder, std::string_view name) {
    const fs::path file = folder / lock_file_name(name);
    // Never through a link: another user could point it at a file of ours.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::Error::from_errno();
    return NamedLock(fd);
}

LockWait NamedLock::wait(std::chrono::milliseconds timeout) {
    if (handle_ < 0) return LockWait::Failed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    switch (linux_detail::take_exclusive_flock(static_cast<int>(handle_), deadline)) {
        case linux_detail::FlockTaken::Held:
            held_ = true;
            return LockWait::Held;
        case linux_detail::FlockTaken::Busy: return LockWait::TimedOut;
        case linux_detail::FlockTaken::Failed: return LockWait::Failed;
    }
    return LockWait::Failed;
}

void NamedLock::release() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    // An flock belongs to the open file description, which a forked child shares: closing alone
    // would leave it held while such a copy is open.
    if (held_) ::flock(fd, LOCK_UN);
    ::close(fd);
    handle_ = -1;
    held_ = false;
}

}  // namespace vesnor::platform
