/*
 * Cuts a POSIX locale name at its first "." or "@", so "C.UTF-8" ends up empty just as plain "C"
 * does.
 */
#include "platform/locale.hpp"

namespace vesnor::platform {

std::string windows_locale_name(std::string_view posix_name) {
    std::string_view name = posix_name.substr(0, posix_name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string out(name);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

}  // namespace vesnor::platform
