#include "user/utils.hpp"

#include <fmt/format.h>

#include "core/hash_file.hpp"
#include "core/text.hpp"
#include "core/byte_text.hpp"

namespace vesnor {

std::string trim_trailing_slash(std::string_view text) {
    return std::string(text::strip_trailing_slashes(text::trim(text)));
}

std::string format_byte_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    if (bytes < kKiB) {
        return fmt::format("{} B", bytes);
    }
    // Scaling by a power of two is exact, so the only rounding is the
    // integer-to-double conversion above 2^53 and the final decimal one.
    const double value = static_cast<double>(bytes);
    if (bytes < kMiB) {
        return fmt::format("{:.2f} KB", value / static_cast<double>(kKiB));
    }
    if (bytes < kGiB) {
        return fmt::format("{:.2f} MB", value / static_cast<double>(kMiB));
    }
    return fmt::format("{:.2f} GB", value / static_cast<double>(kGiB));
}

Result<std::string> hash_file_sha256(const std::filesystem::path& path) {
    return hash::hash_file(path, hash::Algorithm::Sha256);
}

}  // namespace vesnor
