// BLAKE3 as the Windows build compiles it (its Windows assembly included).
#include <gtest/gtest.h>

#include <blake3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/text.hpp"

using namespace vesnor;

namespace {

std::string blake3_hex(const std::vector<std::uint8_t>& data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.data(), data.size());
    std::array<std::uint8_t, 32> out{};
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return base::text::hex_lower(out);
}

}  // namespace

TEST(WindowsBlake3, EmptyInputAndALongInputThroughTheSimdPaths) {
    EXPECT_EQ(blake3_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    // 1 MiB in one update takes the widest SIMD path the processor has; fed in
    // odd-sized pieces it must give the same digest.
    std::vector<std::uint8_t> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::size_t at = 0; at < data.size(); at += 1237) {
        blake3_hasher_update(&hasher, data.data() + at, std::min<std::size_t>(1237, data.size() - at));
    }
    std::array<std::uint8_t, 32> pieces{};
    blake3_hasher_finalize(&hasher, pieces.data(), pieces.size());
    // The digest b3sum gives for these bytes.
    EXPECT_EQ(blake3_hex(data), "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343");
    EXPECT_EQ(base::text::hex_lower(pieces), blake3_hex(data));
}
