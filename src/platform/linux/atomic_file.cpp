#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/detail.hpp"
#include "platform/huge_pages.hpp"
#include "platform/linux/durable_replace.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// Creates `temp` exclusively: never an existing file, never through a link.
int create_new(const fs::path& temp, FileMode mode) {
    const mode_t bits = mode == FileMode::OwnerOnly ? 0600 : 0644;
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
}

// Writes, flushes and renames the temporary file open at `fd`; removes it on failure.
base::Status write_and_rename(int fd, const fs::path& temp, const fs::path& target, std::string_view bytes) {
    int code = 0;
    if (!linux_detail::write_all(fd, bytes.data(), bytes.size())) {
        code = errno;
        ::close(fd);
    } else {
        detail::before_replace_rename(temp);
        code = linux_detail::commit_replacement(fd, temp, target);
    }
    if (code == 0) return {};
    ::unlink(temp.c_str());
    return base::Error::from_os(code);
}

}  // namespace

base::Status replace_file_durably(const fs::path& target, const fs::path& temp, std::string_view bytes, FileMode mode) {
    int fd = create_new(temp, mode);
    if (fd < 0) return base::Error::from_errno();
    return write_and_rename(fd, temp, target, bytes);
}

bool detail::is_name_taken(const base::Error& error) { return error.os_code() == EEXIST; }

bool is_missing_path_error(const base::Error& error) { return error.os_code() == ENOENT || error.os_code() == ENOTDIR; }

bool is_access_denied_error(const base::Error& error) { return error.os_code() == EACCES || error.os_code() == EPERM; }

base::Status create_folders(const fs::path& folder, FileMode mode) {
    // Parents first, as usual; the folder itself takes the mode. A folder that
    // is already there (or appears meanwhile) is fine.
    fs::path target = folder.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();  // "a/b/" is "a/b"
    fs::path built;
    for (const fs::path& part : target) {
        built /= part;
        const mode_t bits = mode == FileMode::OwnerOnly && built == target ? 0700 : 0755;
        if (::mkdir(built.c_str(), bits) == 0 || errno == EEXIST) continue;
        if (errno == EISDIR) continue;
        return base::Error::from_errno();
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return base::Error::from_errno();
    if (!S_ISDIR(st.st_mode)) return base::Error::from_os(ENOTDIR);
    return {};
}

base::Result<std::string> read_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::from_errno();
    // Sized from the open file, one byte over, so a regular file takes one
    // read for its bytes and one that finds the end; a file that grows meanwhile still reads whole.
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(st.st_size) + 1;
        reserve_in_huge_pages(out, size);
        out.resize(size);
    }
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(std::max<std::size_t>(out.size() * 2, have + 65536));
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            base::Error error = base::Error::from_errno();  // a folder fails here (EISDIR)
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(have);
    return out;
}

}  // namespace vesnor::platform
