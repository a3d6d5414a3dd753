/*
 * Creates a file that must not exist yet, writes bytes to it and flushes them to disk. write_all
 * and flush need the open descriptor, so they come before close, which does nothing when called
 * again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/new_file.hpp"

namespace vesnor::platform {

base::Result<NewFile> NewFile::create(const std::filesystem::path& path, bool program) {
    // Owner only, 0700 or 0600, and set at creation, so the file never has a wider mode even for a
    // moment.
    const mode_t mode = program ? S_IRWXU : (S_IRUSR | S_IWUSR);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return base::Error::from_errno();
    return NewFile(fd);
}

base::Status NewFile::write_all(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::Error::from_errno();
        }
        // A short write only advances the view: 4 of 10 bytes written leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

base::Status NewFile::flush() {
    if (::fsync(static_cast<int>(handle_)) != 0) return base::Error::from_errno();
    return {};
}

base::Status NewFile::close() {
    if (handle_ < 0) return {};
    int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) != 0 && errno != EINTR) return base::Error::from_errno();
    return {};
}

}  // namespace vesnor::platform
