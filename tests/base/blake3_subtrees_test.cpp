#include "base/blake3_subtrees.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include <blake3.h>

namespace vesnor::base::hash {
namespace {

std::vector<std::uint8_t> pseudo_random(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t state = 0x12345678u;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

// The digest of `data` cut into pieces of `piece` bytes, the pieces hashed in
// reverse order to show that no piece depends on another.
using Digest = std::array<std::uint8_t, 32>;

// The one-pass digest, from the library's own hasher.
Digest one_pass(std::span<const std::uint8_t> data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.data(), data.size());
    Digest out{};
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

Digest in_pieces(std::span<const std::uint8_t> data, std::size_t piece) {
    const std::size_t count = (data.size() + piece - 1) / piece;
    std::vector<Blake3ChainingValue> values(count);
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = count; i-- > 0;) {
        const std::size_t from = i * piece;
        values[i] = blake3_piece(data.subspan(from, std::min(piece, data.size() - from)), from / kBlake3ChunkBytes,
                                 scratch);
    }
    return blake3_join(values);
}

TEST(Blake3SubtreesTest, PiecesJoinIntoTheOnePassDigestAtEveryAwkwardSize) {
    const auto data = pseudo_random(9 * 1024 * 1024 + 4099);
    const std::size_t piece_sizes[] = {1024, 2048, 64 * 1024, 1024 * 1024};
    // Chunk, block and subtree boundaries, one byte either side, and many pieces.
    const std::size_t sizes[] = {1025, 1087, 2047, 2048, 2049, 3072, 4095, 4096, 4097, 5000, 65535, 65536,
                                 65537, 131071, 131072, 131073, 200'000, 1048575, 1048576, 1048577,
                                 3 * 1048576 + 1024, 9 * 1024 * 1024 + 4099};
    for (const std::size_t piece : piece_sizes) {
        for (const std::size_t size : sizes) {
            if (size <= piece) continue;  // one piece: the plain hasher's work
            const auto input = std::span<const std::uint8_t>(data).first(size);
            EXPECT_EQ(in_pieces(input, piece), one_pass(input)) << "size " << size << ", piece " << piece;
        }
    }
}

// A piece hashed a part at a time, its parts' values joined, has the value
// of the piece hashed at once.
TEST(Blake3SubtreesTest, APieceJoinedFromItsPartsHasTheValueOfThePiece) {
    const auto data = pseudo_random(3 * 65536 + 777);
    std::vector<std::uint8_t> scratch;
    for (const std::size_t part : {1024u, 4096u, 65536u}) {
        for (const std::size_t size : {part + 1, 2 * part, 2 * part + 1, 3 * part + 777}) {
            if (size > data.size()) continue;
            const auto piece = std::span<const std::uint8_t>(data).first(size);
            std::vector<Blake3ChainingValue> parts;
            for (std::size_t from = 0; from < size; from += part) {
                parts.push_back(blake3_piece(piece.subspan(from, std::min(part, size - from)),
                                             8 + from / kBlake3ChunkBytes, scratch));
            }
            EXPECT_EQ(blake3_join_piece(parts), blake3_piece(piece, 8, scratch)) << size << " in parts of " << part;
        }
    }
}

TEST(Blake3SubtreesTest, PieceSizesArePowersOfTwoChunks) {
    for (std::size_t good : {1024u, 2048u, 4096u, 1u << 20}) EXPECT_TRUE(is_blake3_piece_size(good)) << good;
    for (std::size_t bad : {0u, 512u, 1023u, 1025u, 3072u, 5u << 20}) EXPECT_FALSE(is_blake3_piece_size(bad)) << bad;
}

}  // namespace
}  // namespace vesnor::base::hash
