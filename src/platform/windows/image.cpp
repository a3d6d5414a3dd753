// No image decoder in this build yet (the Windows side would use WIC): the
// window keeps the system's default icon.

#include "platform/image.hpp"

namespace vesnor::platform {

Result<RgbaImage> decode_image_rgba(std::string_view) { return Error("image decoder not available in this build"); }

}  // namespace vesnor::platform
