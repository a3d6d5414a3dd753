#pragma once
// Permission bits a replacement file takes over from the file it replaces, so
// that an updated program still starts. Windows files carry no such bits.

#include <filesystem>

namespace vesnor::platform {

// Gives `file` the bits `old`; failures are ignored (the file is whole either way).
void carry_permission_bits(const std::filesystem::path& file, std::filesystem::perms old);

}  // namespace vesnor::platform
