#pragma once
// Permission bits a replacement file takes over from the file it replaces, so
// that an updated program still starts; and the bits of what a process makes,
// whatever mask it inherited. Windows files carry no such bits.

#include <filesystem>

namespace vesnor::platform {

// Gives `file` the bits `old`; failures are ignored (the file is whole either way).
void carry_permission_bits(const std::filesystem::path& file, std::filesystem::perms old);

// From now on the files and folders this process makes get the Shared bits
// (files 0644, folders 0755; the owner-only ones keep theirs) whatever file
// mode mask it was started with: Linux sets the mask to 022. Windows: nothing.
void use_shared_bits_for_new_files();

}  // namespace vesnor::platform
