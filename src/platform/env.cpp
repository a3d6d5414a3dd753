/*
 * Filters get_env so that callers see an empty variable as unset.
 */
#include "platform/env.hpp"

namespace vesnor::platform {

std::optional<std::string> get_env_nonempty(const char* name) {
    auto value = get_env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace vesnor::platform
