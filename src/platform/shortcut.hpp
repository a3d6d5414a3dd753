#pragma once
// A launcher icon for a program on the user's desktop. Windows: a shell link
// (".lnk") made through the ShellLink and PersistFile objects. Linux: a
// Desktop Entry file (".desktop", Type=Application) in platform::desktop_dir(),
// marked executable so file managers offer to run it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

struct DesktopLink {
    std::string name;                               // link file name without its extension; also its title
    std::filesystem::path target;                   // the program the link starts
    std::optional<std::filesystem::path> working_dir;  // unset: the system's default
    // The file holding the icon (Windows: its first icon, index 0). Linux
    // writes Icon= only for an image file (PNG, SVG or XPM): a program file
    // carries no icon there.
    std::optional<std::filesystem::path> icon;
    std::string description;
};

// The link's file name on this system: "{name}.lnk" on Windows, "{name}.desktop" on Linux.
std::string desktop_link_file_name(std::string_view name);

// Creates the link on the desktop unless a regular file of that name is
// already there, which is then left untouched (a folder of that name does not
// count, and the write then fails). Failures are texts naming the failed step
// ("SHGetKnownFolderPath(Desktop): …", "Save(.lnk): …" and so on).
base::Status create_desktop_link(const DesktopLink& link);

// The text of a Linux Desktop Entry file for the link (final "\n" included):
// "[Desktop Entry]", Type=Application, Name, Comment (when a description is
// given), Exec with the target quoted by the Desktop Entry rules, Path (when
// a working folder is given), Icon (see above), Terminal=false.
std::string desktop_entry_text(const DesktopLink& link);

// One Exec argument by the Desktop Entry rules, as written in the file: an
// argument holding a reserved character (or an empty one) goes in double
// quotes with ", `, $ and \ escaped by a backslash; "%" is doubled (it starts
// field codes); then the string escapes of the file format apply ("\" is
// written "\\", line feed "\n", tab "\t", carriage return "\r").
std::string desktop_exec_argument(std::string_view arg);

}  // namespace vesnor::platform
