#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder_lock.hpp"
#include "platform/linux/exclusive_flock.hpp"

namespace vesnor::platform {

base::Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& folder) {
    // The folder itself carries the lock: a separate lock file would sit inside
    // it or be keyed by a path text that several spellings can share.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::Error::from_errno();
    switch (linux_detail::take_exclusive_flock(fd, std::nullopt)) {
        case linux_detail::FlockTaken::Held: return std::optional<FolderLock>(FolderLock(fd));
        case linux_detail::FlockTaken::Busy:
            ::close(fd);
            return std::optional<FolderLock>();
        case linux_detail::FlockTaken::Failed: break;
    }
    const int error = errno;
    ::close(fd);
    return base::Error::from_errno(error);
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    // Closing the only descriptor of this open folder drops its flock.
    ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace vesnor::platform
