#pragma once
// A new file that appears under its name only whole: written unnamed in its
// folder and then linked in, with no temporary name to create and rename.

#include <filesystem>
#include <string_view>

namespace vesnor::platform {

enum class WholeFile {
    Written,     // `path` now holds exactly the bytes
    NoFolder,    // the folder of `path` is missing
    NotWritten,  // anything else (no support on this system or file system, a name already there,
                 // a failed write): nothing is left behind, the caller takes its own way
};

// Writes `bytes` into a new file at `path`, which must not exist yet.
WholeFile write_whole_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesnor::platform
