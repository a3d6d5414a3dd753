#pragma once
// Plain stream files for the download engine: opened with the sharing the
// engine needs, never written through a link at their own name (see
// platform/file_stream.hpp), buffered through a fixed buffer of the caller's
// size, and failing with the system's error text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vesnor::patcher::fileio {

enum class OpenMode {
    Read,            // existing file, reading
    CreateTruncate,  // created, or emptied when it exists; a link at the name is replaced
    Append,          // created when missing, writes go to the end; a link at the name is replaced
    AppendExisting,  // must exist, writes go to the end; a link at the name is refused
};

class StreamFile {
public:
    StreamFile() = default;
    StreamFile(StreamFile&& other) noexcept;
    StreamFile& operator=(StreamFile&& other) noexcept;
    ~StreamFile();  // closes without reporting; call close() to see a failed flush

    // `buffer_size` 0: unbuffered.
    static Result<StreamFile> open(const std::filesystem::path& path, OpenMode mode, std::size_t buffer_size);

    // Up to out.size() bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<char> out);
    // All of `data`, or the error; a write that takes nothing is an error too.
    Status write_all(std::string_view data);
    Status rewind();
    // Flushes and closes; the file is closed afterwards either way.
    Status close();

    bool is_open() const { return file_ != nullptr; }

private:
    void discard();

    // stdio writes its buffer out at fclose, so the file is always closed before the buffer goes.
    std::unique_ptr<char[]> buffer_;
    std::FILE* file_ = nullptr;
};

// The file's length; nullopt when its metadata cannot be read.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path);
// The same with the system's error.
Result<std::uint64_t> file_length_or_error(const std::filesystem::path& path);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

// Deletes a symbolic link or junction at `path` itself, never what it points
// to; anything else stays. Failures are ignored.
void remove_link(const std::filesystem::path& path);

// Deletes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace vesnor::patcher::fileio
