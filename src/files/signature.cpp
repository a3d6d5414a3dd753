/*
 * Decides whether a message carries a valid Ed25519 signature, working from a hex key and Base64
 * signature text. The key is parsed first and must decode to a curve point. The signature is then
 * decoded, its length and scalar range are checked, and only then does OpenSSL verify the message.
 * Refusals come back as error values, while a big-number failure in the point check throws
 * std::bad_alloc. No state is kept between calls.
 */
#include "files/signature.hpp"

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"

namespace vesnor::files {

namespace {

// Shared by the scalar range check and the OpenSSL check, so the text does not tell which of them
// refused.
constexpr std::string_view kInvalidSignature = "Подпись манифеста НЕДЕЙСТВИТЕЛЬНА. Возможно, файлы были изменены.";

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

// Needs at least 64 characters, since it indexes without a bounds check; read_public_key tests the
// length first. Each pair gives one byte, high digit first: "ed" becomes (14 << 4) | 13 = 237.
std::optional<std::array<std::uint8_t, 32>> decode_key_hex(std::string_view text) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = base::text::hex_digit_value(text[2 * i]);
        int lo = base::text::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

// BN_CTX_end gives back every number taken since BN_CTX_start, so early returns and throws need no
// cleanup of their own.
struct BnCtxDeleter {
    void operator()(BN_CTX* c) const {
        BN_CTX_end(c);
        BN_CTX_free(c);
    }
};

// Throwing keeps a failed calculation from being reported as a bad key. The error queue is emptied
// first because it outlives this call.
void check_bn(int ok) {
    if (ok != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

// RFC 8032 section 5.1.3 point decoding, reduced to the question whether it
// succeeds: y below p, (y^2 - 1) / (d y^2 + 1) a square mod p, and x = 0 only
// with a clear sign bit. The root itself is not needed.
bool is_point_encoding(const std::array<std::uint8_t, 32>& encoded) {
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    if (!ctx) {
        throw std::bad_alloc();
    }
    BN_CTX* c = ctx.get();
    BN_CTX_start(c);
    BIGNUM* p = BN_CTX_get(c);
    BIGNUM* y = BN_CTX_get(c);
    BIGNUM* d = BN_CTX_get(c);
    BIGNUM* t = BN_CTX_get(c);
    BIGNUM* u = BN_CTX_get(c);
    BIGNUM* v = BN_CTX_get(c);
    BIGNUM* x2 = BN_CTX_get(c);
    if (BN_CTX_get(c) == nullptr) {  // the last get fails if any did
        throw std::bad_alloc();
    }

    // p = 2^255 - 19
    BN_zero(p);
    check_bn(BN_set_bit(p, 255));
    check_bn(BN_sub_word(p, 19));

    std::array<std::uint8_t, 32> y_bytes = encoded;
    // The top bit of the last byte is the sign of x, not part of y, so it is saved before being
    // cleared: 0x81 gives x_odd and leaves 0x01.
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) == nullptr) {
        throw std::bad_alloc();
    }
    // A y of p or more is refused rather than reduced, so each y has a single accepted encoding.
    if (BN_cmp(y, p) >= 0) {
        return false;
    }

    // d = -121665 / 121666 mod p
    check_bn(BN_set_word(t, 121666));
    if (BN_mod_inverse(t, t, p, c) == nullptr) {
        throw std::bad_alloc();
    }
    // Starting from p - 121665 keeps the numerator of -121665 / 121666 non-negative; t already
    // holds the inverse of 121666.
    check_bn(BN_copy(d, p) != nullptr ? 1 : 0);
    check_bn(BN_sub_word(d, 121665));
    check_bn(BN_mod_mul(d, d, t, p, c));

    // u = y^2 - 1, v = d y^2 + 1, x^2 = u / v (v is never 0: -1/d is not a square)
    check_bn(BN_mod_sqr(t, y, p, c));
    check_bn(BN_mod_sub(u, t, BN_value_one(), p, c));
    check_bn(BN_mod_mul(v, d, t, p, c));
    check_bn(BN_mod_add(v, v, BN_value_one(), p, c));
    if (BN_mod_inverse(v, v, p, c) == nullptr) {
        throw std::bad_alloc();
    }
    check_bn(BN_mod_mul(x2, u, v, p, c));

    // Happens when y is 1 or p - 1. Zero has no odd root, so a set sign bit is refused.
    if (BN_is_zero(x2)) {
        return !x_odd;
    }
    // Euler's criterion: x^2 is a square iff (x^2)^((p-1)/2) = 1.
    check_bn(BN_sub_word(p, 1));
    // p is odd, so halving p - 1 is exact. p is restored before the next call, which uses it as
    // the modulus.
    check_bn(BN_rshift1(t, p));
    check_bn(BN_add_word(p, 1));
    check_bn(BN_mod_exp(u, x2, t, p, c));
    return BN_is_one(u) == 1;
}

// Compares from the most significant byte down, as both numbers are little-endian. The top byte of
// L is 0x10, so a last byte of 0x0f passes at once and 0x11 fails at once.
bool scalar_below_group_order(std::span<const std::uint8_t, 32> s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] != kGroupOrder[i]) {
            return s[i] < kGroupOrder[i];
        }
    }
    return false;  // equal to L
}

