/*
 * Flushes a file or a folder to disk; a file's failure is reported, a folder's is ignored.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_ops.hpp"

namespace vesnor::platform {

base::Status flush_file(const std::filesystem::path& path) {
    // Read access is enough, as fsync also flushes data written through other descriptors.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::from_errno();
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return base::Error::from_errno(saved);
    return {};
}

void flush_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace vesnor::platform
