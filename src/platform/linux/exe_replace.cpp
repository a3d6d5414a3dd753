/*
 * Puts a new program in the place of an executable, which may be running, by copying it to a
 * sibling file and renaming that over the old one. The running process keeps the old file's data,
 * since a rename only changes what the name points to. Nothing is set aside, so the two functions
 * about replaced executables have nothing to do here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exe_replace.hpp"
#include "platform/linux/durable_replace.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// Copies the whole of `from` into `to`; false with errno set on failure.
bool copy_content(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!linux_detail::write_all(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace

base::Status replace_running_executable(const fs::path& new_file, const fs::path& executable) {
    // The new program must start the way the old one did.
    struct stat old_stat {};
    if (::stat(executable.c_str(), &old_stat) != 0) return base::Error::from_errno();

    int source = ::open(new_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return base::Error::from_errno();

    fs::path sibling = executable;
    // Beside the executable, because rename works only within one file system.
    sibling += ".new";
    // O_TRUNC empties a leftover of an interrupted attempt.
    int target = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0) {
        int saved = errno;
        ::close(source);
        return base::Error::from_os(saved);
    }
    // Takes the code by value, so the closes and the unlink cannot change the errno being
    // reported.
    auto fail = [&](int code) -> base::Status {
        if (source >= 0) ::close(source);
        if (target >= 0) ::close(target);
        ::unlink(sibling.c_str());
        return base::Error::from_os(code);
    };
    if (!copy_content(source, target)) return fail(errno);
    ::close(source);
    // Marks it closed, so fail does not close a number that may by now belong to another file.
    source = -1;
    // Set by fchmod because the umask does not apply to it, and before the rename so the program
    // never appears without its execute bits.
    if (::fchmod(target, old_stat.st_mode & 07777) != 0) return fail(errno);
    // Never delete-then-rename: the path must hold a whole program at every moment.
    const int committed = linux_detail::commit_replacement(target, sibling, executable);
    // commit_replacement has closed it, even on failure.
    target = -1;
    if (committed != 0) return fail(committed);
    return {};
}

void remove_replaced_executable(const fs::path&) {}

std::optional<fs::path> replaced_executable_aside(const fs::path&) { return std::nullopt; }

base::Status sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::from_errno();
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return base::Error::from_os(saved);
    return {};
}

}  // namespace vesnor::platform
