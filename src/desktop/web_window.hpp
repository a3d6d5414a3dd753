#pragma once
// A native window that holds one web view, and the event loop it lives in.
//
// Every call on an EventLoop or a WebWindow, and every callback they make,
// happens on the loop's thread (the main thread). Other threads reach the
// loop only through an EventLoopProxy. Sizes and positions are physical
// pixels unless a name says "logical".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::desktop {

// The error of create_web_window in a build without a web view host.
inline constexpr std::string_view kWebViewUnavailableText = "web view not available in this build";

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// 8-bit RGBA pixels, row by row, 4 bytes per pixel, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

struct Size {
    std::uint32_t width = 0, height = 0;
};

struct Rect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;

    std::int32_t right() const { return x + static_cast<std::int32_t>(width); }
    std::int32_t bottom() const { return y + static_cast<std::int32_t>(height); }
};

// The outer top-left corner that centres a window of `outer` size in `area`.
Point centred_in(const Rect& area, Size outer);

struct MonitorInfo {
    Rect bounds;         // the whole monitor
    Rect work_area;      // without panels and task bars
    double scale = 1.0;  // physical pixels per logical pixel
};

// Resize directions by number, as the page sends them.
enum class ResizeEdge : std::uint8_t {
    East = 0,
    North = 1,
    NorthEast = 2,
    NorthWest = 3,
    South = 4,
    SouthEast = 5,
    SouthWest = 6,
    West = 7,
};

enum class PageLoad { Started, Finished };

struct WindowState {
    bool minimised = false;
    bool maximised = false;
};

struct WebWindowAttributes {
    std::string title;
    bool decorated = false;
    bool resizable = true;
    bool always_on_top = false;
    // Transparent window and view background only where the screen composites;
    // otherwise both are opaque with `background`.
    bool transparent_if_composited = false;
    Rgba background{};
    Size inner_size_logical{800, 600};
    std::optional<Size> min_inner_size_logical;
    // Outer top-left corner; when absent the window is centred on its monitor.
    std::optional<Point> position;
    // The window icon; absent (or unusable) keeps the system's default icon.
    std::optional<RgbaImage> icon;
    // The view's own storage (cookies, local storage, caches); created if missing.
    std::filesystem::path user_data_folder;
    // A picture (JPEG or PNG bytes) drawn dimmed over `background` in place of
    // the view until set_covered(false): the window shows its page's backdrop
    // at once instead of an empty frame while the page draws. Empty: no cover.
    std::string cover_picture;
};

// What the window reports. Unset callbacks are skipped.
struct WebWindowCallbacks {
    // Text the page posted with window.ipc.postMessage(text).
    std::function<void(const std::string& text)> on_message{};
    // A load of the page started or finished: the host's own load_html loads,
    // and a reload that slipped through (it reports Finished like any load).
    std::function<void(PageLoad kind)> on_page_load{};
    // The system asked the window to close (Alt+F4, task bar). The window
    // stays open; the host decides.
    std::function<void()> on_close_requested{};
    // Minimised or maximised changed.
    std::function<void(WindowState state)> on_state_changed{};
    // The inner size changed.
    std::function<void(Size inner_size)> on_resized{};
    // The page asked for a new window (target="_blank", window.open) with an
    // absolute http(s) address; any other address is dropped before this.
    // The view itself never opens a window, navigates away or downloads a
    // file, and its context menu offers none of these.
    std::function<void(const std::string& url)> on_new_window_request{};
    // The process that runs the page ended (it crashed or was killed): the
    // view shows nothing until the host loads a page again. `reason` is a
    // short English text for the log.
    std::function<void(const std::string& reason)> on_page_process_ended{};
};

// Posts work to the loop's thread from any thread. Copies share one loop.
class EventLoopProxy {
public:
    struct Shared;
    EventLoopProxy() = default;
    explicit EventLoopProxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Queues `work` to run on the loop's thread, in posting order. False
    // when the loop has ended (or never existed); the work is then dropped.
    bool post(std::function<void()> work) const;

private:
    std::shared_ptr<Shared> shared_;
};

using TimerId = std::uint64_t;

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Runs until quit(); returns the code given to quit(). Work posted after
    // that is refused and pending work is dropped.
    virtual int run() = 0;
    virtual void quit(int exit_code) = 0;
    virtual EventLoopProxy proxy() = 0;

    // Calls `work` once on the loop's thread after `delay_ms`.
    virtual TimerId call_after(std::uint32_t delay_ms, std::function<void()> work) = 0;
    // Calls `work` every `period_ms` until cancelled or the loop ends.
    virtual TimerId call_every(std::uint32_t period_ms, std::function<void()> work) = 0;
    // Cancels a timer that has not fired (or a repeating one); unknown ids are ignored.
    virtual void cancel_timer(TimerId id) = 0;
};

// The loop of the current thread, which must be the main thread. Fails when
// no display can be opened.
base::Result<std::unique_ptr<EventLoop>> create_event_loop();

class WebWindow {
public:
    virtual ~WebWindow() = default;

    virtual void set_callbacks(WebWindowCallbacks callbacks) = 0;

    // Page: an HTML string with no base address; each call replaces the page.
    // Its lists of local fonts are fitted to this computer (local_fonts.hpp).
    virtual void load_html(const std::string& html) = 0;
    // Runs a script in the page; its result and errors are dropped.
    virtual void evaluate_script(const std::string& script) = 0;

    // Visibility: windows are created hidden.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    // The view inside the window, which keeps its own state: a hidden view
    // draws nothing and its page counts as hidden. Views start visible.
    virtual void set_view_visible(bool visible) = 0;
    // The cover (WebWindowAttributes::cover_picture) goes, or comes back while
    // a page loads again; the view under it draws all the same. Windows start
    // covered when they have a cover; without one this does nothing. WebView2
    // draws no cover: there a covered window's first show() waits until
    // set_covered(false), so the first frame on screen is the page's.
    virtual void set_covered(bool covered) = 0;

    virtual void minimise() = 0;
    virtual bool is_minimised() const = 0;
    virtual void set_maximised(bool maximised) = 0;
    virtual bool is_maximised() const = 0;
    void toggle_maximised() { set_maximised(!is_maximised()); }

    // System move or resize at the current pointer position, as if the
    // primary button went down on the title bar or the given edge.
    virtual void begin_move_drag() = 0;
    virtual void begin_resize_drag(ResizeEdge edge) = 0;

    // Outer rectangle (with any frame) and inner (client) area.
    virtual Point outer_position() const = 0;
    virtual void set_outer_position(Point position) = 0;
    virtual Size outer_size() const = 0;
    virtual Size inner_size() const = 0;
    virtual void set_inner_size(Size size) = 0;
    // Physical pixels per logical pixel of the window.
    virtual double scale_factor() const = 0;

    virtual std::vector<MonitorInfo> monitors() const = 0;
    // The monitor nearest to the window; absent when the system has none.
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    // Whether the screen composites (transparency is possible).
    virtual bool is_composited() const = 0;

    // The system's window (GtkWindow* on Linux, HWND on Windows) for dialogs
    // owned by this one; null where there is none.
    virtual void* native_handle() const { return nullptr; }
};

// Builds a hidden window and its view on the loop's thread. Errors: the
// toolkit's or the view host's text, or kWebViewUnavailableText.
base::Result<std::unique_ptr<WebWindow>> create_web_window(EventLoop& loop, const WebWindowAttributes& attributes);

}  // namespace vesnor::desktop
