/*
 * Wraps a stdio stream in a move-only owner and turns its failures into Error values. open
 * attaches the stream and its buffer, read and write_all move the data, and close is the step that
 * shows whether the buffered bytes were really written. errno is cleared before the stdio calls
 * that report it, so a stale value from earlier work is not taken for their error. The free
 * functions at the end measure and delete files by path.
 */
#include "user/patcher/download/file_io.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file_entry.hpp"
#include "platform/file_stream.hpp"
#include "platform/folders.hpp"

namespace vesnor::patcher::fileio {

namespace {

// stdio may fail without setting errno; EIO then stands in, so that an error never carries code 0.
Error last_os_error() { return Error::from_os(errno != 0 ? errno : EIO); }

platform::StreamOpen stream_mode(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read: return platform::StreamOpen::Read;
        case OpenMode::CreateTruncate: return platform::StreamOpen::CreateTruncate;
        case OpenMode::Append: return platform::StreamOpen::Append;
        case OpenMode::AppendExisting: return platform::StreamOpen::AppendExisting;
    }
    return platform::StreamOpen::Read;
}

}  // namespace

// The source is left with a null stream, so its destructor closes nothing. The buffer keeps its
// heap address when moved, so the pointer given to setvbuf stays valid.
StreamFile::StreamFile(StreamFile&& other) noexcept
    : buffer_(std::move(other.buffer_)), file_(std::exchange(other.file_, nullptr)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
    if (this != &other) {
        // The old stream is closed while its own buffer still exists; replacing buffer_ first
        // would free memory that fclose writes from.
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
    auto opened = platform::open_file_stream(path, stream_mode(mode));
    if (!opened) return opened.error();
    StreamFile out;
    out.file_ = *opened;
    if (buffer_size == 0) {
        // setvbuf is allowed only before any other operation on the stream, so buffering is
        // settled here and not later.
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
    // A short count alone means the end of the file; ferror tells a real failure from it.
    if (n < out.size() && std::ferror(file_)) return last_os_error();
    return n;
}

Status StreamFile::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        errno = 0;
        std::size_t n = std::fwrite(data.data() + done, 1, data.size() - done, file_);
        // After a partial write the loop goes on with the rest; stopping when nothing is taken
        // keeps it from running forever.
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
    // The member is emptied first, so whichever step fails the destructor does not close the
    // stream again, and a second close() is a success.
    std::FILE* file = std::exchange(file_, nullptr);
    if (file == nullptr) return {};
    errno = 0;
    bool flushed = std::fflush(file) == 0;
    // Saved now, because fclose may overwrite errno; a failed flush is reported ahead of a failed
    // close.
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

void remove_link(const std::filesystem::path& path) {
    const auto info = platform::entry_info_no_follow(path);
    // The entry itself is examined, without following it, so an ordinary file at this name is left
    // alone.
    if (info && info->is_link) (void)platform::delete_entry(path);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace vesnor::patcher::fileio
