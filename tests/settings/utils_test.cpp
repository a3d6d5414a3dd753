/*
 * Checks the trimming of addresses and the printing of byte counts as text with two decimals.
 * Fixed tables pin the edge cases, and a sweep then compares the size text with floating-point
 * formatting of the same quotient.
 */
#include "settings/utils.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesnor {
namespace {

// Blanks are trimmed once, before the slashes, and not again after: "a / " becomes "a /" and then
// "a ", with its blank kept.
TEST(UtilsTest, TrimTrailingSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {" /updater// ", "/updater"},
        {"///", ""},
        {"a / ", "a "},
        {"", ""},
        {"https://cdn.example.org/", "https://cdn.example.org"},
        {"https://cdn.example.org", "https://cdn.example.org"},
        {"\u00a0\thttps://x/y///\u3000\n", "https://x/y"},
        {"/", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(settings::trim_trailing_slash(in), out) << '"' << in << '"';
    }
}

// The unit is chosen before rounding, so 1048575 prints as "1024.00 KB", not "1.00 MB". GB is the
// largest unit, so 5 TiB gives "5120.00 GB".
TEST(UtilsTest, FormatByteSize) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        // exact binary ties round to the even last digit
        {1152, "1.12 KB"},   // 1.125
        {1408, "1.38 KB"},   // 1.375
        {1664, "1.62 KB"},   // 1.625
        {1920, "1.88 KB"},   // 1.875
        {1034, "1.01 KB"},   // 1.009765625
        {1048575, "1024.00 KB"},
        {MiB, "1.00 MB"},
        {MiB + MiB / 8, "1.12 MB"},
        {GiB - 1, "1024.00 MB"},
        {GiB, "1.00 GB"},
        {5 * TiB, "5120.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(settings::format_byte_size(n), text) << n;
    }
}

// The sizes are written with integers below 2^53: each one must read as the
// float formatting of the exact quotient would (every tie included).
TEST(Utils, FormatByteSizeMatchesTheFloatFormattingOfTheQuotient) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    const auto as_float = [](std::uint64_t n, std::uint64_t unit, const char* name) {
        return fmt::format("{:.2f} {}", static_cast<double>(n) / static_cast<double>(unit), name);
    };
    // Ties fall where n is 128 above a multiple of 256. A step of 3 shares no factor with 256, so
    // the sweep still meets each kind of tie.
    for (std::uint64_t n = KiB; n < MiB; n += 3) ASSERT_EQ(settings::format_byte_size(n), as_float(n, KiB, "KB")) << n;
    for (std::uint64_t n = 1023 * KiB; n < MiB; ++n) ASSERT_EQ(settings::format_byte_size(n), as_float(n, KiB, "KB")) << n;
    // Around each tie of the megabyte and gigabyte ranges: the tie itself and its neighbours.
    for (std::uint64_t hundredth = 100; hundredth < 300000; hundredth += 37) {
        for (const auto& [unit, name] : {std::pair{MiB, "MB"}, std::pair{GiB, "GB"}}) {
            // Midpoint between two neighbouring hundredths: 137 with MB gives 275 * 1048576 / 200
            // = 1441792, exactly 1.375 MB. Otherwise the division truncates, and tie and tie + 1
            // straddle the midpoint.
            const std::uint64_t tie = (2 * hundredth + 1) * unit / 200;
            for (const std::uint64_t n : {tie - 1, tie, tie + 1}) {
                // Megabyte values from 1024 MB up are skipped, as they print in GB.
                if (n < unit || n >= unit * 1024 * (unit == MiB ? 1 : 1024 * 1024)) continue;
                ASSERT_EQ(settings::format_byte_size(n), as_float(n, unit, name)) << n;
            }
        }
    }
    const std::uint64_t last_exact = (std::uint64_t{1} << 53) - 1;
    EXPECT_EQ(settings::format_byte_size(last_exact), as_float(last_exact, GiB, "GB"));
    EXPECT_EQ(settings::format_byte_size(last_exact + 1), as_float(last_exact + 1, GiB, "GB"));
}

}  // namespace
}  // namespace vesnor
