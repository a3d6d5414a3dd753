/*
 * Reads file metadata and opens files for reading, by the whole path or relative to a folder kept
 * open. FolderReader holds a descriptor of the last folder asked for, so a run of paths in one
 * folder resolves that folder once; when in_folder gives nothing, it uses the whole path.
 * InputFile owns one descriptor, with -1 as its empty state. Its read moves the file position,
 * while read_at leaves it alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_stream.hpp"
#include "platform/input_file.hpp"

namespace vesnor::platform {

namespace {

// A time before 1970 leaves modified_unix_sec as FileMeta initializes it, since the unsigned field
// cannot hold a negative second.
FileMeta meta_of(const struct stat& st) {
    FileMeta meta;
    meta.is_regular = S_ISREG(st.st_mode);
    meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // tv_sec is already truncated towards minus infinity, so only its sign matters.
    if (st.st_mtim.tv_sec >= 0) meta.modified_unix_sec = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return meta;
}

}  // namespace

// Follows links, and folds every failure into an empty result: a missing file and a forbidden one
// look the same to the caller.
std::optional<FileMeta> file_meta(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return meta_of(st);
}

FolderReader::~FolderReader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The open folder of `path` and the name in it, the folder opened when it is
// not the one held; nothing when the path has no folder part or its folder
// does not open (a lookup by the whole path then says why).
std::optional<std::pair<std::intptr_t, const char*>> FolderReader::in_folder(const std::string& text) {
    const auto slash = text.rfind('/');
    // "dir/a.txt" splits into "dir" and "a.txt", while "a.txt", "/a.txt" and "dir/" are left to
    // the lookup by the whole path.
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
    const std::string_view folder(text.data(), slash);
    if (folder != folder_) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        // The name is stored before the open, so a folder that failed to open is remembered with
        // its negative handle and is not tried again while the paths stay in it.
        folder_.assign(folder);
        handle_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (handle_ < 0) return std::nullopt;
    // The name points into `text` and the handle stays the reader's: both serve only while that
    // string is unchanged and no other folder has been looked up.
    return std::pair(handle_, text.c_str() + slash + 1);
}

std::optional<FileMeta> FolderReader::meta(const std::string& path) {
    const auto at = in_folder(path);
    if (!at) return file_meta(std::filesystem::path(path));
    struct stat st {};
    if (::fstatat(static_cast<int>(at->first), at->second, &st, 0) != 0) return std::nullopt;
    return meta_of(st);
}

base::Result<InputFile> FolderReader::open(const std::string& path) {
    const auto at = in_folder(path);
    if (!at) return InputFile::open(std::filesystem::path(path));
    int fd = -1;
    do {
        fd = ::openat(static_cast<int>(at->first), at->second, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::Error::from_errno();
    return InputFile(fd);
}

base::Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::Error::from_errno();
    return InputFile(fd);
}

base::Result<InputFile> InputFile::open_regular(const std::filesystem::path& path) {
    int fd = -1;
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever if none comes.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::Error::from_errno();
    // The descriptor has an owner from here on, so the early returns below close it.
    InputFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::Error::from_errno();
    // Checked on the open descriptor, so the answer holds for the very file that will be read,
    // even if the name is replaced meanwhile.
    if (!S_ISREG(st.st_mode)) return base::Error(std::string(kNotRegularFile));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return base::Error::from_errno();
    return file;
}

// The -1 left behind keeps the other object's destructor from closing the same descriptor.
InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
    return read_descriptor(static_cast<int>(handle_),
                           std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
}

// Repeats pread until the buffer is full or the file ends, so a short count means end of file:
// offset 6 in a 10-byte file with an 8-byte buffer reads 4, then 0, and returns 4. An error is
// returned without the count of bytes read before it.
base::Result<std::size_t> InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return base::Error::from_errno(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace vesnor::platform
