/*
 * Shows an error in a modal GTK window and returns once the user closes it; without a usable
 * display the same text goes to stderr.
 */
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/dialogs.hpp"
#include "platform/linux/gtk_display.hpp"

namespace vesnor::platform {

void show_error_message_box(const std::string& caption, const std::string& text) {
    if (linux_detail::gtk_display_ready()) {
        // The text is passed through "%s", so a percent sign in it is not read as a format.
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();  // let the window go away before we go on
        return;
    }
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vesnor::platform
