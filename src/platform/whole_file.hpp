#pragma once
// New files that appear under their names only whole: written unnamed in
// their folder and then linked in, with no temporary name to create and
// rename (Linux's O_TMPFILE; elsewhere the callers take their own way).

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

// An unnamed file open for writing in the folder that `path` names a file in
// (its parent path), as a descriptor; an error where the system or the file
// system has no such files, or no such folder.
base::Result<int> open_unnamed_file_beside(const std::filesystem::path& path);
// Gives the unnamed file of `fd` the name `path`; an existing entry there is
// an error (the system's "file exists"). The descriptor stays open.
base::Status link_unnamed_file(int fd, const std::filesystem::path& path);

enum class WholeFile {
    Written,     // `path` now holds exactly the bytes
    NoFolder,    // the folder of `path` is missing
    NotWritten,  // anything else (no support on this system or file system, a name already there,
                 // a failed write): nothing is left behind, the caller takes its own way
};

// Writes `bytes` into a new file at `path`, which must not exist yet.
WholeFile write_whole_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesnor::platform
