// No web view host in this build: the WebView2 side is not written yet, so
// the windows that need a view report that instead of starting.

#include "platform/web_window.hpp"

namespace vesnor::platform {

Result<std::unique_ptr<EventLoop>> create_event_loop() { return Error(std::string(kWebViewUnavailableText)); }

Result<std::unique_ptr<WebWindow>> create_web_window(EventLoop&, const WebWindowAttributes&) {
    return Error(std::string(kWebViewUnavailableText));
}

}  // namespace vesnor::platform
