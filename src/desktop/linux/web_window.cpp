// The web window on GTK 3 and WebKitGTK 4.1.

#include "desktop/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>

#include "desktop/event_loop_queue.hpp"
#include "desktop/local_fonts.hpp"
#include "desktop/open_uri.hpp"
#include "platform/path_text.hpp"

namespace vesnor::desktop {

namespace {

// The page's only way to the host, and the only script we put into a page.
constexpr const char* kIpcHandler = "vesnorIpc";
// Injected at document start, so window.ipc exists before the page's own scripts run. String()
// turns whatever is posted into text: a posted 5 reaches the host as "5". The handler name in it
// has to equal kIpcHandler.
constexpr const char* kIpcShim =
    "(function () {"
    " var handler = window.webkit.messageHandlers.vesnorIpc;"
    " window.ipc = { postMessage: function (text) { handler.postMessage(String(text)); } };"
    "})();";

// Our views draw on the processor (no view turns hardware acceleration on),
// yet WebKitGTK's DMA-BUF renderer first sets up the GL stack in this process
// and in every page process: about a fifth of a second of each start. Its
// shared-memory renderer draws the same pages without that. WebKit reads the
// variable once, as it starts, so it is set before main, while no other
// thread can read the environment; a value the user set is kept.
[[maybe_unused]] const bool kSharedMemoryRenderer = [] {
    // The constant exists for the side effect of its initialiser. With overwrite at 0, setenv
    // reports success both when it sets the variable and when it leaves the user's value alone.
    return setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0) == 0;
}();

// ---------------------------------------------------------------- loop

class GtkEventLoop final : public EventLoop {
public:
    // The queue is shared between the loop and the proxies it hands out. The wake function is
    // stored inside that queue, so it captures a weak pointer; a strong one would make the queue
    // own itself and never be freed.
    GtkEventLoop() : shared_(std::make_shared<EventLoopProxy::Shared>()) {
        std::weak_ptr<EventLoopProxy::Shared> weak = shared_;
        shared_->wake = [weak] {
            // Each wake adds an idle source that carries its own strong reference, so the queue
            // outlives a drain that is still waiting. The destroy notify deletes that reference
            // whether or not the drain ever ran. GLib lets any thread add the source, while drain
            // runs on the thread that iterates the main context. Default priority is used because
            // idle priority would let redraws hold the work back.
            if (auto shared = weak.lock())
                g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventLoop::drain, new std::shared_ptr(shared),
                                [](gpointer data) { delete static_cast<std::shared_ptr<EventLoopProxy::Shared>*>(data); });
        };
    }

    // A loop that was never run still has a queue to close and timers to end. The timers hold a
    // plain pointer to this object, so their sources must be removed before it goes.
    ~GtkEventLoop() override {
        shared_->close();
        remove_timers();
        if (loop_) g_main_loop_unref(loop_);
    }

    int run() override {
        // A quit that came before run is honoured: the loop is not started and its code is
        // returned at once. The timers are dropped in either case, so none of them fires in a main
        // loop that is run later.
        if (!exit_code_) {
            loop_ = g_main_loop_new(nullptr, FALSE);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            loop_ = nullptr;
        }
        shared_->close();
        remove_timers();
        return exit_code_.value_or(0);
    }

    void quit(int exit_code) override {
        // The first code wins: quit(3) followed by quit(0) makes run return 3. Once set, the code
        // also makes add_timer refuse new timers.
        if (exit_code_) return;
        exit_code_ = exit_code;
        shared_->close();
        if (loop_) g_main_loop_quit(loop_);
    }

    EventLoopProxy proxy() override { return EventLoopProxy(shared_); }

    TimerId call_after(std::uint32_t delay_ms, std::function<void()> work) override {
        return add_timer(delay_ms, false, std::move(work));
    }

