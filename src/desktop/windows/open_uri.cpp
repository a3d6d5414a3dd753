/*
 * Opens links and folders with whatever program the system has registered for them, through a
 * single call to the shell that reports a failed launch as a system error.
 */
#include "desktop/open_uri.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace vesnor::desktop {

namespace {

base::Result<void> shell_open(const std::wstring& target) {
    // ShellExecuteW answers a number above 32 on success.
    auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // The returned HINSTANCE is no real handle, only a number to compare.
    if (code > 32) return {};
    return base::Error::from_os(static_cast<int>(GetLastError()));
}

}  // namespace

base::Result<void> open_uri(const std::string& uri) { return shell_open(platform::win::to_wide(uri)); }

// Needs no conversion, as paths are already wide on Windows.
base::Result<void> open_folder(const std::filesystem::path& folder) { return shell_open(folder.wstring()); }

std::string_view desktop_system_name() { return "Windows"; }

}  // namespace vesnor::desktop
