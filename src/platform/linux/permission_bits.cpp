/*
 * Replaces a file's permission bits, ignoring failure, and sets the umask, which acts on the whole
 * process: a file created with 0666 then gets 0644.
 */
#include "platform/permission_bits.hpp"

#include <sys/stat.h>

#include <system_error>

namespace vesnor::platform {

void carry_permission_bits(const std::filesystem::path& file, std::filesystem::perms old) {
    std::error_code ignored;
    std::filesystem::permissions(file, old, std::filesystem::perm_options::replace, ignored);
}

void use_shared_bits_for_new_files() { ::umask(022); }

}  // namespace vesnor::platform
