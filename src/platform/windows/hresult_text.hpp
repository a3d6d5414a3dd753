#pragma once
// The system's text for a Windows failure code (HRESULT or Win32 error).

#include <cstdint>
#include <string>

namespace vesnor::platform::win {

// "{system message} (0x{code as eight upper-case hex digits})".
std::string hresult_text(std::uint32_t code);

}  // namespace vesnor::platform::win
