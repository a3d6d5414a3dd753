#include "support/window_shot.hpp"

#ifndef _WIN32
#include <gtk/gtk.h>

namespace vesnor::test {

bool save_window_png(const std::string& title, const std::filesystem::path& file) {
    GdkWindow* target = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        const gchar* name = gtk_window_get_title(GTK_WINDOW(it->data));
        if (name && title == name && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
            target = gtk_widget_get_window(GTK_WIDGET(it->data));
    }
    g_list_free(toplevels);
    if (!target) return false;
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(target, 0, 0, gdk_window_get_width(target), gdk_window_get_height(target));
    if (!pixels) return false;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const bool saved = gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved;
}

}  // namespace vesnor::test
#endif
