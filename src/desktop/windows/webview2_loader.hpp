#pragma once
// Microsoft's WebView2 loader (WebView2Loader.dll beside the executable),
// bound at run time: a missing or broken loader is a failure to report, not
// a process that cannot start.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "desktop/windows/webview2_api.hpp"

namespace vesnor::desktop::win {

inline constexpr const wchar_t* kWebView2LoaderName = L"WebView2Loader.dll";

struct WebView2Loader {
    wv2::CreateEnvironmentWithOptionsFn create_environment = nullptr;
    wv2::GetAvailableBrowserVersionStringFn available_version = nullptr;
};

// The loader's file beside the running executable.
std::filesystem::path default_webview2_loader_path();

// Loads the library at `dll` once per path (it stays loaded for the process)
// and binds its two exports. Errors name the file or the export, then the
// system's text.
base::Result<WebView2Loader> bind_webview2_loader(const std::filesystem::path& dll);

}  // namespace vesnor::desktop::win
