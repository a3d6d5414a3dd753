#pragma once
// Files opened as C runtime descriptors, never written through a link at
// their own name: a symbolic link or junction placed where the download
// engine keeps a temporary file must not carry its bytes out of the folder.
// Links among the parent folders are followed as usual (a client folder the
// user moved to another disk stays reachable).

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

enum class StreamOpen {
    Read,            // existing file, reading (a link is followed)
    CreateTruncate,  // created, or emptied when it exists
    Append,          // created when missing, writes go to the end
    AppendExisting,  // must exist, writes go to the end
    CreateNew,       // created; fails when anything, a link included, has the name
};

// Opens `path` as a binary descriptor, not inherited by child processes;
// others may read, write and delete it meanwhile. No stream is set up around
// it: callers buffer for themselves. For the writing modes a link at the
// path's own name is never followed: CreateTruncate and Append delete the link
// itself and create a new file in its place exclusively (a link that appears
// again meanwhile is refused); AppendExisting refuses it. CreateNew never
// opens an existing entry. The system's error on failure.
base::Result<int> open_file_descriptor(const std::filesystem::path& path, StreamOpen mode);
// One read of up to out.size() bytes; 0 at the end of the file.
base::Result<std::size_t> read_descriptor(int fd, std::span<char> out);
// One write; the number of bytes it took (0 is possible).
base::Result<std::size_t> write_descriptor(int fd, std::string_view data);
// Back to the start of the file.
base::Status rewind_descriptor(int fd);
// Closes the descriptor; it is closed afterwards either way.
base::Status close_descriptor(int fd);

}  // namespace vesnor::platform
