/*
 * Converts text between UTF-8 and UTF-16, asking Windows for the needed length first and filling a
 * string of that size second.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace vesnor::platform::win {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The explicit length keeps embedded NULs and leaves the terminator out of the count: the two
    // bytes of "é" give n = 1. Malformed bytes don't fail with flags 0 but are replaced.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace vesnor::platform::win
