#pragma once
// Linux-only helper shared by the GTK dialogs.

#include <gtk/gtk.h>

#include "platform/env.hpp"

namespace vesnor::platform::linux_detail {

// Whether GTK can show a window: a display is named and GTK starts on it.
inline bool gtk_display_ready() {
    bool display = get_env_nonempty("DISPLAY") || get_env_nonempty("WAYLAND_DISPLAY");
    return display && gtk_init_check(nullptr, nullptr);
}

}  // namespace vesnor::platform::linux_detail
