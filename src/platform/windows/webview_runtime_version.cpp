#include <windows.h>
#include <objbase.h>

#include "platform/webview_runtime_version.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {
namespace {

// The loader's export, as the WebView2 loader library documents it.
using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder, LPWSTR* version_info);

Error failure(std::uint32_t code) { return Error(win::hresult_text(code)); }

}  // namespace

Result<std::string> web_view_runtime_version() {
    // Loaded on demand: a missing loader library is a failure to report, not a start-up crash.
    static HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
    if (loader == nullptr) return failure(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError())));
    auto get_version = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    if (get_version == nullptr) return failure(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError())));

    LPWSTR version = nullptr;
    HRESULT hr = get_version(nullptr, &version);
    std::string text = version != nullptr ? win::to_utf8(version) : std::string();
    if (version != nullptr) CoTaskMemFree(version);
    if (FAILED(hr)) return failure(static_cast<std::uint32_t>(hr));
    return text;
}

}  // namespace vesnor::platform
