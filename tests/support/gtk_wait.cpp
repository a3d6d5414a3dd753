/*
 * Checks for a display, waits on the default GTK main context and clicks with real X input.
 * click_in_window uses pump_until to let the content get mapped, and returns once the click is
 * sent, so the caller has to pump again to see its effect. have_display() also initialises GTK,
 * which the others rely on.
 */
#include "support/gtk_wait.hpp"

#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace vesnor::test {

bool have_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool named = (x11 && *x11) || (wayland && *wayland);
    return named && gtk_init_check(nullptr, nullptr);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    bool expired = false;
    // The timer both sets the flag and wakes the blocking iteration, so the wait ends even if no
    // other event comes.
    guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(deadline.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // An expired timer has removed itself; a pending one must go, because it would write to
    // expired after this frame is gone.
    if (!expired) g_source_remove(timer);
    return done();
}

namespace {

GtkWidget* window_content(const std::string& title) {
    GtkWidget* content = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        const gchar* name = gtk_window_get_title(GTK_WINDOW(it->data));
        if (name && title == name) content = gtk_bin_get_child(GTK_BIN(it->data));
    }
    g_list_free(toplevels);
    return content;
}

}  // namespace

bool click_in_window(const std::string& title, int x, int y, unsigned button) {
    GtkWidget* content = window_content(title);
    if (!content || !pump_until([&] { return gtk_widget_get_mapped(content); })) return false;
    GdkWindow* window = gtk_widget_get_window(content);
    if (!window || !GDK_IS_X11_WINDOW(window)) return false;
    // Real input through the X server (XTest), so the page sees a user's click.
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    GtkAllocation area;
    gtk_widget_get_allocation(content, &area);
    Display* display = GDK_WINDOW_XDISPLAY(window);
    // Other tests' windows share the display and, without a window manager,
    // stack by the order they were shown: raise ours so the click lands on it.
    gdk_window_raise(gdk_window_get_toplevel(window));
    XSync(display, False);
    // A widget without a GdkWindow of its own shares its parent's, hence the allocation's offset:
    // origin 100,50, area 0,30 and click 10,10 give 110,90.
    XTestFakeMotionEvent(display, -1, origin_x + area.x + x, origin_y + area.y + y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    return true;
}

}  // namespace vesnor::test
#endif
