#include "platform/permission_bits.hpp"

namespace vesnor::platform {

void carry_permission_bits(const std::filesystem::path&, std::filesystem::perms) {}

}  // namespace vesnor::platform
