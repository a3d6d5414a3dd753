/*
 * Turns encoded image bytes into an RGBA image for window icons, treating a picture without any
 * pixels the same as one that cannot be decoded.
 */
#include "icon/window_icon.hpp"

#include "base/assets.hpp"
#include "desktop/image.hpp"

namespace vesnor::icon {

std::optional<desktop::RgbaImage> window_icon_from(std::string_view image_data) {
    auto image = desktop::decode_image_rgba(image_data);
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    return std::move(image).value();
}

std::optional<desktop::RgbaImage> load_window_icon() { return window_icon_from(base::assets::logo_png); }

}  // namespace vesnor::icon