    TimerId call_every(std::uint32_t period_ms, std::function<void()> work) override {
        // A period of 0 would make the source ready on every pass and keep the loop spinning, so 0
        // becomes 1 ms.
        return add_timer(std::max<std::uint32_t>(period_ms, 1), true, std::move(work));
    }

    // An id that is unknown, already cancelled or belongs to a one-shot timer that has fired is
    // ignored. Taking the entry out of the map is also what tells fire to stop when a repeating
    // timer cancels itself from its own work.
    void cancel_timer(TimerId id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        guint source = it->second;
        timers_.erase(it);
        g_source_remove(source);
    }

private:
    // Owned by its GLib source, whose destroy notify deletes it; timers_ keeps just the source
    // number. The loop pointer is borrowed, which is why the loop removes its timers before it is
    // destroyed.
    struct Timer {
        GtkEventLoop* loop;
        TimerId id;
        bool repeat;
        std::function<void()> work;
    };

    static gboolean drain(gpointer data) {
        // Takes work until none is left, so one drain can serve several wakes; a later drain that
        // finds nothing simply ends. The reference belongs to the source and is not deleted here.
        auto& shared = *static_cast<std::shared_ptr<EventLoopProxy::Shared>*>(data);
        while (auto work = shared->take()) (*work)();
        return G_SOURCE_REMOVE;
    }

    static gboolean fire(gpointer data) {
        auto* timer = static_cast<Timer*>(data);
        GtkEventLoop* loop = timer->loop;
        TimerId id = timer->id;
        bool repeat = timer->repeat;
        // A one-shot timer leaves the map before its work runs. If the work cancels it,
        // cancel_timer finds nothing, and the source ends through the return value below.
        if (!repeat) loop->timers_.erase(id);
        auto work = timer->work;  // the work may cancel its own timer
        work();
        // A repeating timer goes on only while its id is still listed, so one that was cancelled
        // during its work ends here.
        return (repeat && loop->timers_.count(id) != 0) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    // Each call takes a fresh id, even after quit. The caller then gets an id that matches no
    // timer: the work is dropped, and cancelling that id does nothing.
    TimerId add_timer(std::uint32_t ms, bool repeat, std::function<void()> work) {
        TimerId id = next_timer_++;
        if (exit_code_) return id;
        auto* timer = new Timer{this, id, repeat, std::move(work)};
        guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GtkEventLoop::fire, timer,
                                          [](gpointer data) { delete static_cast<Timer*>(data); });
        timers_[id] = source;
        return id;
    }

    void remove_timers() {
        // Emptied before the sources are removed, because removing a source frees its work and
        // whatever the work captured. Should a destructor there call cancel_timer, it finds an
        // empty map and does not change the one being walked.
        auto timers = std::move(timers_);
        timers_.clear();
        for (auto& [id, source] : timers) g_source_remove(source);
    }

    std::shared_ptr<EventLoopProxy::Shared> shared_;
    // Set only while run is inside the main loop; quit uses it to tell whether there is a loop to
    // stop.
    GMainLoop* loop_ = nullptr;
    // Empty until the first quit. A value, 0 included, means the loop is ending or must not start.
    std::optional<int> exit_code_;
    std::map<TimerId, guint> timers_;
    TimerId next_timer_ = 1;
};

// ---------------------------------------------------------------- helpers

