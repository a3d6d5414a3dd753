/*
 * Answers every request with an error, whatever the bytes, so callers need a path for failure.
 */
#include "platform/data_protection.hpp"

namespace vesnor::platform {

base::Result<std::string> unprotect_user_data(std::span<const std::uint8_t>) {
    return base::Error("no per-user data protection on this system");
}

}  // namespace vesnor::platform
