/*
 * Asks the WebView2 loader beside the executable which runtime version is available and returns it
 * as UTF-8. The loader allocates the string, so it is copied and freed before the result code is
 * checked, which covers the failure path too.
 */
#include <windows.h>
#include <objbase.h>

#include "desktop/webview_runtime_version.hpp"
#include "platform/windows/hresult_text.hpp"
#include "desktop/windows/webview2_loader.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::desktop {

base::Result<std::string> web_view_runtime_version() {
    auto loader = win::bind_webview2_loader(win::default_webview2_loader_path());
    if (!loader) return loader.error();
    LPWSTR version = nullptr;
    HRESULT hr = loader->available_version(nullptr, &version);
    std::string text = version != nullptr ? platform::win::to_utf8(version) : std::string();
    if (version != nullptr) CoTaskMemFree(version);
    if (FAILED(hr)) return base::Error(platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
    return text;
}

}  // namespace vesnor::desktop
