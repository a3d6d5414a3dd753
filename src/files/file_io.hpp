#pragma once
// Plain files for the download engine: opened with the sharing the engine
// needs, never written through a link at their own name (see
// platform/file_stream.hpp), writes buffered through a fixed buffer of the
// caller's size, reads going straight to the system, and failing with the
// system's error text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::files::fileio {

enum class OpenMode {
    Read,            // existing file, reading
    CreateTruncate,  // created, or emptied when it exists; a link at the name is replaced
    Append,          // created when missing, writes go to the end; a link at the name is replaced
    AppendExisting,  // must exist, writes go to the end; a link at the name is refused
    Fresh,           // whatever has the name is deleted and a new empty file created (one call when nothing is there)
};

class StreamFile {
public:
    StreamFile() = default;
    StreamFile(StreamFile&& other) noexcept;
    StreamFile& operator=(StreamFile&& other) noexcept;
    ~StreamFile();  // closes without reporting; call close() to see a failed flush

    // `buffer_size`: of the write buffer, made when a write first needs it (a write of at least
    // that size into an empty buffer goes straight to the file); 0 writes straight through.
    static base::Result<StreamFile> open(const std::filesystem::path& path, OpenMode mode, std::size_t buffer_size);

    // A new file without a name in the folder of `path`, the name it is to be linked
    // under (see platform/whole_file.hpp); an error where there are none.
    static base::Result<StreamFile> open_unnamed_for(const std::filesystem::path& path, std::size_t buffer_size);
    // Flushes and gives the open file the name `path`, which must not exist; the file stays open.
    base::Status link_as(const std::filesystem::path& path);

    // One read of up to out.size() bytes (a short count is not the end); 0 at the end of the file.
    base::Result<std::size_t> read(std::span<char> out);
    // All of `data`, or the error; a write that takes nothing is an error too.
    base::Status write_all(std::string_view data);
    base::Status rewind();
    // Flushes and closes; the file is closed afterwards either way.
    base::Status close();

    bool is_open() const { return fd_ >= 0; }
    // Bytes taken by write_all that are still in the buffer, not yet in the file.
    std::size_t buffered() const { return used_; }

private:
    void discard();
    base::Status write_through(std::string_view data);
    base::Status flush();

    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    int fd_ = -1;
};

// The file's length; nullopt when its metadata cannot be read.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path);

// The whole file, read while it stays within `limit` bytes (a file on a share
// may be any size, or grow while it is read); past it the error
// "{path}: файл больше {limit} байт, чтение прервано". The system's error of
// opening or reading it otherwise.
base::Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

// Deletes a symbolic link or junction at `path` itself, never what it points
// to; anything else stays. Failures are ignored.
void remove_link(const std::filesystem::path& path);

// The length of the file at `path` for continuing it: 0 when nothing or a
// folder is there; a link at the name is deleted (remove_link) and counts 0.
// One look at the entry answers both.
std::uint64_t length_without_link(const std::filesystem::path& path);

// Deletes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace vesnor::files::fileio
