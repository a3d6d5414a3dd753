#pragma once
// Image decoding with the system's decoder (Linux: gdk-pixbuf loaders).

#include <string_view>

#include "base/error.hpp"
#include "desktop/web_window.hpp"

namespace vesnor::desktop {

// Decodes an image (format from the data's leading bytes) to 8-bit RGBA at
// its own size; images without alpha get an opaque one. Errors carry the
// decoder's text.
base::Result<RgbaImage> decode_image_rgba(std::string_view data);

}  // namespace vesnor::desktop