std::uint32_t to_physical(int logical, int scale) {
    // Logical units times a whole scale: 400 at scale 2 gives 800. Zero and negative sizes become
    // 0, since converting -1 to unsigned would give an enormous size.
    return logical <= 0 ? 0u : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

// Rounds to the nearest logical unit, so a size that is no multiple of the scale does not survive
// the round trip: 801 at scale 2 is 400.5, becomes 401 and converts back to 802.
int to_logical(std::uint32_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

Rect physical_rect(const GdkRectangle& r, int scale) {
    // The corner keeps its sign, as a monitor left of the origin has a negative x; only the width
    // and height are held at 0 or more.
    return Rect{r.x * scale, r.y * scale, to_physical(r.width, scale), to_physical(r.height, scale)};
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    // GDK reports both rectangles in logical units, so both are multiplied by this monitor's own
    // factor: 1920x1080 at scale 2 is reported as 3840x2160. The work area is the part of the
    // monitor left free by panels and docks.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    return MonitorInfo{physical_rect(geometry, scale), physical_rect(work, scale), static_cast<double>(scale)};
}

GdkPixbuf* pixbuf_from(const RgbaImage& image) {
    // The pixel data must hold exactly four bytes per pixel, or GdkPixbuf would read past its end:
    // a 16x16 image needs 1024 bytes, in rows of 64. The limit on each side keeps the casts to int
    // and the row length in range. Null means the image is unusable; otherwise the caller owns the
    // pixbuf.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so the
    // image need not outlive this call.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

void set_background_css(GtkWidget* widget, Rgba colour) {
    gchar* css = g_strdup_printf("window { background-color: rgba(%u, %u, %u, %.3f); }", colour.r, colour.g, colour.b,
                                 colour.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // Added to this widget's style context alone, so other windows keep their look. The context
    // holds its own reference to the provider, which is why ours can be dropped right after.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
}

// The cover's picture, decoded no wider than a large window: it is drawn dimmed and scaled.
GdkPixbuf* cover_pixbuf(const std::string& bytes) {
    // Null, for empty or undecodable bytes, is a normal result: draw_cover then leaves the picture
    // out. A pixbuf that is returned carries a reference the caller must release.
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The signal comes once the picture's size is known and before its pixels are decoded, so a
    // big picture never takes its full memory. A 3840x2160 picture is decoded at 1920x1080; one of
    // 1920 or narrower keeps its size.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                         constexpr int kMaxWidth = 1920;
                         if (width > kMaxWidth) gdk_pixbuf_loader_set_size(l, kMaxWidth, height * kMaxWidth / width);
                     }),
                     nullptr);
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                                 nullptr);
    // Closed even after a failed write, because a loader must be closed before its last reference
    // goes. The picture counts only if both steps succeed, as a file that was cut short may show
    // its error only here.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it hands out, so without this reference the picture would be
    // freed together with the loader.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The page's backdrop as the page draws it: the background colour, the
// picture faint over it, darkening towards the bottom.
void draw_cover(cairo_t* cr, int width, int height, Rgba colour, GdkPixbuf* picture) {
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_paint(cr);
    if (picture) {
        // The larger ratio fills the area and lets the rest run over the edges. For an 800x600
        // area and a 1600x900 picture the ratios are 0.5 and 0.667; 0.667 makes the picture about
        // 1067x600, and centring it moves it about 133 units to the left.
        const double scale = std::max(static_cast<double>(width) / gdk_pixbuf_get_width(picture),
                                      static_cast<double>(height) / gdk_pixbuf_get_height(picture));
        // The shift and the scale are meant for the picture alone; the shade below is laid out in
        // the widget's own coordinates and needs them undone.
        cairo_save(cr);
        cairo_translate(cr, (width - gdk_pixbuf_get_width(picture) * scale) / 2,
                        (height - gdk_pixbuf_get_height(picture) * scale) / 2);
        cairo_scale(cr, scale, scale);
        gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
        cairo_paint_with_alpha(cr, 0.22);
        cairo_restore(cr);
    }
    // The shade's opacity rises from 0.2 at the top to 0.85 at seven tenths of the height and then
    // stays there. On a cover 600 units high it is about 0.525 at 210 and 0.85 from 420 down.
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgba(shade, 0, 11 / 255.0, 11 / 255.0, 14 / 255.0, 0.2);
    cairo_pattern_add_color_stop_rgba(shade, 0.7, 11 / 255.0, 11 / 255.0, 14 / 255.0, 0.85);
    cairo_pattern_add_color_stop_rgba(shade, 1, 11 / 255.0, 11 / 255.0, 14 / 255.0, 0.85);
    cairo_set_source(cr, shade);
    cairo_paint(cr);
    cairo_pattern_destroy(shade);
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    }
    // Reached only by a value outside the listed edges, such as one made by a cast. The switch has
    // no default, so a compiler can warn when a new edge is not handled.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

bool is_history_or_reload_item(WebKitContextMenuAction action) {
    // Going back, going forward and reloading are not "other" navigations, so allow_navigation
    // would refuse them and their menu items would do nothing.
    return action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK || action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD ||
           action == WEBKIT_CONTEXT_MENU_ACTION_STOP || action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
}

// Items that would open the page's links in the view or a new window, or save
// their targets into the user's download folder, bypassing the host.
bool is_open_or_download_item(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
        default: return false;
    }
}

