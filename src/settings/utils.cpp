#include "settings/utils.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "base/text.hpp"
#include "base/byte_text.hpp"

namespace vesnor::settings {

std::string trim_trailing_slash(std::string_view text) {
    return std::string(base::text::strip_trailing_slashes(base::text::trim(text)));
}

namespace {

// `bytes` / `unit` in hundredths, rounded to nearest with ties to even: exactly what
// "{:.2f}" prints for the quotient, which is exact in a double below 2^53.
std::uint64_t hundredths(std::uint64_t bytes, std::uint64_t unit) {
    const std::uint64_t scaled = bytes * 100;
    std::uint64_t quotient = scaled / unit;
    const std::uint64_t rest = scaled % unit;
    if (rest > unit / 2 || (rest == unit / 2 && quotient % 2 == 1)) ++quotient;
    return quotient;
}

// "{whole}.{two digits} {unit}" from hundredths, written without a float formatter.
std::string two_decimals(std::uint64_t value, std::string_view unit) {
    std::array<char, 32> text{};
    char* end = std::to_chars(text.data(), text.data() + text.size(), value / 100).ptr;
    const auto cents = static_cast<char>(value % 100);
    *end++ = '.';
    *end++ = static_cast<char>('0' + cents / 10);
    *end++ = static_cast<char>('0' + cents % 10);
    *end++ = ' ';
    std::string out(text.data(), end);
    out += unit;
    return out;
}

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    // Above 2^53 a double no longer holds every byte count: the float formatting keeps its rounding there.
    constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
    if (bytes < kKiB) {
        return fmt::format("{} B", bytes);
    }
    // The progress rows format several sizes per file: integers cost a tenth of "{:.2f}".
    if (bytes < kMiB) return two_decimals(hundredths(bytes, kKiB), "KB");
    if (bytes < kGiB) return two_decimals(hundredths(bytes, kMiB), "MB");
    if (bytes < kExactInDouble) return two_decimals(hundredths(bytes, kGiB), "GB");
    // Scaling by a power of two is exact, so the only rounding is the
    // integer-to-double conversion and the final decimal one.
    const double value = static_cast<double>(bytes);
    return fmt::format("{:.2f} GB", value / static_cast<double>(kGiB));
}

}  // namespace vesnor::settings
