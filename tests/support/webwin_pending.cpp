// TEMPORARY until the platform web window lands: the pieces the splash links against.
#include "core/assets.hpp"
#include "platform/web_window.hpp"
#include "user/window_icon.hpp"

namespace vesnor {
namespace assets {
extern const std::string_view logo_png{"\x89PNG", 4};
}
std::optional<platform::RgbaImage> load_window_icon() { return std::nullopt; }
namespace platform {
Result<std::unique_ptr<EventLoop>> create_event_loop() { return Error(std::string(kWebViewUnavailableText)); }
Result<std::unique_ptr<WebWindow>> create_web_window(EventLoop&, const WebWindowAttributes&) {
    return Error(std::string(kWebViewUnavailableText));
}
}  // namespace platform
}  // namespace vesnor