const char* process_end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    // A reason not listed above gets this neutral wording, so the result is never null. All the
    // texts are literals and need no freeing.
    return "ended";
}

// ---------------------------------------------------------------- window

class GtkWebWindow final : public WebWindow {
public:
    ~GtkWebWindow() override;

    static base::Result<std::unique_ptr<WebWindow>> create(const WebWindowAttributes& attributes);

    // Any callback may be left unset, as each signal handler checks its own before calling it. A
    // second call replaces the whole set.
    void set_callbacks(WebWindowCallbacks callbacks) override { callbacks_ = std::move(callbacks); }

    void load_html(const std::string& html) override {
        // Counted before the load starts, because WebKit will ask on_decide_policy about it and
        // allow_navigation refuses a load that is not counted. The null base address below makes
        // the page's address about:blank, which is the address that check compares with.
        ++own_loads_pending_;
        std::string page = fit_local_font_lists(html, *installed_font_families());
        webkit_web_view_load_html(view_, page.c_str(), nullptr);
    }

    void evaluate_script(const std::string& script) override {
        // No completion callback is passed, so neither the script's result nor an error it throws
        // comes back to the host. A script that has something to report has to use window.ipc.
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void show() override { gtk_widget_show(window_); }
    void hide() override { gtk_widget_hide(window_); }
    bool is_visible() const override { return gtk_widget_get_visible(window_); }
    void set_view_visible(bool visible) override { gtk_widget_set_visible(GTK_WIDGET(view_), visible); }
    void set_covered(bool covered) override {
        // Without a cover picture no cover widget was made, and the call does nothing.
        if (cover_) gtk_widget_set_visible(cover_, covered);
    }

    void minimise() override { gtk_window_iconify(GTK_WINDOW(window_)); }
    // Answers from the last window state event, so it changes when GDK reports the new state and
    // not as soon as minimise() returns.
    bool is_minimised() const override { return state_.minimised; }
    void set_maximised(bool maximised) override {
        if (maximised)
            gtk_window_maximize(GTK_WINDOW(window_));
        else
            gtk_window_unmaximize(GTK_WINDOW(window_));
    }
    bool is_maximised() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }

    void begin_move_drag() override;
    void begin_resize_drag(ResizeEdge edge) override;

    Point outer_position() const override;
    void set_outer_position(Point position) override;
    Size outer_size() const override;
    Size inner_size() const override;
    void set_inner_size(Size size) override;
    double scale_factor() const override { return scale(); }

    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    bool is_composited() const override { return gdk_screen_is_composited(gtk_widget_get_screen(window_)); }
    // The GtkWidget of the window, lent to the caller: it is destroyed with this object and must
    // not be released.
    void* native_handle() const override { return window_; }

private:
    GtkWebWindow() = default;

