// The web window on Windows: a Win32 window (native_window) holding one
// WebView2 view (webview_host) that fills its client area.

#include "desktop/web_window.hpp"

#include <system_error>

#include "desktop/windows/native_window.hpp"
#include "desktop/windows/web_window_create.hpp"
#include "desktop/windows/webview2_loader.hpp"
#include "desktop/windows/webview2_start.hpp"
#include "desktop/windows/webview_host.hpp"

namespace vesnor::desktop {

namespace win {

namespace {

// Joins the window's events to the view's host. Instances come from create(), which hands one out
// only once view_ is set; that is why the three forwarding overrides below use view_ unchecked.
class WebView2Window final : public NativeWindow {
public:
    static base::Result<std::unique_ptr<WebWindow>> create(const WebWindowAttributes& attributes,
                                                     const std::filesystem::path& loader);

    void load_html(const std::string& html) override { view_->load_html(html); }
    void evaluate_script(const std::string& script) override { view_->evaluate_script(script); }
    void set_view_visible(bool visible) override { view_->set_visible(visible); }

    // The view draws no cover over itself: a covered window that is not on
    // screen yet waits hidden until its page has drawn (set_covered(false)).
    void show() override {
        // The request is remembered rather than dropped. With a cover picture, show() sets
        // show_when_uncovered_, and the later set_covered(false) puts the window on screen.
        if (covered_ && !is_visible()) {
            show_when_uncovered_ = true;
            return;
        }
        NativeWindow::show();
    }
    void set_covered(bool covered) override {
        // Without a cover picture covered_ stays false whatever is passed, so show() is not held
        // back.
        covered_ = covered && has_cover_;
        // Uncovering shows the window only if show() was asked for while it waited; otherwise it
        // stays hidden.
        if (covered_ || !show_when_uncovered_) return;
        show_when_uncovered_ = false;
        NativeWindow::show();
    }

private:
    WebView2Window() = default;

    void client_resized(const RECT& client) override {
        // view_ is empty until create() stores the host, so a resize, move or focus before then is
        // skipped.
        if (view_) view_->fit(client);
    }
    void moved() override {
        if (view_) view_->parent_moved();
    }
    void focused() override {
        if (view_) view_->focus();
    }

    // A derived member, so it is destroyed before the NativeWindow base.
    std::unique_ptr<WebViewHost> view_;
    bool has_cover_ = false;
    bool covered_ = false;
    bool show_when_uncovered_ = false;
};

base::Result<std::unique_ptr<WebWindow>> WebView2Window::create(const WebWindowAttributes& attributes,
                                                          const std::filesystem::path& loader) {
    std::error_code ignored;  // a folder that cannot be made is the runtime's to report
    std::filesystem::create_directories(attributes.user_data_folder, ignored);
    // Started before the window is made, so a failure here returns with no window to undo.
    auto environment = start_webview2_environment(loader, attributes.user_data_folder);
    if (!environment) return environment.error();
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<WebView2Window> window(new WebView2Window());
    if (base::Status opened = window->open(attributes); !opened) return opened.error();
    WebViewLook look{window->transparent(), attributes.background};
    // Needs the handle of the opened window. On failure the window's unique_ptr destroys it on
    // return.
    auto view = WebViewHost::create(environment->get(), window->hwnd(), look, window->callbacks());
    if (!view) return view.error();
    window->view_ = std::move(*view);
    // A window with a cover starts out covered, so its first show() waits.
    window->has_cover_ = window->covered_ = !attributes.cover_picture.empty();
    return std::unique_ptr<WebWindow>(std::move(window));
}

}  // namespace

base::Result<std::unique_ptr<WebWindow>> create_web_window_with_loader(const WebWindowAttributes& attributes,
                                                                 const std::filesystem::path& loader) {
    return WebView2Window::create(attributes, loader);
}

}  // namespace win

base::Result<std::unique_ptr<WebWindow>> create_web_window(EventLoop&, const WebWindowAttributes& attributes) {
    return win::create_web_window_with_loader(attributes, win::default_webview2_loader_path());
}

}  // namespace vesnor::desktop
