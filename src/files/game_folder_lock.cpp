/*
 * Makes sure the folder is there, tries its lock once, and hands the held lock to the caller by
 * move. Each failure becomes a display text plus a key carrying the same values as named
 * parameters, so the two must be changed together.
 */
#include "files/game_folder_lock.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>

#include "platform/path_text.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

std::string game_folder_busy_text(const fs::path& folder) {
    return fmt::format("Папка игры уже обновляется другим лаунчером: {}", platform::path_utf8_lossy(folder));
}

base::Result<platform::FolderLock> lock_game_folder(const fs::path& folder, MissingFolder missing) {
    std::error_code ec;
    // A path that cannot be examined also gives false here: Skip then answers with an empty lock,
    // and Create goes on to create_directories, which sets `ec` anew.
    const bool exists = fs::is_directory(folder, ec);
    if (!exists && missing == MissingFolder::Skip) return platform::FolderLock();
    if (!exists) {
        fs::create_directories(folder, ec);
        if (ec) {
            const std::string shown = platform::path_utf8_lossy(folder);
            const std::string why = base::Error::from_error_code(ec).message();
            return base::Error(fmt::format("Не удалось создать папку игры {}: {}", shown, why))
                .known_as("gameFolderCreateFailed", {{"folder", shown}, {"error", why}});
        }
    }
    base::Result<std::optional<platform::FolderLock>> taken = platform::try_lock_folder(folder);
    if (!taken) {
        const std::string shown = platform::path_utf8_lossy(folder);
        return base::Error::wrap(fmt::format("Не удалось заблокировать папку игры {}: {}", shown, taken.error().message()),
                           taken.error())
            .known_as("gameFolderLockFailed", {{"folder", shown}, {"error", taken.error().message()}});
    }
    // A failed result above is a system error, while an empty optional here means another holder
    // has the folder.
    if (!*taken) {
        return base::Error(game_folder_busy_text(folder))
            .known_as("gameFolderBusy", {{"folder", platform::path_utf8_lossy(folder)}});
    }
    return std::move(**taken);
}

}  // namespace vesnor::files
