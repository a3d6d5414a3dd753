#pragma once
// Files opened for reading, and file metadata read by path, one system call
// each where the system allows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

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

class InputFile {
public:
    // Opens for reading; the system error when that fails.
    static base::Result<InputFile> open(const std::filesystem::path& path);
    // Opens a regular file for reading without waiting on anything: a FIFO,
    // a device, a folder or a socket at `path` (links followed) is refused at
    // once with kNotRegularFile, so no reader blocks on a pipe without writer.
    static base::Result<InputFile> open_regular(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Fills up to `buffer.size()` bytes; 0 at the end of the file.
    base::Result<std::size_t> read(std::span<std::uint8_t> buffer);
    // Fills `buffer` from `offset` on, short only at the end of the file. The
    // reads do not depend on the file position, so threads may read one file
    // at once; Windows moves the position, so do not mix with read().
    base::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);

private:
    friend class FolderReader;
    explicit InputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
};

inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Hands `line` every line of `file` without its line break, read through one
// 64 KiB block (a line a block boundary cuts is carried over), and last the
// text after the final line break, even when empty: a large file's whole text
// held at once costs more in fresh memory than reading it. The read's error.
template <class Line>
base::Status read_lines(InputFile& file, Line&& line) {
    std::vector<std::uint8_t> block(64 * 1024);
    std::string carried;
    for (;;) {
        auto got = file.read(std::span(block));
        if (!got) return got.error();
        if (*got == 0) break;
        std::string_view rest(reinterpret_cast<const char*>(block.data()), *got);
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            if (carried.empty()) {
                line(rest.substr(0, end));
            } else {
                carried.append(rest.substr(0, end));
                line(std::string_view(carried));
                carried.clear();
            }
            rest.remove_prefix(end + 1);
        }
        carried.append(rest);
    }
    line(std::string_view(carried));
    return {};
}

// At most `limit` + 1 bytes of the regular file at `path`
// (InputFile::open_regular): one byte over the limit tells a file at its
// limit from a larger one, and no more is read whatever the file's size.
base::Result<std::string> read_regular_file_up_to(const std::filesystem::path& path, std::size_t limit);

// file_meta and InputFile::open for many files that mostly share folders, as a
// check walks a client: where the system allows, the last folder stays open and
// each name is looked up in it, instead of walking the whole path from the root
// every time. A folder replaced while the reader holds it is not seen; keep one
// reader per pass over the files, on one thread.
class FolderReader {
public:
    FolderReader() = default;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader();

    // The same answer as file_meta(path).
    std::optional<FileMeta> meta(const std::filesystem::path& path) { return meta(path.native()); }
    std::optional<FileMeta> meta(const std::filesystem::path::string_type& native);
    // The same answer as InputFile::open(path).
    base::Result<InputFile> open(const std::filesystem::path& path) { return open(path.native()); }
    base::Result<InputFile> open(const std::filesystem::path::string_type& native);

private:
    // Where the system allows it: the held folder's handle and the name in it.
    std::optional<std::pair<std::intptr_t, const std::filesystem::path::value_type*>> in_folder(
        const std::filesystem::path::string_type& native);

    std::filesystem::path::string_type folder_;  // the folder `handle_` is open on
    std::intptr_t handle_ = -1;
};

}  // namespace vesnor::platform