// Cofactorless RFC 8032 verification by OpenSSL: [S]B - [k]A is encoded and
// compared with R byte for byte.
bool openssl_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature,
                    const std::array<std::uint8_t, 32>& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool valid = false;
    if (pkey && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1) {
        // An empty span may have a null data pointer, so OpenSSL gets a real address with length
        // 0.
        static const std::uint8_t empty = 0;
        const std::uint8_t* data = message.empty() ? &empty : message.data();
        valid = EVP_DigestVerify(md.get(), signature.data(), signature.size(), data, message.size()) == 1;
    }
    // A failed check leaves entries on OpenSSL's per-thread error queue.
    ERR_clear_error();
    return valid;
}

base::Result<std::array<std::uint8_t, 32>> read_public_key(std::string_view key_text) {
    // Nothing is trimmed here: a key followed by a newline has size 65 and is refused.
    if (key_text.size() != 64) {
        return base::Error(fmt::format(
            "Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено {} символов", key_text.size()));
    }
    auto key = decode_key_hex(key_text);
    if (!key) {
        return base::Error("Некорректный hex в публичном ключе");
    }
    if (!is_point_encoding(*key)) {
        return base::Error("Некорректный публичный ключ: signature error: Cannot decompress Edwards point");
    }
    return *key;
}

}  // namespace

base::Status check_ed25519_public_key(std::string_view key_text) {
    auto key = read_public_key(key_text);
    if (!key) return key.error();
    return {};
}

base::Status verify_ed25519_signature(std::span<const std::uint8_t> message, std::string_view signature_text,
                                std::string_view key_text) {
    auto key = read_public_key(key_text);
    if (!key) {
        return key.error();
    }

    auto decoded = base::base64::decode(base::text::trim(signature_text));
    if (!decoded) {
        return base::Error::wrap(fmt::format("Ошибка декодирования подписи (base64): {}", decoded.error().message()),
                           decoded.error());
    }
    if (decoded->size() != 64) {
        return base::Error("Некорректная подпись: signature error");
    }
    // The fixed-size span requires the length check above, and it borrows the bytes of `decoded`.
    std::span<const std::uint8_t, 64> signature(decoded->data(), 64);

    // The second half, bytes 32 to 63, is the scalar S.
    if (!scalar_below_group_order(signature.subspan<32, 32>())) {
        return base::Error(std::string(kInvalidSignature));
    }
    if (!openssl_verify(message, signature, *key)) {
        return base::Error(std::string(kInvalidSignature));
    }
    return {};
}

// Views the same characters as bytes without copying or converting them, so line endings count
// towards the signature.
base::Status verify_ed25519_signature(std::string_view message, std::string_view signature_text,
                                std::string_view key_text) {
    return verify_ed25519_signature(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
        signature_text, key_text);
}

}  // namespace vesnor::files
