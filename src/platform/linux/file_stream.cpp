/*
 * Turns a stream mode into an open descriptor and wraps the read, write, rewind and close calls
 * made on it. flags_for picks the open flags, and open_file_descriptor applies them and, in the
 * creating modes, replaces a symbolic link found at the name. The descriptor travels as a plain
 * int that nothing here owns, so the caller must close it.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_stream.hpp"

namespace vesnor::platform {

namespace {

struct Flags {
    int open;
};

Flags flags_for(StreamOpen mode) {
    switch (mode) {
        case StreamOpen::Read: return {O_RDONLY};
        case StreamOpen::CreateTruncate: return {O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW};
        case StreamOpen::Append: return {O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW};
        // Without O_CREAT a missing file fails with ENOENT, and a link at the name is left in
        // place and fails with ELOOP.
        case StreamOpen::AppendExisting: return {O_WRONLY | O_APPEND | O_NOFOLLOW};
        // With O_CREAT, O_EXCL also refuses a link at the name.
        case StreamOpen::CreateNew: return {O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW};
    }
    return {O_RDONLY};
}

bool is_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

base::Result<int> open_file_descriptor(const std::filesystem::path& path, StreamOpen mode) {
    const Flags flags = flags_for(mode);
    int fd = ::open(path.c_str(), flags.open | O_CLOEXEC, 0666);
    // O_NOFOLLOW refuses a link at the name with ELOOP (and the link's target is not truncated).
    if (fd < 0 && errno == ELOOP && (flags.open & O_CREAT) != 0 && (flags.open & O_EXCL) == 0 && is_link(path)) {
        // A link that is already gone by now is as good as removed, so ENOENT goes on to the
        // second open.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Error::from_errno();
        // O_EXCL makes this open create a new file or fail with EEXIST if the name has been taken
        // since the unlink. O_TRUNC goes, as a new file is empty.
        fd = ::open(path.c_str(), (flags.open & ~O_TRUNC) | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return base::Error::from_errno();
    return fd;
}

base::Result<std::size_t> read_descriptor(int fd, std::span<char> out) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return base::Error::from_errno();
    }
}

base::Result<std::size_t> write_descriptor(int fd, std::string_view data) {
    for (;;) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        // The count may be below data.size(); writing the rest is up to the caller.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return base::Error::from_errno();
    }
}

base::Status rewind_descriptor(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return base::Error::from_errno();
    return {};
}

base::Status close_descriptor(int fd) {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return base::Error::from_errno();
    return {};
}

}  // namespace vesnor::platform
