/*
 * Reads the Windows version through a function looked up in ntdll at run time, and gives no value
 * when a step fails.
 */
#include <windows.h>

#include "platform/detail.hpp"
#include "platform/os_version.hpp"

namespace vesnor::platform::detail {

// RtlGetVersion tells the truth where GetVersionEx is shimmed by the manifest.
std::optional<WindowsVersion> read_os_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    // ntdll is loaded in every Windows process, and this call adds no reference that would need
    // freeing.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn == nullptr) return std::nullopt;
    RTL_OSVERSIONINFOW info{};
    // The function tells the structure's version by its size, so this must be set before the call.
    info.dwOSVersionInfoSize = sizeof(info);  // 276 bytes
    if (fn(&info) < 0) return std::nullopt;
    return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace vesnor::platform::detail
