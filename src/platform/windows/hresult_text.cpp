/*
 * Turns a Windows failure code into one readable line, using the system's own message when it has
 * one and the bare number otherwise.
 */
#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform::win {

std::string hresult_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `buffer`, hence the cast; LocalFree gives it back once the text is copied.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", to_utf8(text), code);
}

}  // namespace vesnor::platform::win
