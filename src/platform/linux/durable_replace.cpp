/*
 * Holds the write loop and the flush, close and rename sequence that replacing a file relies on.
 */
#include "platform/linux/durable_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesnor::platform::linux_detail {

namespace {

void sync_parent_folder(const std::filesystem::path& path) {
    // A bare file name has an empty parent, which open would refuse, so the current folder stands
    // in.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

bool write_all(int fd, const char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write of zero sets no errno, and trying again could loop forever.
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int commit_replacement(int fd, const std::filesystem::path& temp, const std::filesystem::path& target) {
    // The bytes must reach the disk before the rename, or a power cut could leave the new name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        // Saved first, because close may overwrite errno.
        const int saved = errno;
        ::close(fd);
        return saved;
    }
    if (::close(fd) != 0) return errno;
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
    sync_parent_folder(target);
    return 0;
}

}  // namespace vesnor::platform::linux_detail
