#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls of the platform layer.

#include <string>
#include <string_view>

namespace vesnor::platform::win {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace vesnor::platform::win
