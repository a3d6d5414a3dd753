#include "icon/window_icon.hpp"

#include "base/assets.hpp"
#include "desktop/image.hpp"

namespace vesnor {

std::optional<platform::RgbaImage> window_icon_from(std::string_view image_data) {
    auto image = platform::decode_image_rgba(image_data);
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    return std::move(image).value();
}

std::optional<platform::RgbaImage> load_window_icon() { return window_icon_from(assets::logo_png); }

}  // namespace vesnor
