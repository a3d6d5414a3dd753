/*
 * Answers where the monitors are and how they are scaled, by asking Win32 afresh on each call; the
 * one thing kept is the address of GetDpiForMonitor. The list of monitors is built by a callback
 * that puts each handle through the same single-monitor query, which in turn converts the
 * rectangles and adds the scale.
 */
#include "desktop/windows/monitors.hpp"

#include <algorithm>

namespace vesnor::desktop::win {

namespace {

// shcore.dll's GetDpiForMonitor, looked up once: it does not exist before Windows 8.1.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
// MDT_EFFECTIVE_DPI, passed as the plain int of the signature above.
constexpr int kEffectiveDpi = 0;

GetDpiForMonitorFn get_dpi_for_monitor() {
    // The library is never freed, as the stored pointer leads into it. A failed lookup is kept
    // too, as null.
    static const GetDpiForMonitorFn function = [] {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        FARPROC address = shcore ? GetProcAddress(shcore, "GetDpiForMonitor") : nullptr;
        return reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(address));
    }();
    return function;
}

// `list` is the vector in all_monitors(), alive because the enumeration calls back before it
// returns. A monitor that cannot be read is left out, and TRUE keeps the enumeration going.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    if (auto info = monitor_info(monitor)) reinterpret_cast<std::vector<MonitorInfo>*>(list)->push_back(*info);
    return TRUE;
}

}  // namespace

// An inverted rectangle gets size 0; without the clamp a width of -1 would turn into 4294967295.
Rect to_rect(const RECT& r) {
    return Rect{r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
                static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

double monitor_scale(HMONITOR monitor) {
    UINT x = 0, y = 0;
    GetDpiForMonitorFn function = get_dpi_for_monitor();
    if (function == nullptr || monitor == nullptr || FAILED(function(monitor, kEffectiveDpi, &x, &y)) || x == 0)
        return 1.0;
    // For example 144 / 96 = 1.5; the cast keeps the fraction.
    return static_cast<double>(x) / USER_DEFAULT_SCREEN_DPI;
}

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set beforehand.
    info.cbSize = sizeof(info);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return MonitorInfo{to_rect(info.rcMonitor), to_rect(info.rcWork), monitor_scale(monitor)};
}

std::vector<MonitorInfo> all_monitors() {
    std::vector<MonitorInfo> list;
    EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&list));
    return list;
}

}  // namespace vesnor::desktop::win
