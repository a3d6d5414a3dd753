#include "core/hash_file.hpp"

#include <span>
#include <vector>

#include "platform/input_file.hpp"

namespace vesnor::core::hash {

namespace {

// Feeds the file to `hasher` block by block through one 64 KiB buffer, the
// only copy of the content in memory.
template <class Hasher>
base::Result<std::string> digest_file(const std::filesystem::path& path, Hasher hasher) {
    auto file = platform::InputFile::open(path);
    if (!file) return file.error();
    std::vector<std::uint8_t> buffer(kFileBlockSize);
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return n.error();
        if (*n == 0) return hasher.finalize_hex();
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
    }
}

}  // namespace

base::Result<std::string> hash_file(const std::filesystem::path& path, base::hash::Algorithm algorithm) {
    if (algorithm == base::hash::Algorithm::Blake3) return digest_file(path, base::hash::Blake3Hasher{});
    return digest_file(path, base::hash::Sha256Hasher{});
}

}  // namespace vesnor::core::hash
