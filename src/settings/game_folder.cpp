/*
 * Works out the folder of a game edition from the user's settings and the configuration. The other
 * three functions lead to game_dir_for_from, supplying the launcher's folder as base, the active
 * edition, or both.
 */
#include "settings/game_folder.hpp"

#include "base/text.hpp"

namespace vesnor::settings {

std::filesystem::path resolve_active_game_dir(const SharedSettings& settings, const Config& config) {
    return resolve_active_game_dir_from(settings, config, launcher_dir());
}

std::filesystem::path resolve_active_game_dir_from(const SharedSettings& settings, const Config& config,
                                                   const std::filesystem::path& base) {
    // The active edition and its folder are read in one locked call, so they belong to the same
    // state of the settings.
    return settings.read(
        [&](const LauncherSettings& s) { return game_dir_for_from(s, config, s.active_client, base); });
}

std::filesystem::path game_dir_for(const LauncherSettings& settings, const Config& config, ClientKind edition) {
    return game_dir_for_from(settings, config, edition, launcher_dir());
}

std::filesystem::path game_dir_for_from(const LauncherSettings& settings, const Config& config, ClientKind edition,
                                        const std::filesystem::path& base) {
    // A view into strings of `settings` or `config`, used before either can go away.
    std::string_view folder;
    if (edition == ClientKind::Interlude) {
        folder = base::text::trim(settings.interlude_game_path);
        if (folder.empty()) folder = config.game.game_path;
    } else {
        // A blank Classic folder goes on as empty text.
        folder = base::text::trim(settings.classic_game_path);
    }
    return resolve_game_path_from(folder, base);
}

}  // namespace vesnor::settings
