#include "base/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace vesnor::base::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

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
    return Error(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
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

namespace {

// Every quad before `body_len`: plain symbols only, no padding.
Status decode_body(const std::uint8_t* in, std::size_t body_len, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < body_len; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::uint8_t v = kTable[in[i + j]];
            if (v == kInvalid) return invalid_symbol(i + j, in[i + j]);
            n = (n << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return {};
}

// The last quad's symbols, checked for where its padding stands.
struct LastQuad {
    std::array<std::uint8_t, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t pad_count = 0;
    std::uint8_t last_symbol = 0;
};

Result<LastQuad> read_last_quad(const std::uint8_t* in, std::size_t from, std::size_t len) {
    LastQuad quad;
    std::size_t first_pad = 0;
    for (std::size_t k = from; k < len; ++k) {
        const std::uint8_t b = in[k];
        if (b == kPad) {
            // Padding may only follow two or three symbols of the quad.
            if (k - from < 2) return invalid_symbol(k, b);
            if (quad.pad_count == 0) first_pad = k;
            ++quad.pad_count;
            continue;
        }
        // A symbol after padding: report the first "=".
        if (quad.pad_count > 0) return invalid_symbol(first_pad, kPad);
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) return invalid_symbol(k, b);
        quad.last_symbol = b;
        quad.symbols[quad.symbol_count++] = v;
    }
    return quad;
}

// The bytes of the last quad, refusing a short or wrongly padded one and unused bits that are set.
Status decode_last_quad(const LastQuad& quad, std::size_t body_len, std::size_t len, std::vector<std::uint8_t>& out) {
    if (len != 0 && quad.symbol_count < 2) {
        return Error(fmt::format("Invalid input length: {}", body_len + quad.symbol_count));
    }
    if ((quad.symbol_count + quad.pad_count) % 4 != 0) return Error("Invalid padding");

    const std::size_t tail_bytes = quad.symbol_count * 6 / 8;
    const auto& sym = quad.symbols;
    const std::uint32_t n = (std::uint32_t{sym[0]} << 26) | (std::uint32_t{sym[1]} << 20) |
                            (std::uint32_t{sym[2]} << 14) | (std::uint32_t{sym[3]} << 8);
    // Bits of the last symbol that no output byte uses must be zero.
    const std::uint32_t unused_mask = tail_bytes == 0 ? ~std::uint32_t{0} : (~std::uint32_t{0} >> (tail_bytes * 8));
    if ((n & unused_mask) != 0) {
        return Error(
            fmt::format("Invalid last symbol {}, offset {}.", quad.last_symbol, body_len + quad.symbol_count - 1));
    }
    for (std::size_t b = 0; b < tail_bytes; ++b) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * b)));
    return {};
}

}  // namespace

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
    if (Status body = decode_body(in, body_len, out); !body) return body.error();
    auto quad = read_last_quad(in, body_len, len);
    if (!quad) return quad.error();
    if (Status last = decode_last_quad(*quad, body_len, len, out); !last) return last.error();
    return out;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
    return fmt::format("data:{};base64,{}", mime, encode(bytes));
}

}  // namespace vesnor::base::base64
