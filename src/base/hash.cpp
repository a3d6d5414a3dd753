/*
 * Computes digests with the BLAKE3 C library and OpenSSL's EVP interface, either step by step
 * through a hasher object or in one call. Text overloads view the string's bytes and pass them to
 * the byte versions, and the hex forms encode the finished digest. OpenSSL failures leave as
 * exceptions, not as a Result.
 */
#include "base/hash.hpp"

#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "base/text.hpp"

namespace vesnor::base::hash {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// OpenSSL only fails here when it cannot allocate or the algorithm is disabled
// in its configuration; neither can be recovered from by the caller.
[[noreturn]] void openssl_failure(const char* what) { throw std::runtime_error(std::string("OpenSSL: ") + what); }

}  // namespace

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
    blake3_hasher_update(&state_, data.data(), data.size());
}

void Blake3Hasher::update(std::string_view data) { update(as_bytes(data)); }

// The library finalizes from a const state, so no copy is needed here, unlike in the SHA-256
// hasher.
Digest256 Blake3Hasher::finalize() const {
    Digest256 out{};
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
}

std::string Blake3Hasher::finalize_hex() const { return text::hex_lower(finalize()); }

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) {
        throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context must be freed
        // here.
        EVP_MD_CTX_free(ctx_);
        openssl_failure("SHA-256 initialisation failed");
    }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

// The source is left with a null context: it may be destroyed or assigned to, but not updated or
// finalized before that.
Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
    // Without this check, assigning an object to itself would free the context and then keep the
    // dangling pointer.
    if (this != &other) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
    // An empty span may hold a null pointer; skipping it leaves the digest unchanged, as adding no
    // bytes should.
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
        openssl_failure("SHA-256 update failed");
    }
}

void Sha256Hasher::update(std::string_view data) { update(as_bytes(data)); }

Digest256 Sha256Hasher::finalize() const {
    // Finish a copy so the running state stays usable.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!copy) {
        throw std::bad_alloc();
    }
    Digest256 out{};
    unsigned int len = 0;
    // The copy is needed because EVP_DigestFinal_ex ends a context for further updates. The length
    // check ensures that all 32 bytes were written before the digest is returned.
    if (EVP_MD_CTX_copy_ex(copy.get(), ctx_) != 1 || EVP_DigestFinal_ex(copy.get(), out.data(), &len) != 1 ||
        len != out.size()) {
        openssl_failure("SHA-256 finalisation failed");
    }
    return out;
}

std::string Sha256Hasher::finalize_hex() const { return text::hex_lower(finalize()); }

Digest256 blake3(std::span<const std::uint8_t> data) {
    Blake3Hasher h;
    h.update(data);
    return h.finalize();
}

Digest256 sha256(std::span<const std::uint8_t> data) {
    Sha256Hasher h;
    h.update(data);
    return h.finalize();
}

Digest512 sha512(std::span<const std::uint8_t> data) {
    Digest512 out{};
    unsigned int len = 0;
    // Gives OpenSSL a valid address when an empty span has a null one; with size 0 the byte itself
    // is not hashed.
    static const std::uint8_t empty = 0;
    const void* ptr = data.empty() ? &empty : data.data();
    if (EVP_Digest(ptr, data.size(), out.data(), &len, EVP_sha512(), nullptr) != 1 || len != out.size()) {
        openssl_failure("SHA-512 failed");
    }
    return out;
}

std::string blake3_hex(std::string_view data) { return text::hex_lower(blake3(as_bytes(data))); }
std::string sha256_hex(std::string_view data) { return text::hex_lower(sha256(as_bytes(data))); }
std::string sha512_hex(std::string_view data) { return text::hex_lower(sha512(as_bytes(data))); }

}  // namespace vesnor::base::hash
