#pragma once
// Process environment variables as UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace vesnor::platform {

// The variable's value, or nullopt when it is not set (an empty value is returned as "").
std::optional<std::string> get_env(const char* name);
// The value when set and not empty, else nullopt.
std::optional<std::string> get_env_nonempty(const char* name);
// Sets or removes a variable of this process; false when the system refuses.
bool set_env(const char* name, std::string_view value);
bool unset_env(const char* name);

}  // namespace vesnor::platform
