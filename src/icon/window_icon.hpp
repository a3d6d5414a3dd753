#pragma once
// The icon of the launcher's windows: the built-in logo as RGBA pixels.

#include <optional>
#include <string_view>

#include "desktop/web_window.hpp"

namespace vesnor::icon {

// Decodes the built-in logo anew on every call; absent when it cannot be
// decoded (the window then keeps the system's default icon). Nothing is logged.
std::optional<desktop::RgbaImage> load_window_icon();

// The same for any image data (the seam for tests).
std::optional<desktop::RgbaImage> window_icon_from(std::string_view image_data);

}  // namespace vesnor::icon
