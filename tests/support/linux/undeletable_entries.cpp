/*
 * Makes a folder refuse the removal of its entries for as long as an object lives. Removing an
 * entry needs write access to its folder, so the constructor takes that away and the destructor
 * gives it back, but only if the constructor succeeded.
 */
#include "support/undeletable_entries.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vesnor::testing {

namespace {

// Sets or clears the folder's immutable attribute; false when that fails.
bool set_immutable(const std::filesystem::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = false;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags are read first and written back with one bit changed, which keeps the folder's
        // other attributes.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

UndeletableEntries::UndeletableEntries(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Root is not held back by permission bits, so it needs the immutable attribute instead of
    // mode 0555.
    if (::geteuid() != 0) {
        ok_ = ::chmod(folder_.c_str(), 0555) == 0;
        return;
    }
    ok_ = immutable_ = set_immutable(folder_, true);
}

UndeletableEntries::~UndeletableEntries() {
    if (!ok_) return;
    if (immutable_) {
        set_immutable(folder_, false);
    } else {
        ::chmod(folder_.c_str(), 0755);
    }
}

}  // namespace vesnor::testing
