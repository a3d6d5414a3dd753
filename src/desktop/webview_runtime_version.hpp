#pragma once
// The version of the web-view runtime the windows of the launcher would use.
// Windows: the WebView2 loader's GetAvailableCoreWebView2BrowserVersionString
// with no browser folder, so WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and the
// loader's own search apply. Linux: the WebKitGTK the program links, as
// "major.minor.micro".

#include <string>

#include "base/error.hpp"

namespace vesnor::desktop {

// The version text (empty when the runtime gives none), or the failure code
// with the system's text for it, written "{text} (0x{8 upper-case hex digits})";
// on Windows a loader library that cannot be loaded or bound is named first:
// "cannot load {path}: {text} (0x...)".
base::Result<std::string> web_view_runtime_version();

}  // namespace vesnor::desktop
