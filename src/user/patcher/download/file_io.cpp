#include "user/patcher/download/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "platform/folders.hpp"

namespace vesnor::patcher::fileio {

namespace {

Error last_os_error() { return Error::from_os(errno != 0 ? errno : EIO); }

#ifdef _WIN32
std::FILE* open_file(const std::filesystem::path& path, OpenMode mode) {
    int flags = _O_BINARY | _O_NOINHERIT;
    const char* fmode = "rb";
    switch (mode) {
        case OpenMode::Read: flags |= _O_RDONLY; break;
        case OpenMode::CreateTruncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; fmode = "wb"; break;
        case OpenMode::Append: flags |= _O_WRONLY | _O_CREAT | _O_APPEND; fmode = "ab"; break;
        case OpenMode::AppendExisting: flags |= _O_WRONLY | _O_APPEND; fmode = "ab"; break;
    }
    int fd = -1;
    // Others may read, write and delete meanwhile, as the other tasks expect.
    if (_wsopen_s(&fd, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return nullptr;
    std::FILE* file = _fdopen(fd, fmode);
    if (file == nullptr) {
        int saved = errno;
        _close(fd);
        errno = saved;
    }
    return file;
}
#else
std::FILE* open_file(const std::filesystem::path& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    const char* fmode = "rb";
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; fmode = "wb"; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; fmode = "ab"; break;
        case OpenMode::AppendExisting: flags |= O_WRONLY | O_APPEND; fmode = "ab"; break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, fmode);
    if (file == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}
#endif

}  // namespace

StreamFile::StreamFile(StreamFile&& other) noexcept
    : buffer_(std::move(other.buffer_)), file_(std::exchange(other.file_, nullptr)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, nullptr);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

StreamFile::~StreamFile() { discard(); }

void StreamFile::discard() {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    buffer_.reset();
}

Result<StreamFile> StreamFile::open(const std::filesystem::path& path, OpenMode mode, std::size_t buffer_size) {
    errno = 0;
    StreamFile out;
    out.file_ = open_file(path, mode);
    if (out.file_ == nullptr) return last_os_error();
    if (buffer_size == 0) {
        std::setvbuf(out.file_, nullptr, _IONBF, 0);
    } else {
        out.buffer_ = std::make_unique<char[]>(buffer_size);
        std::setvbuf(out.file_, out.buffer_.get(), _IOFBF, buffer_size);
    }
    return out;
}

Result<std::size_t> StreamFile::read(std::span<char> out) {
    errno = 0;
    std::size_t n = std::fread(out.data(), 1, out.size(), file_);
    if (n < out.size() && std::ferror(file_)) return last_os_error();
    return n;
}

Status StreamFile::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        errno = 0;
        std::size_t n = std::fwrite(data.data() + done, 1, data.size() - done, file_);
        if (n == 0) {
            if (errno != 0) return Error::from_os(errno);
            return Error("failed to write whole buffer");
        }
        done += n;
    }
    return {};
}

Status StreamFile::rewind() {
    errno = 0;
    if (std::fseek(file_, 0, SEEK_SET) != 0) return last_os_error();
    return {};
}

Status StreamFile::close() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (file == nullptr) return {};
    errno = 0;
    bool flushed = std::fflush(file) == 0;
    int flush_errno = errno;
    errno = 0;
    bool closed = std::fclose(file) == 0;
    int close_errno = errno;
    buffer_.reset();
    if (!flushed) return Error::from_os(flush_errno != 0 ? flush_errno : EIO);
    if (!closed) return Error::from_os(close_errno != 0 ? close_errno : EIO);
    return {};
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

Result<std::uint64_t> file_length_or_error(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return Error::from_error_code(ec);
    return static_cast<std::uint64_t>(size);
}

std::string path_text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace vesnor::patcher::fileio
