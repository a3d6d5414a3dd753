#pragma once
#include <string>

namespace vesnor::platform {

// Modal error message box with one OK button and no owner window; waits
// until the user closes it. Linux: a GTK dialog when a display is there,
// otherwise the caption and text on the standard error stream.
void show_error_message_box(const std::string& caption, const std::string& text);

}  // namespace vesnor::platform
