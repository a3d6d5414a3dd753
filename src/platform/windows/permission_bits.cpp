/*
 * Both calls do nothing on Windows, whatever they are given.
 */
#include "platform/permission_bits.hpp"

namespace vesnor::platform {

void carry_permission_bits(const std::filesystem::path&, std::filesystem::perms) {}

void use_shared_bits_for_new_files() {}

}  // namespace vesnor::platform
