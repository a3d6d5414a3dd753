#pragma once
// A file opened for reading together with what the open handle says about it,
// so that a file's content and its size and time come from one open file and
// one system call for the metadata, not a lookup by path for each.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/error.hpp"

namespace vesnor::platform {

struct FileMeta {
    bool is_regular = false;
    std::uint64_t size = 0;
    // Last-write time in whole seconds since 1970, truncated; nullopt for a time before 1970.
    std::optional<std::uint64_t> modified_unix_sec;
};

// The metadata of what `path` names, links followed; nullopt when it cannot be
// read (most often: nothing is there). One system call.
std::optional<FileMeta> file_meta(const std::filesystem::path& path);

// file_meta for many files that mostly share folders, as a check walks a
// client: where the system allows, the last folder stays open and each name is
// looked up in it, instead of walking the whole path from the root every time.
// A folder replaced while the reader holds it is not seen; keep one reader per
// pass over the files, on one thread.
class FolderMetaReader {
public:
    FolderMetaReader() = default;
    FolderMetaReader(const FolderMetaReader&) = delete;
    FolderMetaReader& operator=(const FolderMetaReader&) = delete;
    ~FolderMetaReader();

    // The same answer as file_meta(path).
    std::optional<FileMeta> meta(const std::filesystem::path& path);

private:
    std::filesystem::path::string_type folder_;  // the folder `handle_` is open on
    std::intptr_t handle_ = -1;
};

class InputFile {
public:
    // Opens for reading; the system error when that fails.
    static Result<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Fills up to `buffer.size()` bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

    // The open file's metadata as it is now.
    Result<FileMeta> meta() const;

private:
    explicit InputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
};

}  // namespace vesnor::platform