    // At least 1, as the conversions to logical units divide by it.
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
    void build_window(const WebWindowAttributes& attributes);
    void build_view(const WebWindowAttributes& attributes, bool transparent);
    void build_cover(const WebWindowAttributes& attributes);
    void connect_signals();
    void place(const WebWindowAttributes& attributes);
    bool pointer_position(int& x, int& y) const;

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    // Returning null refuses the new view that a page asks for with window.open. The address
    // reaches the host by another way, through pass_new_window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean on_draw_cover(GtkWidget* widget, cairo_t* cr, gpointer self);

    bool allow_navigation(WebKitNavigationAction* action);
    void pass_new_window(WebKitNavigationAction* action);

    GtkWidget* window_ = nullptr;
    GtkWidget* content_parent_ = nullptr;  // the window, or the overlay that holds the cover
    GtkWidget* cover_ = nullptr;
    // Owned reference. It may be null while cover_ is set, when the picture could not be decoded.
    GdkPixbuf* cover_picture_ = nullptr;
    Rgba cover_colour_;
    // Not an owned reference: the view belongs to the window's widget tree and is destroyed with
    // it.
    WebKitWebView* view_ = nullptr;
    // Owned reference, released in the destructor after its handlers are disconnected.
    WebKitUserContentManager* content_ = nullptr;
    WebWindowCallbacks callbacks_;
    WindowState state_;
    // The size last recorded or reported, in physical pixels; on_size_allocate compares with it to
    // drop repeats.
    Size last_size_;
    // Loads that load_html has started and allow_navigation has not let through yet. While it is
    // 0, every navigation is refused.
    unsigned own_loads_pending_ = 0;
};

base::Result<std::unique_ptr<WebWindow>> GtkWebWindow::create(const WebWindowAttributes& attributes) {
    if (!gtk_init_check(nullptr, nullptr)) return base::Error("cannot open the display");
    begin_listing_font_families();  // ready by the page's load, the view takes longer to make
    // The order of the steps matters. build_cover chooses the container that build_view puts the
    // view into, and connect_signals needs both the view and its content manager. Realising gives
    // the window the GdkWindow by which current_monitor finds its monitor, so placing comes after
    // it. The size is recorded last, so a later layout at that same size is not reported as a
    // change. If a step fails, the destructor cleans up what was built.
    std::unique_ptr<GtkWebWindow> window(new GtkWebWindow());
    window->build_window(attributes);
    window->build_cover(attributes);
    bool transparent = attributes.transparent_if_composited && window->is_composited();
    window->build_view(attributes, transparent);
    if (!window->view_) return base::Error("cannot create the web view");
    window->connect_signals();
    gtk_widget_realize(window->window_);
    window->place(attributes);
    window->last_size_ = window->inner_size();
    return std::unique_ptr<WebWindow>(std::move(window));
}

