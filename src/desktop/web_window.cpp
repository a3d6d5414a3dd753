/*
 * Halves the spare room on each axis, signed: a width of 1200 in 1000 starts 100 left of the area.
 */
#include "desktop/web_window.hpp"

namespace vesnor::desktop {

Point centred_in(const Rect& area, Size outer) {
    auto offset = [](std::uint32_t room, std::uint32_t size) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(room) - size) / 2);
    };
    return Point{area.x + offset(area.width, outer.width), area.y + offset(area.height, outer.height)};
}

}  // namespace vesnor::desktop
