/*
 * Shows an error box with only an OK button and returns once the user closes it.
 */
#include <windows.h>

#include "platform/dialogs.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

void show_error_message_box(const std::string& caption, const std::string& text) {
    MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace vesnor::platform
