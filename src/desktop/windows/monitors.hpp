#pragma once
// The system's monitors in physical pixels, each with its scale.

#include <windows.h>

#include <optional>
#include <vector>

#include "desktop/web_window.hpp"

namespace vesnor::desktop::win {

// Physical pixels per logical pixel on `monitor`: its effective DPI / 96,
// or 1.0 where the system cannot say (GetDpiForMonitor is Windows 8.1+).
double monitor_scale(HMONITOR monitor);

std::optional<MonitorInfo> monitor_info(HMONITOR monitor);
std::vector<MonitorInfo> all_monitors();

Rect to_rect(const RECT& r);

}  // namespace vesnor::desktop::win
