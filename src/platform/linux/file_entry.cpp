/*
 * Inspects, deletes and renames single folder entries, acting on a link itself and not on its
 * target.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_entry.hpp"

namespace vesnor::platform {

std::optional<EntryInfo> entry_info_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    EntryInfo info;
    info.is_link = S_ISLNK(st.st_mode);
    // Symbolic links are the one kind reported as reparse points here.
    info.is_reparse_point = info.is_link;
    info.is_folder = S_ISDIR(st.st_mode);
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return info;
}

base::Status delete_entry(const std::filesystem::path& path) {
    // unlink refuses a folder, so this removes files and links only.
    if (::unlink(path.c_str()) != 0) return base::Error::from_errno();
    return {};
}

base::Status rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so a file created meanwhile at the new name is
    // not overwritten; the call fails with EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return base::Error::from_errno();
    return {};
}

}  // namespace vesnor::platform
