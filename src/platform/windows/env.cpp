#include "platform/env.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace vesnor::platform {

// The Win32 block is the one the system and child processes see (the CRT copy may lag behind it).
std::optional<std::string> get_env(const char* name) {
    std::wstring wname = win::to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::to_utf8(value);
        }
        value.assign(n, L'\0');  // too small: n is the size needed, terminator included
    }
}

bool set_env(const char* name, std::string_view value) {
    return SetEnvironmentVariableW(win::to_wide(name).c_str(), win::to_wide(value).c_str()) != 0;
}

bool unset_env(const char* name) { return SetEnvironmentVariableW(win::to_wide(name).c_str(), nullptr) != 0; }

}  // namespace vesnor::platform
