#pragma once
// A desktop launcher for the running launcher, made when none of that name is
// there yet; an existing one is never replaced or updated. Failures are only
// logged (Debug, target "Launcher::desktop_shortcut"); the user sees nothing.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vesnor::settings {

inline constexpr std::string_view kDesktopShortcutLogTarget = "Launcher::desktop_shortcut";

// The executable's file name without its last extension (a name without a
// dot, or whose only dot is its first character, whole); "Launcher" when the
// path has no file name or the stem is not valid text.
std::string desktop_shortcut_stem(const std::filesystem::path& executable);

// Makes the link for `executable`: named after its stem, starting it in its
// folder, with its icon and the stem as description.
base::Status create_desktop_shortcut_for(const std::filesystem::path& executable);

// The body of the shortcut thread: the link for the running executable; a
// failure is logged as "ярлык на рабочем столе: {}".
void create_desktop_shortcut();

// Starts create_desktop_shortcut on a plain thread of its own and leaves it
// alone (never joined).
void spawn_desktop_shortcut_thread();

}  // namespace vesnor::settings
