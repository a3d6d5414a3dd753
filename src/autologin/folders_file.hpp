#pragma once
// The panel's folders and which account sits in which folder: the launcher's
// own file beside the account list, and the merged view of both that the page shows.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "autologin/account_list.hpp"
#include "autologin/records.hpp"

namespace vesnor::autologin {

struct FoldersFile {
    std::vector<AutologinFolder> folders;
    std::map<std::string, std::string> accounts;  // lower-cased login -> folder id

    bool operator==(const FoldersFile&) const = default;
};

constexpr auto describe(base::rec::Tag<FoldersFile>) {
    return base::rec::record<FoldersFile>("FoldersFile", base::rec::opt("folders", &FoldersFile::folders),
                                    base::rec::opt("accounts", &FoldersFile::accounts));
}

// No real folders file comes near this; a larger one is not read.
inline constexpr std::size_t kMaxFoldersFileBytes = 4 * 1024 * 1024;

// The file's content; a missing or invalid file reads as empty (the next
// write replaces it). A file that cannot be read (a read error, not a regular
// file, over 4 MiB) is "Папки авто-входа не прочитаны: {}": its content is
// unknown, so callers that would write it back learn that they cannot keep it.
base::Result<FoldersFile> try_read_autologin_folders(const std::filesystem::path& path);

// The same, a file that cannot be read reading as empty.
FoldersFile read_autologin_folders(const std::filesystem::path& path);

// The pretty JSON form, replacing the file durably: a crash leaves the old
// file or the new one, never an empty or cut one that would lose every folder.
base::Status write_autologin_folders(const std::filesystem::path& path, const FoldersFile& file);

// The accounts in list order with their folders: ids "ini-{16 hex}-{rank}",
// order = position, folder only when the placement names a folder that exists.
AutologinStore merge_autologin_store(const std::vector<GuardAccount>& accounts, const FoldersFile& file);

}  // namespace vesnor::autologin
