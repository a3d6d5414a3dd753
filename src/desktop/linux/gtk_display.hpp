#pragma once
// Linux-only helper shared by the GTK dialogs.

#include <gtk/gtk.h>

#include "platform/env.hpp"

namespace vesnor::desktop::linux_detail {

// Whether GTK can show a window: a display is named and GTK starts on it.
inline bool gtk_display_ready() {
    bool display = platform::get_env_nonempty("DISPLAY") || platform::get_env_nonempty("WAYLAND_DISPLAY");
    return display && gtk_init_check(nullptr, nullptr);
}

}  // namespace vesnor::desktop::linux_detail
