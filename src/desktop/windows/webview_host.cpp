#include "desktop/windows/webview_host.hpp"

#include <objbase.h>

#include <cctype>

#include "desktop/windows/com_handler.hpp"
#include "platform/windows/hresult_text.hpp"
#include "desktop/windows/webview2_start.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::desktop::win {

namespace {

// The page's only way to the host, and the only script put into a page.
constexpr const wchar_t* kIpcShim =
    L"(function () {"
    L" var view = window.chrome.webview;"
    L" window.ipc = { postMessage: function (text) { view.postMessage(String(text)); } };"
    L"})();";

// A text the runtime allocated, as UTF-8; freed here.
std::string take_text(LPWSTR text) {
    std::string utf8 = text != nullptr ? platform::win::to_utf8(text) : std::string();
    if (text != nullptr) CoTaskMemFree(text);
    return utf8;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The documents load_html puts in: WebView2 names them about:blank or by
// their data address.
bool is_own_document(std::string_view uri) { return uri == "about:blank" || uri.starts_with("data:text/html"); }

// The window's owner checks the whole address again before it opens one.
bool is_http_address(std::string_view uri) {
    return starts_with_ignoring_case(uri, "http://") || starts_with_ignoring_case(uri, "https://");
}

std::string process_end_reason(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
    platform::win::ComRef<wv2::ICoreWebView2ProcessFailedEventArgs2> detailed;
    wv2::ProcessFailedReason reason = wv2::kReasonUnexpected;
    if (FAILED(args->QueryInterface(wv2::ICoreWebView2ProcessFailedEventArgs2::iid, detailed.out())) ||
        FAILED(detailed->get_Reason(&reason)))
        return "ended";
    switch (reason) {
        case wv2::kReasonCrashed: return "crashed";
        case wv2::kReasonOutOfMemory: return "exceeded its memory limit";
        case wv2::kReasonTerminated: return "was terminated";
        case wv2::kReasonLaunchFailed: return "failed to start";
        default: return "ended";
    }
}

template <class Handler, class Function>
platform::win::ComRef<Handler> handler_of(Function function) {
    platform::win::ComRef<Handler> handler;
    *handler.out_typed() = make_handler<Handler>(std::move(function));
    return handler;
}

// Adds a handler running `function` with `add`, one of `source`'s event
// methods. The view's events end with the controller's Close.
template <class Source, class Handler, class Function>
void listen(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, wv2::EventRegistrationToken*),
            Function function) {
    wv2::EventRegistrationToken token{};
    (source->*add)(handler_of<Handler>(std::move(function)).get(), &token);
}

}  // namespace

// ---------------------------------------------------------------- creation

base::Result<std::unique_ptr<WebViewHost>> WebViewHost::create(wv2::ICoreWebView2Environment* environment, HWND parent,
                                                         const WebViewLook& look, const WebWindowCallbacks& callbacks) {
    std::unique_ptr<WebViewHost> host(new WebViewHost(callbacks));
    if (base::Status started = host->start(environment, parent, look); !started) return started.error();
    return host;
}

base::Status WebViewHost::start(wv2::ICoreWebView2Environment* environment, HWND parent, const WebViewLook& look) {
    auto controller = start_webview2_controller(environment, parent);
    if (!controller) return controller.error();
    controller_ = std::move(*controller);
    HRESULT hr = controller_->get_CoreWebView2(view_.out_typed());
    if (FAILED(hr) || !view_) return base::Error("WebView2 view: " + platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
    configure(look);
    if (base::Status subscribed = subscribe(); !subscribed) return subscribed;
    RECT client{};
    GetClientRect(parent, &client);
    fit(client);
    controller_->put_IsVisible(TRUE);
    return {};
}

// No developer tools, zoom or status bar; the standard context menu stays.
void WebViewHost::configure(const WebViewLook& look) {
    platform::win::ComRef<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out_typed())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
    }
    platform::win::ComRef<wv2::ICoreWebView2Controller2> coloured;
    if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::iid, coloured.out()))) {
        Rgba c = look.background;
        coloured->put_DefaultBackgroundColor(wv2::Color{static_cast<BYTE>(look.transparent ? 0 : 255), c.r, c.g, c.b});
    }
}

// The script must be in place before the first page loads, so its answer is awaited.
base::Status WebViewHost::subscribe() {
    using View = wv2::ICoreWebView2;
    View* view = view_.get();
    listen(view, &View::add_NavigationStarting, [this](View*, auto* args) { return on_navigation_starting(args); });
    listen(view, &View::add_NavigationCompleted, [this](View*, auto* args) { return on_navigation_completed(args); });
    listen(view, &View::add_WebMessageReceived, [this](View*, auto* args) { return on_message(args); });
    listen(view, &View::add_NewWindowRequested, [this](View*, auto* args) { return on_new_window(args); });
    listen(view, &View::add_ProcessFailed, [this](View*, auto* args) { return on_process_failed(args); });
    if (base::Status downloads = subscribe_downloads(); !downloads) return downloads;
    return add_ipc_shim();
}

