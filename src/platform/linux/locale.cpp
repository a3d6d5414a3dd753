#include "platform/env.hpp"
#include "platform/locale.hpp"

namespace vesnor::platform {

std::string user_locale_name() {
    // The precedence the C library applies to message texts.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = get_env_nonempty(var)) return windows_locale_name(*v);
    }
    return {};
}

}  // namespace vesnor::platform
