#pragma once
// File digests shared by the launcher and the release tooling.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vesnor::manifest_v2 {

// BLAKE3 of the file's content as 64 lower-case hex characters, read in 64 KiB
// blocks through one buffer. Open and read failures are the system error as is.
// Blocking.
Result<std::string> hash_file_blake3(const std::filesystem::path& path);

}  // namespace vesnor::manifest_v2
