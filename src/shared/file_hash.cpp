/*
 * Fixes BLAKE3 as the algorithm for hash::hash_file and returns its result unchanged.
 */
#include "shared/file_hash.hpp"

#include "core/hash_file.hpp"

namespace vesnor::manifest_v2 {

Result<std::string> hash_file_blake3(const std::filesystem::path& path) {
    return hash::hash_file(path, hash::Algorithm::Blake3);
}

}  // namespace vesnor::manifest_v2
