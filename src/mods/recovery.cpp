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
    if (!target) return;
    const fs::path backup = swap_name(*target, "mod-backup");
    if (!exists_no_follow(*target) && exists_no_follow(backup)) {
        (void)ops.rename(backup, *target);
    } else if (exists_no_follow(*target)) {
        (void)ops.remove(backup);
    }
    (void)ops.remove(swap_name(*target, "mod-next"));
    ops.flush_folder(target->parent_path());
}

}  // namespace

void recover_mods_transaction(ClientKind client, const fs::path& client_folder, platform::FileOps& ops) {
    auto journal_path = mods_transaction_path(client);
    if (!journal_path) return;
    std::error_code ec;
    if (!fs::is_regular_file(*journal_path, ec)) return;
    // Another launcher that holds the folder may be in the middle of the
    // operation this journal tells of: its files are not ours to settle.
    Result<platform::FolderLock> lock = patcher::lock_game_folder(client_folder, patcher::MissingFolder::Skip);
    if (!lock) {
        log::warn(log::kMain, fmt::format("Незавершённая операция с модами для {} оставлена до следующего запуска: {}",
                                          display_client_kind(client), lock.error().chain()));
        return;
    }

    auto bytes = platform::read_file(*journal_path);
    if (bytes) {
        auto journal = json::read<ModsTransaction>(*bytes);
        if (journal && journal->client == client) {
            for (const std::string& relative : journal->touched_paths) settle_path(client_folder, relative, ops);
        }
    }
    (void)ops.remove(*journal_path);
    invalidate_file_state_cache(client);
    log::warn(log::kMain, fmt::format("Обнаружена незавершённая операция с модами для {}; проверка восстановит файлы",
                                      display_client_kind(client)));
}

void recover_mods_transactions(const LauncherSettings& settings, const Config& config) {
    for (const ClientKind client : {ClientKind::Interlude, ClientKind::Classic}) {
        const std::string& setting =
            client == ClientKind::Interlude ? settings.interlude_game_path : settings.classic_game_path;
        if (text::is_blank(setting)) continue;
        recover_mods_transaction(client, game_dir_for(settings, config, client));
    }
}

}  // namespace vesnor::mods
