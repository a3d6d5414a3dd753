#pragma once
// Window tests: acting on the folder dialog while it runs its own loop.

#ifndef _WIN32

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace vesnor::test {

// The folder dialog on screen, or null.
GtkWidget* shown_folder_dialog();

// The folder the dialog shows, or nullopt while it shows none.
std::optional<std::string> dialog_folder(GtkWidget* dialog);

// While alive, watches the main context for a folder dialog on screen and
// calls `act` with it once `ready()` holds; `act` answers whether it is done
// (false: try again on the next check). A dialog still open after the
// deadline is cancelled, so a test that would hang fails instead.
class FolderDialogAction {
public:
    explicit FolderDialogAction(std::function<bool(GtkWidget* dialog)> act,
                                std::function<bool()> ready = [] { return true; }, guint deadline_ms = 30'000);
    ~FolderDialogAction();
    FolderDialogAction(const FolderDialogAction&) = delete;
    FolderDialogAction& operator=(const FolderDialogAction&) = delete;

    bool acted() const { return acted_; }
    bool timed_out() const { return timed_out_; }

private:
    static gboolean check(gpointer self);
    static gboolean expire(gpointer self);

    std::function<bool(GtkWidget*)> act_;
    std::function<bool()> ready_;
    guint check_source_ = 0;
    guint deadline_source_ = 0;
    bool acted_ = false;
    bool timed_out_ = false;
};

// Escape as the window's key bindings take it (an X key event needs the
// keyboard focus, which no window gets without a window manager).
bool press_escape(GtkWidget* window);

}  // namespace vesnor::test

#endif
