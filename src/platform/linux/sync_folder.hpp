#pragma once
// Linux-only helper shared by the file replacements.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace vesnor::platform::linux_detail {

// A rename lives in the folder: flush it too, or a power cut may undo it.
inline void sync_parent_folder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace vesnor::platform::linux_detail
