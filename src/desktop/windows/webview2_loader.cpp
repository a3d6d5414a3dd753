/*
 * Opens the WebView2 loader library and looks up two functions in it, handing both back as typed
 * pointers. bind_webview2_loader runs load_once and then bind twice, and the first step that fails
 * ends the call with its error. The module handles sit in one map behind a mutex, and nothing here
 * frees a library, so the pointers stay usable after the call.
 */
#include "desktop/windows/webview2_loader.hpp"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/windows/hresult_text.hpp"

namespace vesnor::desktop::win {

namespace {

base::Error last_error(const std::string& what) {
    // The Win32 code is put into HRESULT form for hresult_text: 126 becomes 0x8007007E.
    auto code = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
    return base::Error(what + ": " + platform::win::hresult_text(code));
}

// The full path keeps the search from picking a same-named file from the
// working folder or PATH.
base::Result<HMODULE> load_once(const std::filesystem::path& dll) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, HMODULE> loaded;
    // Held across the load, so two threads asking for one path cannot both load it.
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(dll); it != loaded.end()) return it->second;
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return last_error("cannot load " + platform::path_utf8_lossy(dll));
    // A failed load leaves no entry, so the next call tries again.
    loaded.emplace(dll, module);
    return module;
}

// Nothing checks that Function matches the export's real signature, so the caller must name the
// right type.
template <class Function>
base::Result<Function> bind(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) return last_error(std::string("WebView2Loader.dll has no ") + name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

std::filesystem::path default_webview2_loader_path() {
    auto exe = platform::executable_path();
    return exe ? exe->parent_path() / kWebView2LoaderName : std::filesystem::path(kWebView2LoaderName);
}

base::Result<WebView2Loader> bind_webview2_loader(const std::filesystem::path& dll) {
    auto module = load_once(dll);
    if (!module) return module.error();
    auto create = bind<wv2::CreateEnvironmentWithOptionsFn>(*module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!create) return create.error();
    auto version =
        bind<wv2::GetAvailableBrowserVersionStringFn>(*module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!version) return version.error();
    return WebView2Loader{*create, *version};
}

}  // namespace vesnor::desktop::win
