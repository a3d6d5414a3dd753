#pragma once
// BLAKE3 of one input hashed as separate pieces, each on any thread, then
// joined. BLAKE3 is a tree over 1 KiB chunks in which every aligned run of
// 2^k chunks is a subtree of its own: such a run, or the input's tail after
// the last whole run, hashes alone into a 32-byte chaining value, and the
// values of the runs in order join into the digest of the whole input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesnor::base::hash {

inline constexpr std::size_t kBlake3ChunkBytes = 1024;

using Blake3ChainingValue = std::array<std::uint8_t, 32>;

// Whether `bytes` can be the size of every piece but the last: a power of two
// number of chunks.
bool is_blake3_piece_size(std::size_t bytes);

// The chaining value of one piece: `piece` is the input's bytes from
// `first_chunk` * 1 KiB on, either a whole piece of a size that
// is_blake3_piece_size accepts (at a multiple of that size) or the input's
// last piece, 1 byte to a piece long. `scratch` is reused from call to call.
Blake3ChainingValue blake3_piece(std::span<const std::uint8_t> piece, std::uint64_t first_chunk,
                                 std::vector<std::uint8_t>& scratch);

// The digest of the whole input from the chaining values of its pieces, in
// order; at least two (an input of one piece is hashed by Blake3Hasher).
std::array<std::uint8_t, 32> blake3_join(std::span<const Blake3ChainingValue> pieces);

// The chaining value of a piece from the values of its smaller pieces, in
// order; at least two. So a piece can be read and hashed a little at a time.
Blake3ChainingValue blake3_join_piece(std::span<const Blake3ChainingValue> parts);

}  // namespace vesnor::base::hash