// Files reach the disk only through the launcher's own downloads. A runtime
// too old to announce downloads cannot be kept from them: it is refused.
base::Status WebViewHost::subscribe_downloads() {
    platform::win::ComRef<wv2::ICoreWebView2_4> view4;
    HRESULT hr = view_->QueryInterface(wv2::ICoreWebView2_4::iid, view4.out());
    if (FAILED(hr)) return base::Error("the WebView2 Runtime is too old (no download control): " +
                                 platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
    listen(view4.get(), &wv2::ICoreWebView2_4::add_DownloadStarting,
           [](wv2::ICoreWebView2*, auto* args) { return args->put_Cancel(TRUE); });
    return {};
}

base::Status WebViewHost::add_ipc_shim() {
    auto done = std::make_shared<HRESULT>(E_PENDING);
    HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(
        kIpcShim, handler_of<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                      [done](HRESULT error, LPCWSTR) {
                          *done = FAILED(error) ? error : S_OK;
                          return S_OK;
                      })
                      .get());
    if (SUCCEEDED(hr)) {
        base::Status waited = pump_messages_until([&] { return *done != E_PENDING; }, kWebView2StartBound);
        hr = waited ? *done : E_ABORT;
    }
    if (FAILED(hr)) return base::Error("WebView2 page script: " + platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
    return {};
}

WebViewHost::~WebViewHost() {
    if (controller_) controller_->Close();  // no event comes after this
}

// ---------------------------------------------------------------- calls

void WebViewHost::load_html(const std::string& html) {
    ++own_loads_pending_;
    if (FAILED(view_->NavigateToString(platform::win::to_wide(html).c_str()))) --own_loads_pending_;
}

void WebViewHost::evaluate_script(const std::string& script) {
    // Fire and forget: a handler that drops the answer.
    view_->ExecuteScript(platform::win::to_wide(script).c_str(),
                         handler_of<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
                             [](HRESULT, LPCWSTR) { return S_OK; })
                             .get());
}

void WebViewHost::set_visible(bool visible) {
    controller_->put_IsVisible(visible ? TRUE : FALSE);
    platform::win::ComRef<wv2::ICoreWebView2_19> view19;  // runtimes before 114 have no memory target
    if (SUCCEEDED(view_->QueryInterface(wv2::ICoreWebView2_19::iid, view19.out())))
        view19->put_MemoryUsageTargetLevel(visible ? wv2::kMemoryNormal : wv2::kMemoryLow);
}

void WebViewHost::fit(const RECT& client) { controller_->put_Bounds(client); }
void WebViewHost::parent_moved() { controller_->NotifyParentWindowPositionChanged(); }
void WebViewHost::focus() { controller_->MoveFocus(wv2::kMoveFocusProgrammatic); }

// ---------------------------------------------------------------- events

// Only the loads that load_html started may replace the page.
HRESULT WebViewHost::on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    std::string uri = take_text(raw);
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (own_loads_pending_ == 0 || !is_own_document(uri)) return args->put_Cancel(TRUE);
    --own_loads_pending_;
    admitted_.insert(id);
    if (callbacks_.on_page_load) callbacks_.on_page_load(PageLoad::Started);
    return S_OK;
}

// Cancelled navigations complete too; only admitted ones are reported.
HRESULT WebViewHost::on_navigation_completed(wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (admitted_.erase(id) == 0) return S_OK;
    if (callbacks_.on_page_load) callbacks_.on_page_load(PageLoad::Finished);
    return S_OK;
}

HRESULT WebViewHost::on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;  // only text is posted by the shim
    std::string text = take_text(raw);
    if (callbacks_.on_message) callbacks_.on_message(text);
    return S_OK;
}

HRESULT WebViewHost::on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);  // no window of the runtime's own
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    std::string uri = take_text(raw);
    if (is_http_address(uri) && callbacks_.on_new_window_request) callbacks_.on_new_window_request(uri);
    return S_OK;
}

// The page's process ended (the view shows nothing until a page is loaded
// again), or the browser process did (the view is gone for good).
HRESULT WebViewHost::on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
    wv2::ProcessFailedKind kind = wv2::kRenderProcessUnresponsive;
    args->get_ProcessFailedKind(&kind);
    if (kind != wv2::kRenderProcessExited && kind != wv2::kBrowserProcessExited) return S_OK;
    own_loads_pending_ = 0;  // loads asked of the ended process will never start
    admitted_.clear();
    std::string reason = process_end_reason(args);
    if (kind == wv2::kBrowserProcessExited) reason = "browser process " + reason;
    if (callbacks_.on_page_process_ended) callbacks_.on_page_process_ended(reason);
    return S_OK;
}

}  // namespace vesnor::desktop::win
