#pragma once
// The game folder of any edition of a settings copy, by the one rule the
// active edition's folder follows too: the Interlude folder falls back to the
// configuration's game_path when blank, the Classic one does not; a relative
// text is taken against `base` (the launcher's folder by default).

#include <filesystem>

#include "settings/config.hpp"
#include "settings/settings.hpp"

namespace vesnor::settings {

// Game folder of the active edition, possibly empty: the Interlude folder
// falls back to the configuration's game_path when blank; the Classic one
// does not. Holds the settings lock while the path is built.
std::filesystem::path resolve_active_game_dir(const SharedSettings& settings, const Config& config);
std::filesystem::path resolve_active_game_dir_from(const SharedSettings& settings, const Config& config,
                                                   const std::filesystem::path& base);

// The same for any shared context that holds `settings` (a pointer to
// SharedSettings) and `config`.
template <class Context>
    requires requires(const Context& c) {
        *c.settings;
        c.config;
    }
std::filesystem::path resolve_active_game_dir(const Context& context) {
    return resolve_active_game_dir(*context.settings, context.config);
}

// The folder of one edition, by the same rule.
std::filesystem::path game_dir_for(const LauncherSettings& settings, const Config& config, ClientKind edition);
std::filesystem::path game_dir_for_from(const LauncherSettings& settings, const Config& config, ClientKind edition,
                                        const std::filesystem::path& base);

}  // namespace vesnor::settings
