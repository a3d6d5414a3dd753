#pragma once
// The game folder of any edition of a settings copy, by the one rule the
// active edition's folder follows too: the Interlude folder falls back to the
// configuration's game_path when blank, the Classic one does not; a relative
// text is taken against `base` (the launcher's folder by default).

#include <filesystem>

#include "settings/config.hpp"
#include "settings/settings.hpp"

namespace vesnor {

std::filesystem::path game_dir_for(const LauncherSettings& settings, const Config& config, ClientKind edition);
std::filesystem::path game_dir_for_from(const LauncherSettings& settings, const Config& config, ClientKind edition,
                                        const std::filesystem::path& base);

}  // namespace vesnor
