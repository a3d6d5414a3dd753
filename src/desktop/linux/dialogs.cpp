/*
 * Shows modal GTK message boxes, or writes the message to standard error when no display is ready.
 * Both public functions check the display first, since that check also initialises GTK, and only
 * then build a dialog. run_message_box then takes the dialog over: it runs it, destroys it and
 * returns the response.
 */
#include <gtk/gtk.h>

#include <cstdio>

#include "desktop/dialogs.hpp"
#include "desktop/linux/gtk_display.hpp"

namespace vesnor::desktop {

namespace {

void write_to_stderr(const std::string& caption, const std::string& text) {
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Runs a modal message box to its answer and lets its window go away before we go on.
int run_message_box(GtkWidget* dialog, const std::string& caption) {
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

}  // namespace

void show_error_message_box(const std::string& caption, const std::string& text) {
    if (!linux_detail::gtk_display_ready()) return write_to_stderr(caption, text);
    // The text goes in through "%s", so a percent sign in it is not read as a format. The response
    // is ignored, as every way of closing the box means the same.
    run_message_box(
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str()),
        caption);
}

bool ask_retry_message_box(const std::string& caption, const std::string& text, const std::string& retry_label,
                           const std::string& close_label) {
    if (!linux_detail::gtk_display_ready()) {
        write_to_stderr(caption, text);
        return false;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), close_label.c_str(), GTK_RESPONSE_CLOSE, retry_label.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Pressing Enter chooses Retry.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Closing the window gives another response than ACCEPT, so it counts as Close.
    return run_message_box(dialog, caption) == GTK_RESPONSE_ACCEPT;
}

}  // namespace vesnor::desktop
