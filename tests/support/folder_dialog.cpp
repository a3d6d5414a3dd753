/*
 * Lets a test act on a GTK folder dialog while the dialog's own loop keeps the caller blocked. Two
 * timeouts on the default main context, dispatched by that loop too, do the work: check() polls
 * for the dialog and acts on it, expire() cancels it. A FolderDialogAction therefore has to exist
 * before the dialog opens.
 */
#include "support/folder_dialog.hpp"

#ifndef _WIN32

namespace vesnor::test {

GtkWidget* shown_folder_dialog() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(toplevels);
    return found;
}

std::optional<std::string> dialog_folder(GtkWidget* dialog) {
    gchar* name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    if (!name) return std::nullopt;
    std::string text = name;
    g_free(name);
    return text;
}

FolderDialogAction::FolderDialogAction(std::function<bool(GtkWidget*)> act, std::function<bool()> ready,
                                       guint deadline_ms)
    : act_(std::move(act)), ready_(std::move(ready)) {
    // Both sources hold a bare pointer to this object, so the destructor has to remove whichever
    // is still pending.
    check_source_ = g_timeout_add(20, &FolderDialogAction::check, this);
    deadline_source_ = g_timeout_add(deadline_ms, &FolderDialogAction::expire, this);
}

FolderDialogAction::~FolderDialogAction() {
    if (check_source_) g_source_remove(check_source_);
    if (deadline_source_) g_source_remove(deadline_source_);
}

gboolean FolderDialogAction::check(gpointer self) {
    auto* a = static_cast<FolderDialogAction*>(self);
    GtkWidget* dialog = shown_folder_dialog();
    if (!dialog || !a->ready_() || !a->act_(dialog)) return G_SOURCE_CONTINUE;
    a->acted_ = true;
    // The source ends with this return, and g_source_remove must not get an id that is gone.
    a->check_source_ = 0;
    return G_SOURCE_REMOVE;
}

gboolean FolderDialogAction::expire(gpointer self) {
    auto* a = static_cast<FolderDialogAction*>(self);
    a->deadline_source_ = 0;
    // With no dialog open nothing is marked, and check() keeps polling if it has not acted.
    if (GtkWidget* dialog = shown_folder_dialog()) {
        a->timed_out_ = true;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    return G_SOURCE_REMOVE;
}

bool press_escape(GtkWidget* window) {
    return gtk_bindings_activate(G_OBJECT(window), GDK_KEY_Escape, GdkModifierType(0));
}

}  // namespace vesnor::test

#endif
