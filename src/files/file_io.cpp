/*
 * Wraps a system file descriptor in a movable owner with a write buffer made on demand, and adds
 * small helpers that work on paths. Bytes given to write_all either collect in the buffer or go
 * out through write_through; link_as, rewind and close push the buffered ones out first, so the
 * file receives everything in call order. fd_ is -1 while nothing is open, and used_ counts the
 * bytes not yet in the file. Errors come back as values except in the destructor and move
 * assignment, so a writer that must know its data arrived calls close itself.
 */
#include "files/file_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/file_entry.hpp"
#include "platform/file_stream.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"

namespace vesnor::files::fileio {

namespace {

platform::StreamOpen stream_mode(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read: return platform::StreamOpen::Read;
        case OpenMode::CreateTruncate: return platform::StreamOpen::CreateTruncate;
        case OpenMode::Append: return platform::StreamOpen::Append;
        case OpenMode::AppendExisting: return platform::StreamOpen::AppendExisting;
        // StreamFile::open deals with Fresh before it asks for a mode, so this case only keeps the
        // switch complete.
        case OpenMode::Fresh: return platform::StreamOpen::CreateTruncate;
    }
    // Reached only by a value outside the enumeration.
    return platform::StreamOpen::Read;
}

}  // namespace

// The source is left with descriptor -1 and zero counts, so its destructor closes nothing and the
// descriptor keeps a single owner.
StreamFile::StreamFile(StreamFile&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
    // Without this test a self-assignment would close its own file. For a different source,
    // discard must come first, or the descriptor held here would leak and its buffered bytes be
    // lost.
    if (this != &other) {
        discard();
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

StreamFile::~StreamFile() { discard(); }

// Closes as a destroyed stream would: what is still buffered is written out, failures unseen.
void StreamFile::discard() {
    if (fd_ >= 0) {
        (void)flush();
        (void)platform::close_descriptor(std::exchange(fd_, -1));
    }
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
}

base::Result<StreamFile> StreamFile::open(const std::filesystem::path& path, OpenMode mode, std::size_t buffer_size) {
    base::Result<int> opened = base::Error();
    if (mode == OpenMode::Fresh) {
        // Nothing there, the usual case: one exclusive creation. Anything else goes as before: deleted, created.
        opened = platform::open_file_descriptor(path, platform::StreamOpen::CreateNew);
        // Every failure of the exclusive creation leads here, not just a taken name. Its error is
        // dropped; the caller sees the one from the second attempt.
        if (!opened) {
            remove_quietly(path);
            opened = platform::open_file_descriptor(path, platform::StreamOpen::CreateTruncate);
        }
    } else {
        opened = platform::open_file_descriptor(path, stream_mode(mode));
    }
    if (!opened) return opened.error();
    StreamFile out;
    out.fd_ = *opened;
    // The buffer itself is made by the first write that needs it: a small file's body comes in one
    // piece, which goes straight to the file.
    if (mode != OpenMode::Read) out.capacity_ = buffer_size;
    return out;
}

base::Result<StreamFile> StreamFile::open_unnamed_for(const std::filesystem::path& path, std::size_t buffer_size) {
    auto opened = platform::open_unnamed_file_beside(path);
    if (!opened) return opened.error();
    StreamFile out;
    out.fd_ = *opened;
    out.capacity_ = buffer_size;
    return out;
}

base::Status StreamFile::link_as(const std::filesystem::path& path) {
    // Flushed before the name exists, so the file does not appear under `path` with buffered bytes
    // missing.
    if (base::Status flushed = flush(); !flushed) return flushed;
    return platform::link_unnamed_file(fd_, path);
}

base::Result<std::size_t> StreamFile::read(std::span<char> out) {
    // This 0 does not mean the end of the file, so a reading loop must pass a span with room.
    if (out.empty()) return std::size_t{0};
    return platform::read_descriptor(fd_, out);
}

base::Status StreamFile::write_through(std::string_view data) {
    // One system write may take only part: if 60 of 100 bytes go, the next round offers the
    // remaining 40.
    while (!data.empty()) {
        auto n = platform::write_descriptor(fd_, data);
        if (!n) return n.error();
        // Without this a write that makes no progress would loop forever.
        if (*n == 0) return base::Error("failed to write whole buffer");
        data.remove_prefix(*n);
    }
    return {};
}

base::Status StreamFile::flush() {
    if (used_ == 0) return {};
    // Cleared before the write, so a failed flush drops these bytes and a later discard or close
    // does not write them a second time.
    const std::size_t pending = std::exchange(used_, 0);
    return write_through({buffer_.get(), pending});
}

base::Status StreamFile::write_all(std::string_view data) {
    if (data.empty()) return {};
    // A piece as large as the buffer gains nothing from passing through it.
    if (data.size() >= capacity_ && used_ == 0) return write_through(data);
    // With a capacity of 65536 and 60000 bytes used, a piece of 5536 still fits exactly and stays
    // buffered. A piece of 10000 flushes the 60000 first and is then buffered alone, while one of
    // 70000 follows them straight to the file.
    if (used_ + data.size() > capacity_) {
        if (base::Status flushed = flush(); !flushed) return flushed;
        if (data.size() >= capacity_) return write_through(data);
    }
    // Left uninitialised: it only ever holds bytes about to be written.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    std::copy(data.begin(), data.end(), buffer_.get() + used_);
    used_ += data.size();
    return {};
}

base::Status StreamFile::rewind() {
    // Bytes still buffered belong at the old position; written after the rewind they would land at
    // the start.
    if (base::Status flushed = flush(); !flushed) return flushed;
    return platform::rewind_descriptor(fd_);
}

base::Status StreamFile::close() {
    if (fd_ < 0) return {};
    // The descriptor is closed even when the flush fails, and the flush error then wins over that
    // of the close. The flush leaves used_ at 0 either way, so only the buffer and its capacity
    // need resetting.
    base::Status flushed = flush();
    base::Status closed = platform::close_descriptor(std::exchange(fd_, -1));
    buffer_.reset();
    capacity_ = 0;
    if (!flushed) return flushed;
    return closed;
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

std::string path_text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

base::Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit) {
    auto file = StreamFile::open(path, OpenMode::Read, 0);
    if (!file) return file.error();
    std::string content;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return n.error();
        if (*n == 0) return content;
        // content never exceeds the limit, so the subtraction cannot wrap as a sum near the
        // maximum could. With a limit of 100 and 90 bytes held, a read of 10 is accepted and one
        // of 11 is refused.
        if (*n > limit - content.size()) {
            return base::Error(fmt::format("{}: файл больше {} байт, чтение прервано", path_text(path), limit));
        }
        content.append(buffer.data(), *n);
    }
}

void remove_link(const std::filesystem::path& path) {
    // Looked up without following, since a followed link would describe its target and is_link
    // could not tell them apart.
    const auto info = platform::entry_info_no_follow(path);
    if (info && info->is_link) (void)platform::delete_entry(path);
}

std::uint64_t length_without_link(const std::filesystem::path& path) {
    const auto info = platform::entry_info_no_follow(path);
    if (!info || info->is_folder) return 0;
    if (info->is_link) {
        (void)platform::delete_entry(path);
        return 0;
    }
    return info->size;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace vesnor::files::fileio
