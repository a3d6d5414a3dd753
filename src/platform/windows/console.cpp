/*
 * Tells whether a standard stream can show colour escape sequences, switching on the console's
 * handling of them where it is still off.
 */
#include <windows.h>

#include "platform/console.hpp"

namespace vesnor::platform {

bool stream_supports_colour(bool to_stderr) {
    HANDLE h = GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;  // not a console
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace vesnor::platform
