#include "base/blake3_subtrees.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <blake3_impl.h>
}

namespace vesnor::base::hash {

namespace {

constexpr std::size_t kCv = BLAKE3_OUT_LEN;

// The chaining value of one chunk of 1 to 1024 bytes, block by block.
void chunk_value(const std::uint8_t* data, std::size_t size, std::uint64_t chunk, std::uint8_t* out) {
    std::uint32_t cv[8];
    std::memcpy(cv, IV, sizeof cv);
    std::uint8_t flags = CHUNK_START;
    while (size > BLAKE3_BLOCK_LEN) {
        blake3_compress_in_place(cv, data, BLAKE3_BLOCK_LEN, chunk, flags);
        data += BLAKE3_BLOCK_LEN;
        size -= BLAKE3_BLOCK_LEN;
        flags = 0;
    }
    std::uint8_t last[BLAKE3_BLOCK_LEN] = {};
    std::memcpy(last, data, size);
    blake3_compress_in_place(cv, last, static_cast<std::uint8_t>(size), chunk, flags | CHUNK_END);
    store_cv_words(out, cv);
}

// One level of the tree: the values in `values` (`count` of them) paired into
// parents in `out`, an odd last value carried up as it is. The new count.
std::size_t join_level(const std::uint8_t* values, std::size_t count, std::uint8_t* out) {
    const std::size_t pairs = count / 2;
    const std::uint8_t* inputs[64];
    for (std::size_t from = 0; from < pairs;) {
        const std::size_t n = std::min<std::size_t>(pairs - from, std::size(inputs));
        for (std::size_t i = 0; i < n; ++i) inputs[i] = values + (from + i) * 2 * kCv;
        blake3_hash_many(inputs, n, 1, IV, 0, false, PARENT, 0, 0, out + from * kCv);
        from += n;
    }
    if (count % 2 != 0) std::memcpy(out + pairs * kCv, values + (count - 1) * kCv, kCv);
    return pairs + count % 2;
}

// Joins `count` values (two or more) in `a` down to two, using `b` as much
// room again; the two last values are in the buffer returned.
std::uint8_t* join_to_two(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
    while (count > 2) {
        count = join_level(a, count, b);
        std::swap(a, b);
    }
    return a;
}

void parent_value(const std::uint8_t* pair, std::uint8_t flags, std::uint8_t* out) {
    std::uint32_t cv[8];
    std::memcpy(cv, IV, sizeof cv);
    blake3_compress_in_place(cv, pair, BLAKE3_BLOCK_LEN, 0, PARENT | flags);
    store_cv_words(out, cv);
}

}  // namespace

bool is_blake3_piece_size(std::size_t bytes) {
    const std::size_t chunks = bytes / kBlake3ChunkBytes;
    return bytes % kBlake3ChunkBytes == 0 && chunks != 0 && (chunks & (chunks - 1)) == 0;
}

Blake3ChainingValue blake3_piece(std::span<const std::uint8_t> piece, std::uint64_t first_chunk,
                                 std::vector<std::uint8_t>& scratch) {
    Blake3ChainingValue out{};
    const std::size_t whole = piece.size() / kBlake3ChunkBytes;
    const std::size_t count = whole + (piece.size() % kBlake3ChunkBytes != 0 ? 1 : 0);
    if (count <= 1) {
        chunk_value(piece.data(), piece.size(), first_chunk, out.data());
        return out;
    }
    scratch.resize(2 * count * kCv);
    std::uint8_t* values = scratch.data();
    // Whole chunks side by side in the SIMD lanes, then a short last one alone.
    const std::uint8_t* inputs[64];
    for (std::size_t from = 0; from < whole;) {
        const std::size_t n = std::min<std::size_t>(whole - from, std::size(inputs));
        for (std::size_t i = 0; i < n; ++i) inputs[i] = piece.data() + (from + i) * kBlake3ChunkBytes;
        blake3_hash_many(inputs, n, kBlake3ChunkBytes / BLAKE3_BLOCK_LEN, IV, first_chunk + from, true, 0,
                         CHUNK_START, CHUNK_END, values + from * kCv);
        from += n;
    }
    if (whole < count) {
        chunk_value(piece.data() + whole * kBlake3ChunkBytes, piece.size() - whole * kBlake3ChunkBytes,
                    first_chunk + whole, values + whole * kCv);
    }
    parent_value(join_to_two(values, values + count * kCv, count), 0, out.data());
    return out;
}

namespace {

// The top of the tree over `pieces` (two or more), its last compression with `flags`.
Blake3ChainingValue join_values(std::span<const Blake3ChainingValue> pieces, std::uint8_t flags) {
    std::vector<std::uint8_t> values(2 * pieces.size() * kCv);
    for (std::size_t i = 0; i < pieces.size(); ++i) std::memcpy(values.data() + i * kCv, pieces[i].data(), kCv);
    Blake3ChainingValue out{};
    parent_value(join_to_two(values.data(), values.data() + pieces.size() * kCv, pieces.size()), flags, out.data());
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> blake3_join(std::span<const Blake3ChainingValue> pieces) {
    return join_values(pieces, ROOT);
}

Blake3ChainingValue blake3_join_piece(std::span<const Blake3ChainingValue> parts) { return join_values(parts, 0); }

}  // namespace vesnor::base::hash
