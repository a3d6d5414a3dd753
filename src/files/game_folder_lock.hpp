#pragma once
// Every job that writes into a game folder (check, download and pruning, the
// mod jobs) holds the folder's lock for its whole run, so that two launchers,
// or two jobs of one launcher, never change the same client at once. A job
// that finds the folder held ends at once, changing nothing.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "platform/folder_lock.hpp"

namespace vesnor::files {

// What to do when the folder does not exist yet.
enum class MissingFolder {
    Create,  // the job would create it anyway: create it and lock it
    Skip,    // nothing there to change: no lock needed (an empty FolderLock)
};

// "Папка игры уже обновляется другим лаунчером: {folder}".
std::string game_folder_busy_text(const std::filesystem::path& folder);

// Takes the lock of `folder` without waiting. Errors: the busy text above when
// another holder has it; "Не удалось создать папку игры {}: {}" or
// "Не удалось заблокировать папку игры {}: {}" with the system's text.
base::Result<platform::FolderLock> lock_game_folder(const std::filesystem::path& folder,
                                              MissingFolder missing = MissingFolder::Create);

}  // namespace vesnor::files