// Also runs for a window that was only partly built, hence the null checks. Handlers are
// disconnected first, because destroying the widgets can emit signals that would otherwise call
// into an object that is going away. The view has no release of its own: it goes with the window.
GtkWebWindow::~GtkWebWindow() {
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        webkit_user_content_manager_unregister_script_message_handler(content_, kIpcHandler);
        g_object_unref(content_);
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (cover_) g_signal_handlers_disconnect_by_data(cover_, this);
    if (cover_picture_) g_object_unref(cover_picture_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkWebWindow::build_window(const WebWindowAttributes& attributes) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, attributes.title.c_str());
    gtk_window_set_decorated(window, attributes.decorated);
    gtk_window_set_resizable(window, attributes.resizable);
    gtk_window_set_keep_above(window, attributes.always_on_top);
    // GTK takes logical units, so these sizes go in without the scale factor.
    gtk_window_set_default_size(window, static_cast<int>(attributes.inner_size_logical.width),
                                static_cast<int>(attributes.inner_size_logical.height));
    // GTK gives a window that cannot be resized the size its content asks for and disregards the
    // default size, so the same size is requested from the widget as well.
    if (!attributes.resizable)
        gtk_widget_set_size_request(window_, static_cast<int>(attributes.inner_size_logical.width),
                                    static_cast<int>(attributes.inner_size_logical.height));
    if (attributes.min_inner_size_logical) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(attributes.min_inner_size_logical->width);
        hints.min_height = static_cast<int>(attributes.min_inner_size_logical->height);
        // The flag names the fields GTK should read; the others stay zero and are not taken as
        // limits.
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (attributes.icon) {
        if (GdkPixbuf* icon = pixbuf_from(*attributes.icon)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
    }
    Rgba background = attributes.background;
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // A see-through window needs the wish for it, a running compositor and a visual with an alpha
    // channel. The visual has to be chosen before the window is realised, so it is done here. In
    // the other case the alpha is forced to 255, whatever the attributes ask for.
    if (attributes.transparent_if_composited && gdk_screen_is_composited(screen) && rgba) {
        gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
        background.a = 0;
    } else {
        background.a = 255;
    }
    set_background_css(window_, background);
}

void GtkWebWindow::build_view(const WebWindowAttributes& attributes, bool transparent) {
    std::error_code ignored;  // a folder that cannot be made is the view's problem, not ours
    std::filesystem::create_directories(attributes.user_data_folder, ignored);
    std::string data = platform::path_utf8_lossy(attributes.user_data_folder);
    std::string cache = platform::path_utf8_lossy(attributes.user_data_folder / "cache");

    // A data manager of its own keeps the view's cookies, storage and cache under the given folder
    // and out of WebKit's default place, which other views in the process would share.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Connected without a window pointer, so the destructor has no need to disconnect it, even if
    // the context lives longer than the window.
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

    content_ = webkit_user_content_manager_new();
    // Registering the name is what creates window.webkit.messageHandlers.vesnorIpc, which the shim
    // reads as it runs. Both are in place before the view exists, so the first page already has
    // them. The shim goes into the top frame alone: embedded frames get no window.ipc.
    webkit_user_content_manager_register_script_message_handler(content_, kIpcHandler);
    WebKitUserScript* shim = webkit_user_script_new(kIpcShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, shim);
    webkit_user_script_unref(shim);

    // Both properties can be set only while the view is being constructed, and g_object_new can
    // pass them together. The view takes its own references, so the context can be released below.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    g_object_unref(context);
    if (!view_) return;

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Drawn by the CPU: a change redraws its own region and nothing else. With
    // GPU compositing every frame is composed whole, which without a GPU (a
    // software GL, Xvfb) costs a large share of a core for each clock tick
    // of a page; our pages are plain 2D with short transitions.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    Rgba colour = attributes.background;
    // The alpha is all or nothing, and the one in the attributes is not used. A clear view lets
    // the transparent window show through; an opaque one shows the background colour before the
    // page has drawn, where WebKit would show white.
    GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, transparent ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view_, &rgba);

    // The container takes over the view's floating reference, so from here on the widget tree owns
    // the view.
    gtk_container_add(GTK_CONTAINER(content_parent_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

// The cover lies over the view in an overlay; the view under it is mapped, so
// its page draws while the cover is shown.
void GtkWebWindow::build_cover(const WebWindowAttributes& attributes) {
    // Set in either case, since build_view adds the view to whatever this points to. Without a
    // cover that is the window itself.
    content_parent_ = window_;
    if (attributes.cover_picture.empty()) return;
    // May give null for a picture that cannot be decoded. The cover is still made then and shows
    // the colour and the shade alone.
    cover_picture_ = cover_pixbuf(attributes.cover_picture);
    cover_colour_ = attributes.background;
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show(overlay);
    content_parent_ = overlay;
    cover_ = gtk_drawing_area_new();
    g_signal_connect(cover_, "draw", G_CALLBACK(on_draw_cover), this);
    // An overlay child is drawn above the main child, so the cover stays on top although the view
    // is added later.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover_);
    gtk_widget_show(cover_);
}

void GtkWebWindow::connect_signals() {
    // The part after the colons must equal kIpcHandler and the name used in the shim. If one of
    // them is renamed alone, messages no longer arrive here.
    g_signal_connect(content_, "script-message-received::vesnorIpc", G_CALLBACK(on_script_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
}

void GtkWebWindow::place(const WebWindowAttributes& attributes) {
    if (attributes.position) {
        set_outer_position(*attributes.position);
        return;
    }
    // The window is not mapped yet, so outer_size gives the inner size and the centring leaves the
    // title bar and borders out. If there is no monitor, the position is left to the window
    // manager.
    if (auto monitor = current_monitor()) set_outer_position(centred_in(monitor->bounds, outer_size()));
}

// ---- window calls

bool GtkWebWindow::pointer_position(int& x, int& y) const {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // On failure x and y are left as they were, and both drag calls return without starting
    // anything.
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

void GtkWebWindow::begin_move_drag() {
    int x = 0, y = 0;
    if (!pointer_position(x, y)) return;
    // The pointer position is already in the root coordinates GTK expects, so it is not scaled.
    // The drag is started as one held by button 1, the left one. Outside an event, such as while a
    // page message is handled, the time is simply GDK's "current time" value.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

void GtkWebWindow::begin_resize_drag(ResizeEdge edge) {
    int x = 0, y = 0;
    if (!pointer_position(x, y)) return;
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, x, y, gtk_get_current_event_time());
}

Point GtkWebWindow::outer_position() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    // GTK gives logical coordinates and callers work in physical ones: 100, 50 at scale 2 is
    // returned as 200, 100.
    return Point{x * scale(), y * scale()};
}

void GtkWebWindow::set_outer_position(Point position) {
    // Only multiples of the scale can be hit exactly: an x of 201 at scale 2 is 100.5, is moved to
    // 101 and reads back as 202.
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(static_cast<double>(position.x) / scale())),
                    static_cast<int>(std::lround(static_cast<double>(position.y) / scale())));
}

Size GtkWebWindow::outer_size() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // The frame extents mean something only once the window is mapped. Until then the inner size
    // stands in, so the result can grow when the window appears with its decorations.
    if (!gdk_window || !gtk_widget_get_mapped(window_)) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return Size{to_physical(frame.width, scale()), to_physical(frame.height, scale())};
}

Size GtkWebWindow::inner_size() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return Size{to_physical(width, scale()), to_physical(height, scale())};
}

void GtkWebWindow::set_inner_size(Size size) {
    // gtk_window_resize needs sizes above zero, and rounding can reach zero: 1 at scale 3 is 0.33
    // and rounds to 0. Such sizes become 1.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, to_logical(size.width, scale())),
                      std::max(1, to_logical(size.height, scale())));
}

