#pragma once
// Digests used across the launcher: incremental BLAKE3 and SHA-256 for file
// content, one-shot SHA-512, all shown as lower-case hexadecimal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <blake3.h>

#include "base/error.hpp"

struct evp_md_ctx_st;

namespace vesnor::base::hash {

using Digest256 = std::array<std::uint8_t, 32>;
using Digest512 = std::array<std::uint8_t, 64>;

// Incremental BLAKE3 (official C implementation). finalize() does not consume
// the state: more data may follow and finalize() may be called again.
class Blake3Hasher {
public:
    Blake3Hasher();
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    Digest256 finalize() const;
    std::string finalize_hex() const;

private:
    blake3_hasher state_;
};

// Incremental SHA-256 over OpenSSL EVP; finalize() is non-consuming as above.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    Digest256 finalize() const;
    std::string finalize_hex() const;

private:
    evp_md_ctx_st* ctx_ = nullptr;
};

Digest256 blake3(std::span<const std::uint8_t> data);
Digest256 sha256(std::span<const std::uint8_t> data);
Digest512 sha512(std::span<const std::uint8_t> data);

std::string blake3_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha512_hex(std::string_view data);

enum class Algorithm { Sha256, Blake3 };

}  // namespace vesnor::base::hash
