/*
 * Turns bytes into padded base64 text and back, and builds data URLs from it. encode takes three
 * bytes at a time and pads what is left over. decode is strict: it looks symbols up in a table
 * made from the same alphabet, treats the last quad apart because padding may stand only there,
 * and refuses missing padding and leftover bits. Its errors name the offending byte and offset,
 * and no partial output is returned with them.
 */
#include "core/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace vesnor::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Inverts kAlphabet at compile time: the entry for "A" is 0, for "/" 63. "=" keeps kInvalid, which
// is how decode rejects padding before the last quad.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) {
        v = kInvalid;
    }
    for (std::uint8_t i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return t;
}

constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, std::uint8_t byte) {
    // The byte is printed as a number: a line feed at offset 4 reads "Invalid symbol 10, offset
    // 4."
    return Error(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string encode(std::span<const std::uint8_t> data) {
    std::string out;
    // The exact length, rounded up to whole quads: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" gives 19, 22,
        // 5, 46, that is "TWFu".
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        // Eight bits need two symbols, the second filled up with four zero bits: "M" becomes
        // "TQ==".
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        // Sixteen bits need three symbols, the last filled up with two zero bits: "Ma" becomes
        // "TWE=".
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kPad;
    }
    return out;
}

std::string encode(std::string_view data) {
    return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;

    // A stray trailing byte (a line break, say) is named as such rather than
    // reported as a bad length.
    if (rem == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid) {
        return invalid_symbol(len - 1, in[len - 1]);
    }

    // Every quad but the last is plain symbols; the last (1 to 4 bytes) may be
    // padded. "=" before the last quad is an invalid symbol.
    const std::size_t body_len = rem != 0 ? len - rem : (len >= 4 ? len - 4 : 0);
    std::vector<std::uint8_t> out;
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body_len; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint8_t v = kTable[in[i + j]];
            if (v == kInvalid) {
                return invalid_symbol(i + j, in[i + j]);
            }
            n = (n << 6) | v;
        }
        // Each cast keeps the low 8 bits, so the higher bytes still in the shifted value fall
        // away.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }

    // The last quad.
    std::array<std::uint8_t, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t pad_count = 0;
    std::size_t first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t k = body_len; k < len; ++k) {
        const std::uint8_t b = in[k];
        if (b == kPad) {
            // Padding may only follow two or three symbols of the quad.
            if (k - body_len < 2) {
                return invalid_symbol(k, b);
            }
            if (pad_count == 0) {
                first_pad = k;
            }
            ++pad_count;
            continue;
        }
        if (pad_count > 0) {
            // A symbol after padding: report the first "=".
            return invalid_symbol(first_pad, kPad);
        }
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) {
            return invalid_symbol(k, b);
        }
        last_symbol = b;
        symbols[symbol_count++] = v;
    }

    // A single symbol carries 6 bits, less than a byte. Empty input passes and decodes to no
    // bytes.
    if (len != 0 && symbol_count < 2) {
        return Error(fmt::format("Invalid input length: {}", body_len + symbol_count));
    }
    // Padding is required: "TQ" stops here with 2 symbols, "TQ==" passes with 2 + 2.
    if ((symbol_count + pad_count) % 4 != 0) {
        return Error("Invalid padding");
    }

    // Two symbols give 1 byte, three give 2, four give 3.
    const std::size_t tail_bytes = symbol_count * 6 / 8;
    // The symbols are packed from bit 31 down, so the output bytes can be taken from the top
    // whatever their number.
    const std::uint32_t n = (std::uint32_t{symbols[0]} << 26) | (std::uint32_t{symbols[1]} << 20) |
                            (std::uint32_t{symbols[2]} << 14) | (std::uint32_t{symbols[3]} << 8);
    // Bits of the last symbol that no output byte uses must be zero.
    const std::uint32_t unused_mask = tail_bytes == 0 ? ~std::uint32_t{0} : (~std::uint32_t{0} >> (tail_bytes * 8));
    // "TR==" would yield the same byte as "TQ==", but its last symbol leaves a bit set below that
    // byte, so it is refused as symbol 82 at offset 1.
    if ((n & unused_mask) != 0) {
        return Error(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body_len + symbol_count - 1));
    }
    for (std::size_t b = 0; b < tail_bytes; ++b) {
        out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * b)));
    }
    return out;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
    return fmt::format("data:{};base64,{}", mime, encode(bytes));
}

}  // namespace vesnor::base64
