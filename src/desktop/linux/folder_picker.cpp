// The folder picker on GTK 3: a file chooser in folder mode, run in a nested
// main loop so the window's timers and posted work go on while it is open.

#include "desktop/folder_picker.hpp"

#include <gtk/gtk.h>

#include <system_error>

#include "desktop/linux/gtk_display.hpp"
#include "platform/path_text.hpp"
#include "desktop/web_window.hpp"

namespace vesnor::desktop {

namespace {

GtkWidget* build_dialog(const FolderPickerRequest& request) {
    GtkWindow* owner = request.owner ? static_cast<GtkWindow*>(request.owner->native_handle()) : nullptr;
    // Button texts from GTK's own catalog, so they follow the desktop's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
        g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    std::error_code ec;
    if (request.start && std::filesystem::is_directory(*request.start, ec))
        gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
    return dialog;
}

std::optional<std::string> chosen_folder(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) return std::nullopt;
    std::string text = platform::path_utf8_lossy(std::filesystem::path(name));
    g_free(name);
    return text;
}

}  // namespace

base::Result<std::optional<std::string>> pick_folder(const FolderPickerRequest& request) {
    if (!linux_detail::gtk_display_ready()) return base::Error("folder dialog: no display");
    GtkWidget* dialog = build_dialog(request);
    // Escape and the window's close button answer with other responses: all cancel.
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    std::optional<std::string> chosen = accepted ? chosen_folder(GTK_FILE_CHOOSER(dialog)) : std::nullopt;
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace vesnor::desktop
