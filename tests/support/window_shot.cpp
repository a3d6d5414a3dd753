/*
 * Finds a GTK window by its exact title, searches its widgets for a WebKit view and writes that
 * view's snapshot as a PNG. The snapshot is asynchronous: its callback fills a Snapshot on the
 * stack of save_window_png while pump_until waits for it.
 */
#include "support/window_shot.hpp"

#ifndef _WIN32
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "support/gtk_wait.hpp"

namespace vesnor::test {

namespace {

// Searches depth first and returns the first view found, or null when a branch ends without one.
WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it && !found; it = it->next) found = find_view(GTK_WIDGET(it->data));
    // The list belongs to the caller, the widgets in it do not, so only the list is freed.
    g_list_free(children);
    return found;
}

WebKitWebView* view_of_window(const std::string& title) {
    WebKitWebView* view = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it && !view; it = it->next) {
        // The title is null for a window that has none, and a std::string must not be compared
        // with null.
        const gchar* name = gtk_window_get_title(GTK_WINDOW(it->data));
        if (name && title == name) view = find_view(GTK_WIDGET(it->data));
    }
    g_list_free(toplevels);
    return view;
}

struct Snapshot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
};

}  // namespace

bool save_window_png(const std::string& title, const std::filesystem::path& file) {
    WebKitWebView* view = view_of_window(title);
    if (!view) return false;
    // The view's own snapshot: what the page shows after every script run before it.
    Snapshot shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Snapshot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    // A failed snapshot also sets `done` but leaves the surface null, so both are checked.
    if (!pump_until([&] { return shot.done; }) || !shot.surface) return false;
    // The error can be dropped: without the folder the PNG write fails, and that is returned.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const bool saved = cairo_surface_write_to_png(shot.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot.surface);
    return saved;
}

}  // namespace vesnor::test
#endif
