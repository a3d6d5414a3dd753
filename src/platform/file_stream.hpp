#pragma once
// Files opened for the C library's streams, never written through a link at
// their own name: a symbolic link or junction placed where the download
// engine keeps a temporary file must not carry its bytes out of the folder.
// Links among the parent folders are followed as usual (a client folder the
// user moved to another disk stays reachable).

#include <cstdio>
#include <filesystem>

#include "core/error.hpp"

namespace vesnor::platform {

enum class StreamOpen {
    Read,            // existing file, reading (a link is followed)
    CreateTruncate,  // created, or emptied when it exists
    Append,          // created when missing, writes go to the end
    AppendExisting,  // must exist, writes go to the end
};

// Opens `path` as a binary stream, not inherited by child processes; others
// may read, write and delete it meanwhile. For the writing modes a link at the
// path's own name is never followed: CreateTruncate and Append delete the link
// itself and create a new file in its place exclusively (a link that appears
// again meanwhile is refused); AppendExisting refuses it. The system's error on
// failure.
Result<std::FILE*> open_file_stream(const std::filesystem::path& path, StreamOpen mode);

}  // namespace vesnor::platform
