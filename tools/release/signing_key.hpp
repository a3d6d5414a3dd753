#pragma once
// The release key: an Ed25519 key pair that signs the release pointer, the
// mods catalog and the launcher update, and the file that keeps its private
// half. The file names itself on its first line, so that neither a public
// key nor any other 64 hex characters can be taken for it:
//
//   vesnor-release-key ed25519-private
//   {the 32-byte private seed as 64 lower-case hex characters}

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesnor::release {

// The first line of a private key file.
inline constexpr std::string_view kKeyFileHeader = "vesnor-release-key ed25519-private";

// An Ed25519 key pair (OpenSSL key generation).
class Ed25519Key {
public:
    static Ed25519Key generate();
    // From the 64 hex characters of a private seed; throws on a bad text.
    static Ed25519Key from_seed_hex(std::string_view hex);

    std::string seed_hex() const;
    // 64 hex characters, the form the launcher's configuration takes.
    std::string public_key_hex() const;
    // The signature of `message`, standard Base64 of 64 bytes.
    std::string sign_base64(std::string_view message) const;

private:
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_{};
};

// The text of a private key file holding `key`.
std::string key_file_text(const Ed25519Key& key);

// True when `bytes` begin with the key file's first line.
bool starts_like_key_file(std::string_view bytes);

// The key in the private key file `file`. Throws std::runtime_error naming the
// file and the reason: it cannot be read, it is not a key file (a public key,
// or the bare seed an older tool wrote, is refused with how to go on), or its
// seed is damaged.
Ed25519Key read_key_file(const std::filesystem::path& file);

// Makes a new key and writes it to `file`, which must not exist yet; the file
// is readable by its owner only. Throws std::runtime_error naming the file.
Ed25519Key write_new_key_file(const std::filesystem::path& file);

}  // namespace vesnor::release