std::vector<MonitorInfo> GtkWebWindow::monitors() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<MonitorInfo> list;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) list.push_back(monitor_info(monitor));
    return list;
}

std::optional<MonitorInfo> GtkWebWindow::current_monitor() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // Tries the monitor that holds the window, then the primary one, then the first in the list. A
    // window that is not realised has no GdkWindow for the first step, and under Wayland GDK names
    // no primary monitor. The result is empty only if none of these gives a monitor.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
}

// ---- signals

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (!window->callbacks_.on_message) return;
    // The value belongs to the result and must not be released here; only the converted string is
    // ours to free. A null string is passed on as an empty message.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    window->callbacks_.on_message(message);
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (!window->callbacks_.on_page_load) return;
    if (event == WEBKIT_LOAD_STARTED) window->callbacks_.on_page_load(PageLoad::Started);
    // WebKit also reports "finished" after a load that failed, so this alone does not prove that
    // the page is there. The redirect and commit events in between are not passed on.
    if (event == WEBKIT_LOAD_FINISHED) window->callbacks_.on_page_load(PageLoad::Finished);
}

bool GtkWebWindow::allow_navigation(WebKitNavigationAction* action) {
    // Only the loads that load_html started may replace the page: they are
    // "other" navigations to about:blank, one per call.
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    bool own = own_loads_pending_ > 0 &&
               webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
               uri != nullptr && std::string_view(uri) == "about:blank";
    // Spent once for each load let through: after two load_html calls two navigations pass and a
    // third is refused. A refused navigation leaves the count alone, so it cannot use up the turn
    // of a load that is still on its way.
    if (own) --own_loads_pending_;
    return own;
}

