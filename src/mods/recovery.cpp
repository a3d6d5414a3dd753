/*
 * Works from the journal down to single files: an edition's journal names paths, each path is
 * resolved inside the client folder, and the swap files beside it are renamed or deleted. A start
 * without a journal ends before the folder lock is asked for. The journal is deleted only after
 * each path was tried, so a run cut short here is repeated at the next start, and settling a path
 * twice does no harm.
 */
#include "mods/recovery.hpp"

#include <fmt/format.h>

#include <system_error>

#include "settings/game_folder.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "mods/overlay.hpp"
#include "mods/storage.hpp"
#include "mods/transaction.hpp"
#include "files/game_folder_lock.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;

namespace {

void settle_path(const fs::path& client_folder, const std::string& relative, platform::FileOps& ops) {
    auto target = resolve_client_path(client_folder, relative);
    // A path that does not resolve inside the client folder is passed over, and the remaining
    // paths are still settled.
    if (!target) return;
    const fs::path backup = swap_name(*target, "mod-backup");
    // The target is tested first so that the backup never replaces a file already in place. Target
    // gone and backup there: the backup moves back. Both there: the target stays and the backup
    // goes. Neither there: nothing is restored.
    if (!exists_no_follow(*target) && exists_no_follow(backup)) {
        (void)ops.rename(backup, *target);
    } else if (exists_no_follow(*target)) {
        (void)ops.remove(backup);
    }
    (void)ops.remove(swap_name(*target, "mod-next"));
    ops.flush_folder(target->parent_path());
}

}  // namespace

void recover_mods_transaction(settings::ClientKind client, const fs::path& client_folder, platform::FileOps& ops) {
    auto journal_path = mods_transaction_path(client);
    if (!journal_path) return;
    std::error_code ec;
    if (!fs::is_regular_file(*journal_path, ec)) return;
    // Another launcher that holds the folder may be in the middle of the
    // operation this journal tells of: its files are not ours to settle.
    base::Result<platform::FolderLock> lock = files::lock_game_folder(client_folder, files::MissingFolder::Skip);
    if (!lock) {
        core::log::warn(core::log::kMain, fmt::format("Незавершённая операция с модами для {} оставлена до следующего запуска: {}",
                                          settings::display_client_kind(client), lock.error().chain()));
        return;
    }

    auto bytes = platform::read_file(*journal_path);
    if (bytes) {
        auto journal = base::json::read<ModsTransaction>(*bytes);
        // A journal that cannot be read, or that names the other edition, settles no path but is
        // still deleted below.
        if (journal && journal->client == client) {
            for (const std::string& relative : journal->touched_paths) settle_path(client_folder, relative, ops);
        }
    }
    (void)ops.remove(*journal_path);
    // Needed even when no path was settled, since the interrupted operation may have changed files
    // after the cached state was taken.
    invalidate_file_state_cache(client);
    core::log::warn(core::log::kMain, fmt::format("Обнаружена незавершённая операция с модами для {}; проверка восстановит файлы",
                                      settings::display_client_kind(client)));
}

void recover_mods_transactions(const settings::LauncherSettings& settings, const settings::Config& config) {
    for (const settings::ClientKind client : {settings::ClientKind::Interlude, settings::ClientKind::Classic}) {
        const std::string& setting =
            client == settings::ClientKind::Interlude ? settings.interlude_game_path : settings.classic_game_path;
        // The raw setting only decides whether the edition is looked at; the folder itself comes
        // from game_dir_for.
        if (base::text::is_blank(setting)) continue;
        recover_mods_transaction(client, settings::game_dir_for(settings, config, client));
    }
}

}  // namespace vesnor::mods
