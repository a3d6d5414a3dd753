#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/path_text.hpp"

namespace vesnor::platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

base::Result<int> open_unnamed_file_beside(const std::filesystem::path& path) {
    // The folder read off the text: a path taken apart into its names costs
    // more than the rest of a small file's bookkeeping, and each small file's
    // install opens two unnamed files.
    const PathText folder(folder_and_name_of(path).first);
    // An unnamed file has no directory entry to make and none to remove again: only its link adds one.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return base::Error::from_errno();
    return fd;
}

base::Status link_unnamed_file(int fd, const std::filesystem::path& path) {
    // By the descriptor itself where the kernel lets the file's opener do so
    // (Linux 6.10 on): one lookup fewer than through its /proc name, which an
    // older kernel leaves as the only way without a privilege. It refuses with
    // ENOENT, which a missing folder gives too: only a /proc link that then
    // works tells which.
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return base::Error::from_errno();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return base::Error::from_errno();
    by_descriptor.store(false, std::memory_order_relaxed);
    return {};
}

WholeFile write_whole_new_file(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_unnamed_file_beside(path);
    if (!fd) return fd.error().os_code() == ENOENT ? WholeFile::NoFolder : WholeFile::NotWritten;
    const bool linked = write_all(*fd, bytes) && link_unnamed_file(*fd, path).ok();
    ::close(*fd);  // an unlinked file goes with its descriptor
    return linked ? WholeFile::Written : WholeFile::NotWritten;
}

}  // namespace vesnor::platform
