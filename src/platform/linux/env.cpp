/*
 * Reads and changes the process environment, keeping an unset variable apart from an empty one.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace vesnor::platform {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool set_env(const char* name, std::string_view value) {
    // The view may lack a terminator, hence the copy; 1 overwrites an existing value.
    return ::setenv(name, std::string(value).c_str(), 1) == 0;
}

bool unset_env(const char* name) { return ::unsetenv(name) == 0; }

}  // namespace vesnor::platform
