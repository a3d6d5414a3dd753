/*
 * Puts a link to the running program on the desktop from a background thread. The thread body
 * finds the executable's path, a name is derived from that path, and the filled-in link goes to
 * the platform layer. Errors travel back as a Status to create_desktop_shortcut, which logs them
 * and returns nothing.
 */
#include "settings/desktop_shortcut.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/log.hpp"
#include "base/text.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/shortcut.hpp"

namespace vesnor::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackStem = "Launcher";

}  // namespace

std::string desktop_shortcut_stem(const fs::path& executable) {
    if (!executable.has_filename()) return std::string(kFallbackStem);
    std::string name = platform::path_to_utf8(executable.filename());
    // "." and ".." count as file names for std::filesystem, so they need their own test; ".."
    // would otherwise be cut down to ".".
    if (name.empty() || name == "." || name == ".." || !base::text::is_valid_utf8(name)) return std::string(kFallbackStem);
    // Only the last extension goes: "qx.launcher.exe" gives "qx.launcher", while ".launcher" stays
    // whole.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

base::Status create_desktop_shortcut_for(const fs::path& executable) {
    std::string stem = desktop_shortcut_stem(executable);
    platform::DesktopLink link;
    link.name = stem;
    link.target = executable;
    // A bare file name has no parent, and the link then keeps its initial working_dir.
    if (executable.has_parent_path()) link.working_dir = executable.parent_path();
    link.icon = executable;
    link.description = stem;
    return platform::create_desktop_link(link);
}

void create_desktop_shortcut() {
    base::Status made = []() -> base::Status {
        auto executable = platform::executable_path();
        if (!executable) return base::Error("current_exe: путь к запущенной программе не определён");
        return create_desktop_shortcut_for(*executable);
    }();
    if (!made) core::log::debug(kDesktopShortcutLogTarget, fmt::format("ярлык на рабочем столе: {}", made.error().message()));
}

// Detached, so nothing waits for it, and the end of the process can cut it short.
void spawn_desktop_shortcut_thread() { std::thread(create_desktop_shortcut).detach(); }

}  // namespace vesnor::settings
