/*
 * Shows modal error boxes with no owner window, blocking the caller until the user answers.
 */
#include <windows.h>

#include "desktop/dialogs.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::desktop {

void show_error_message_box(const std::string& caption, const std::string& text) {
    MessageBoxW(nullptr, platform::win::to_wide(text).c_str(), platform::win::to_wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

bool ask_retry_message_box(const std::string& caption, const std::string& text, const std::string&,
                           const std::string&) {
    // Only Retry gives true; Cancel, Esc and a failed call, which returns 0, all give false.
    return MessageBoxW(nullptr, platform::win::to_wide(text).c_str(), platform::win::to_wide(caption).c_str(),
                       MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

}  // namespace vesnor::desktop
