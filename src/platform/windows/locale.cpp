/*
 * Gives the user's locale name as UTF-8, or an empty string when Windows has none to give.
 */
#include <windows.h>

#include "platform/locale.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

std::string user_locale_name() {
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH];  // 85 UTF-16 units
    int n = GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
    // The count includes the terminator: "en-US" gives 6, and 1 would be an empty name.
    if (n <= 1) return {};
    return win::to_utf8(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace vesnor::platform