void GtkWebWindow::pass_new_window(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // An address that is_web_address turns down is dropped without notice, as is every address
    // while no callback is set. Either way the view itself opens nothing.
    if (uri && callbacks_.on_new_window_request && is_web_address(uri)) callbacks_.on_new_window_request(uri);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        if (window->allow_navigation(action))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        // The decision has been made above, and TRUE keeps WebKit's default handler from making it
        // again.
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        window->pass_new_window(webkit_navigation_policy_decision_get_navigation_action(navigation));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;  // responses of our own page's resources: the default
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                       gpointer) {
    // Removing an item changes the menu's own list, so the walk goes over a copy. Only the list is
    // copied; the items still belong to the menu, and g_list_free leaves them alone.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (is_history_or_reload_item(action) || is_open_or_download_item(action))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // FALSE lets WebKit show the trimmed menu; TRUE would suppress it altogether.
    return FALSE;
}

void GtkWebWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Files reach the disk only through the launcher's own downloads.
    webkit_download_cancel(download);
}

void GtkWebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    // A count left over would let a later about:blank navigation through that load_html had not
    // started.
    window->own_loads_pending_ = 0;  // loads asked of the ended process will never be decided
    if (window->callbacks_.on_page_process_ended) window->callbacks_.on_page_process_ended(process_end_reason(reason));
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (window->callbacks_.on_close_requested) window->callbacks_.on_close_requested();
    return TRUE;  // the host closes the window when it decides to
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    WindowState state{(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0};
    // The event also comes for other state bits, such as focus, so the callback is called only
    // when one of these two has changed. The new state is stored first, and is_minimised already
    // gives it inside the callback.
    if (state.minimised == window->state_.minimised && state.maximised == window->state_.maximised) return FALSE;
    window->state_ = state;
    if (window->callbacks_.on_state_changed) window->callbacks_.on_state_changed(state);
    return FALSE;
}

gboolean GtkWebWindow::on_draw_cover(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    // The allocated size is in logical units, and so is the cairo context GTK passes in, so no
    // scale factor is applied here.
    draw_cover(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
               window->cover_colour_, window->cover_picture_);
    return TRUE;
}

void GtkWebWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    Size size = window->inner_size();
    // GTK sends this on layout passes that leave the size alone, so equal sizes are dropped. The
    // new size is stored before the callback, which keeps a nested layout at the same size from
    // being reported twice.
    if (size.width == window->last_size_.width && size.height == window->last_size_.height) return;
    window->last_size_ = size;
    if (window->callbacks_.on_resized) window->callbacks_.on_resized(size);
}

}  // namespace

base::Result<std::unique_ptr<EventLoop>> create_event_loop() {
    // GtkWebWindow::create makes the same call. Once GTK is initialised, repeating it does no
    // harm, so neither function relies on the other having run first.
    if (!gtk_init_check(nullptr, nullptr)) return base::Error("cannot open the display");
    return std::unique_ptr<EventLoop>(std::make_unique<GtkEventLoop>());
}

// The loop is not needed here: GTK delivers its events through the default main context, the same
// one GtkEventLoop runs.
base::Result<std::unique_ptr<WebWindow>> create_web_window(EventLoop&, const WebWindowAttributes& attributes) {
    return GtkWebWindow::create(attributes);
}

}  // namespace vesnor::desktop
