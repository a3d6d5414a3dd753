#pragma once
// Settles, at start-up, a mod operation that an earlier run left unfinished:
// each path the journal names gets its old file back from "mod-backup" or
// keeps what is in place, the swap names are deleted, the journal and the
// edition's file-state cache go, so the next check restores release files.

#include <filesystem>

#include "platform/file_ops.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"

namespace vesnor::mods {

// One edition with its client folder, under the folder's lock; while another
// launcher holds the folder everything stays for a later start, with a
// warning that says why. Every failure is ignored.
void recover_mods_transaction(settings::ClientKind client, const std::filesystem::path& client_folder,
                              platform::FileOps& ops = platform::system_file_ops());

// Both editions in order, interlude then classic, each in the game folder the
// jobs use; an edition whose folder setting is blank is passed over.
void recover_mods_transactions(const settings::LauncherSettings& settings, const settings::Config& config);

}  // namespace vesnor::mods
