#pragma once
// Taking an installed mod out of an edition: a journal naming the release
// files the mod replaced, the mod's own new files deleted, the state saved
// without it; then the journal and the file-state cache go. The replaced
// files keep the mod's content until the caller brings the release's back.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file_ops.hpp"
#include "mods/records.hpp"

namespace vesnor::mods {

// The paths, as in its manifest, of the release files the mod had replaced.
// "мод '{}' не установлен" when it is not installed. A failure after the
// journal was written leaves it for the start-up recovery.
base::Result<std::vector<std::string>> remove_mod(settings::ClientKind client, const std::filesystem::path& client_folder,
                                            const std::string& mod_id,
                                            platform::FileOps& ops = platform::system_file_ops());

// Deletes a file a mod added, when anything is there: "не удалось удалить
// новый файл {}: {}" when that fails.
base::Status delete_new_mod_file(const std::filesystem::path& client_folder, const std::string& relative_path,
                           platform::FileOps& ops);

}  // namespace vesnor::mods
