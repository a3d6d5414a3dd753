#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder_lock.hpp"

namespace vesnor::platform {

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& folder) {
    // The folder itself carries the lock: a separate lock file would sit inside
    // it or be keyed by a path text that several spellings can share.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<FolderLock>();
        return Error::from_errno(error);
    }
    return std::optional<FolderLock>(FolderLock(fd));
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    // Closing the only descriptor of this open folder drops its flock.
    ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace vesnor::platform
