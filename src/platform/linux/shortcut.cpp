/*
 * Puts a launcher file on the desktop unless one of that name is there already.
 * create_desktop_link finds the folder, writes the entry text and then sets the mode, and its
 * error text tells which step failed.
 */
#include <fmt/format.h>

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/shortcut.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

std::string desktop_link_file_name(std::string_view name) { return fmt::format("{}.desktop", name); }

base::Status create_desktop_link(const DesktopLink& link) {
    auto desktop = desktop_dir();
    // An empty folder would make the launcher's path relative and put it in the current folder.
    if (!desktop || desktop->empty()) return base::Error("рабочий стол: пустой путь");
    fs::path file = *desktop / utf8_path(desktop_link_file_name(link.name));

    // An existing launcher is never replaced or updated.
    std::error_code ec;
    // With ec given, a missing file does not throw; it counts as not regular and goes on to be
    // written.
    if (fs::is_regular_file(fs::status(file, ec))) return {};

    if (auto written = replace_file_durably(file, desktop_entry_text(link)); !written) {
        return base::Error::wrap(fmt::format("Save(.desktop): {}", written.error().message()), written.error());
    }
    // File managers run a desktop launcher only when it is executable.
    fs::permissions(file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) return base::Error(fmt::format("chmod(.desktop): {}", base::Error::from_error_code(ec).message()));
    return {};
}

}  // namespace vesnor::platform
