#pragma once
// Digests of files on disk. Apart from the in-memory hashers because reading
// a file goes through the platform layer, which sits above them.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/hash.hpp"

namespace vesnor::core::hash {

// Size of the single read buffer used when hashing a file.
inline constexpr std::size_t kFileBlockSize = 64 * 1024;

// Digest of a file's content as 64 lower-case hex characters. The file is read
// in 64 KiB blocks through one buffer; open and read failures come back as the
// system error unchanged ("{message} (os error {code})").
base::Result<std::string> hash_file(const std::filesystem::path& path, base::hash::Algorithm algorithm);

}  // namespace vesnor::core::hash
