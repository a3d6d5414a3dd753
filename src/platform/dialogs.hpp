#pragma once
#include <string>

namespace vesnor::platform {

// Modal error message box with one OK button and no owner window; waits
// until the user closes it. Linux: a GTK dialog when DISPLAY or
// WAYLAND_DISPLAY is set and GTK starts; otherwise "{caption}: {text}" on
// the standard error stream, so a run without a display never blocks.
void show_error_message_box(const std::string& caption, const std::string& text);

}  // namespace vesnor::platform
