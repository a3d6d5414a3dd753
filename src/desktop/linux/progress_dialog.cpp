/*
 * Shows a progress window and holds the caller in a main loop until the handler agrees to end it.
 * A repeating timer asks the handler for the next view and copies it into the widgets. The Cancel
 * button, the close box and the handler's own finish all turn into one request, which the handler
 * may refuse. The callbacks share one state object on the caller's stack, so the timer and the
 * window have to be gone before the function returns.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "desktop/linux/gtk_display.hpp"
#include "desktop/progress_dialog.hpp"

namespace vesnor::desktop {
namespace {

constexpr guint kTimerMs = 200;

struct Dialog {
    ProgressDialogHandler* handler = nullptr;
    const ProgressDialogHooks* hooks = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* cancel = nullptr;
    GMainLoop* loop = nullptr;
    bool closed = false;
};

void close_dialog(Dialog& d) {
    // A second request does nothing; the flag also keeps a late tick from touching the handler
    // while the loop ends.
    if (d.closed) return;
    d.closed = true;
    g_main_loop_quit(d.loop);
}

// The one path every close request takes, as the Cancel button's click does on Windows.
void request_cancel(Dialog& d) {
    if (d.handler->on_cancel()) close_dialog(d);
}

ProgressDialogView drawn_view(const Dialog& d) {
    // Read back from the widgets, not from what the handler supplied. The rounding matters: 0.57 *
    // 100.0 comes out just under 57 and would be cut to 56.
    ProgressDialogView view;
    view.content = gtk_label_get_text(GTK_LABEL(d.content));
    view.bar_position = static_cast<std::uint32_t>(
        std::lround(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(d.bar)) * 100.0));
    view.cancel_enabled = gtk_widget_get_sensitive(d.cancel);
    return view;
}

gboolean on_tick(gpointer data) {
    auto& d = *static_cast<Dialog*>(data);
    if (d.closed) return G_SOURCE_CONTINUE;  // the loop has ended; the source is removed there
    ProgressDialogView view;
    // True means the work is over. This view is not drawn, and if on_cancel refuses to close, the
    // next tick asks again.
    if (d.handler->on_timer(view)) {
        request_cancel(d);
        return G_SOURCE_CONTINUE;
    }
    gtk_label_set_text(GTK_LABEL(d.content), view.content.c_str());
    // Positions are percentages: 57 becomes 0.57, and 250 is cut to 100 and becomes 1.0.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(d.bar), std::min(view.bar_position, 100u) / 100.0);
    gtk_widget_set_sensitive(d.cancel, view.cancel_enabled);
    if (d.hooks->drawn) d.hooks->drawn(drawn_view(d));
    return G_SOURCE_CONTINUE;
}

void on_response(GtkDialog*, gint, gpointer data) { request_cancel(*static_cast<Dialog*>(data)); }

// The close box: the handler decides; the window itself is never destroyed by GTK here.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    request_cancel(*static_cast<Dialog*>(data));
    return TRUE;
}

void on_map(GtkWidget*, gpointer data) {
    auto& d = *static_cast<Dialog*>(data);
    if (d.hooks->shown) d.hooks->shown();
}

GtkWidget* add_label(GtkWidget* box, const std::string& text, bool bold) {
    GtkWidget* label = gtk_label_new(nullptr);
    if (bold) {
        // Escaped, so an & or < in the text is shown as it is and does not break the markup.
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
    } else {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    return label;
}

void build(Dialog& d, const ProgressDialogTexts& texts) {
    d.window = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(d.window), texts.title.c_str());
    gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(d.window), 420, -1);
    d.cancel = gtk_dialog_add_button(GTK_DIALOG(d.window), "Отмена", GTK_RESPONSE_CANCEL);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(d.window));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    add_label(box, texts.instruction, true);
    d.content = add_label(box, texts.content, false);
    d.bar = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(box), d.bar, FALSE, FALSE, 0);
    g_signal_connect(d.window, "response", G_CALLBACK(on_response), &d);
    g_signal_connect(d.window, "delete-event", G_CALLBACK(on_delete), &d);
    g_signal_connect(d.window, "map", G_CALLBACK(on_map), &d);
}

}  // namespace

base::Status run_progress_dialog(const ProgressDialogTexts& texts, ProgressDialogHandler& handler,
                           const ProgressDialogHooks& hooks) {
    if (!linux_detail::gtk_display_ready()) {
        return base::Error("не удалось открыть окно: нет доступного дисплея");
    }
    Dialog d;
    d.handler = &handler;
    d.hooks = &hooks;
    d.loop = g_main_loop_new(nullptr, FALSE);
    build(d, texts);
    guint timer = g_timeout_add(kTimerMs, &on_tick, &d);
    gtk_widget_show_all(d.window);
    g_main_loop_run(d.loop);

    // on_tick keeps asking to continue, so the timer would outlive d and fire with a dangling
    // pointer if it were left in place.
    g_source_remove(timer);
    gtk_widget_destroy(d.window);
    g_main_loop_unref(d.loop);
    while (gtk_events_pending()) gtk_main_iteration();  // let the window go away before start-up goes on
    return {};
}

}  // namespace vesnor::desktop
