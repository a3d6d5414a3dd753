#pragma once
// Hands an address to the user's browser, or a folder to the file manager,
// the way the desktop does it: no shell, no command line of ours.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::desktop {

// True for an absolute "http" or "https" address with a host (scheme case
// does not matter); white space, other schemes and relative text are false.
bool is_web_address(std::string_view url);

// Opens an address with the system's default handler (Linux:
// g_app_info_launch_default_for_uri; Windows: ShellExecuteW "open").
// Callers decide which addresses they pass.
base::Result<void> open_uri(const std::string& uri);

// Shows a folder in the system's file manager.
base::Result<void> open_folder(const std::filesystem::path& folder);

// The name of the system that opens them ("Windows", "Linux"), for the
// message that says it could not.
std::string_view desktop_system_name();

}  // namespace vesnor::desktop
