#pragma once
#include <string>

namespace vesnor::desktop {

// Modal error message box with one OK button and no owner window; waits
// until the user closes it. Linux: a GTK dialog when DISPLAY or
// WAYLAND_DISPLAY is set and GTK starts; otherwise "{caption}: {text}" on
// the standard error stream, so a run without a display never blocks.
void show_error_message_box(const std::string& caption, const std::string& text);

// Modal error message with a Retry and a Close button and no owner window;
// true when the user chose Retry, false for Close or when the box was closed.
// Linux: the buttons carry the given labels; without a display the message
// goes to the standard error stream as above and the answer is Close.
// Windows: the system's Retry and Cancel buttons.
bool ask_retry_message_box(const std::string& caption, const std::string& text, const std::string& retry_label,
                           const std::string& close_label);

}  // namespace vesnor::desktop
