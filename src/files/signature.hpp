#pragma once
// Ed25519 check (RFC 8032, pure variant) of signed release files: the public
// key comes as 64 hex characters, the signature as standard Base64 of 64 bytes.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::files {

// Success when `signature_text` is a valid signature of `message` by `key_text`;
// otherwise an error whose text tells which check failed (key length, key hex,
// key point, Base64, signature length, verification), in that order.
// Pure computation: no I/O, no locks.
base::Status verify_ed25519_signature(std::span<const std::uint8_t> message, std::string_view signature_text,
                                std::string_view key_text);
base::Status verify_ed25519_signature(std::string_view message, std::string_view signature_text,
                                std::string_view key_text);

// Success when `key_text` is a public key the check above takes; otherwise
// the error it would give for the key (length, hex, point).
base::Status check_ed25519_public_key(std::string_view key_text);

}  // namespace vesnor::files
