#pragma once
// The system's per-user data protection: bytes protected for the signed-in
// user, readable only by that user (Windows: DPAPI, CryptUnprotectData with
// no entropy, no prompt and no flags).

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace vesnor::platform {

// The plain bytes of a protected blob (possibly none), or the system's
// description of why they could not be recovered. Linux has no such store:
// every blob fails there.
base::Result<std::string> unprotect_user_data(std::span<const std::uint8_t> blob);

}  // namespace vesnor::platform
