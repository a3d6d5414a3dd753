#include "desktop/open_uri.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace {

Result<void> shell_open(const std::wstring& target) {
    // ShellExecuteW answers a number above 32 on success.
    auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code > 32) return {};
    return Error::from_os(static_cast<int>(GetLastError()));
}

}  // namespace

Result<void> open_uri(const std::string& uri) { return shell_open(win::to_wide(uri)); }

Result<void> open_folder(const std::filesystem::path& folder) { return shell_open(folder.wstring()); }

std::string_view desktop_system_name() { return "Windows"; }

}  // namespace vesnor::platform
