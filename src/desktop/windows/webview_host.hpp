#pragma once
// The WebView2 view inside a window: built through the loader, it fills the
// window's client area, shows pages given as HTML text, carries messages
// from the page (window.ipc.postMessage) and scripts to it, and reports what
// WebWindowCallbacks describe. The page never navigates away, opens a window
// or downloads a file of its own.

#include <windows.h>

#include <memory>
#include <set>
#include <string>

#include "desktop/web_window.hpp"
#include "platform/windows/com_ref.hpp"
#include "desktop/windows/webview2_api.hpp"

namespace vesnor::desktop::win {

struct WebViewLook {
    bool transparent = false;
    Rgba background{};  // taken when not transparent
};

class WebViewHost {
public:
    // Builds the view in `parent`'s client area, waiting for the runtime
    // (this thread's messages are pumped meanwhile). `callbacks` belongs to
    // the window, which outlives the host. Errors say what could not start.
    static base::Result<std::unique_ptr<WebViewHost>> create(wv2::ICoreWebView2Environment* environment, HWND parent,
                                                       const WebViewLook& look, const WebWindowCallbacks& callbacks);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    void load_html(const std::string& html);
    void evaluate_script(const std::string& script);
    // Visibility of the view, with the runtime's memory target low while hidden.
    void set_visible(bool visible);
    void fit(const RECT& client);
    void parent_moved();
    void focus();

private:
    explicit WebViewHost(const WebWindowCallbacks& callbacks) : callbacks_(callbacks) {}

    base::Status start(wv2::ICoreWebView2Environment* environment, HWND parent, const WebViewLook& look);
    void configure(const WebViewLook& look);
    base::Status subscribe();
    base::Status subscribe_downloads();
    base::Status add_ipc_shim();
    HRESULT on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_navigation_completed(wv2::ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args);

    const WebWindowCallbacks& callbacks_;
    platform::win::ComRef<wv2::ICoreWebView2Controller> controller_;
    platform::win::ComRef<wv2::ICoreWebView2> view_;
    // Loads that load_html started and whose navigation has not begun yet;
    // the navigations admitted, by id, until they complete.
    unsigned own_loads_pending_ = 0;
    std::set<UINT64> admitted_;
};

}  // namespace vesnor::desktop::win
