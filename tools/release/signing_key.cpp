/*
 * Makes, loads, stores and uses an Ed25519 signing key through OpenSSL's EVP interface. A key
 * object holds only two 32-byte arrays, the seed and the public half, and an OpenSSL handle is
 * rebuilt from the seed for each signature. Both ways to get a key, generating one and parsing a
 * seed, ask OpenSSL for the public half, so the two halves match. Reading a key file goes through
 * a bounded read, the refusal of bare hex and the header check before the seed is parsed.
 */
#include "release/signing_key.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/input_file.hpp"
#include "platform/new_file.hpp"
#include "platform/path_text.hpp"
#include "release/tool_error.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so the result of a failed OpenSSL call
// can be held first and tested afterwards.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key file is two short lines; more than this is some other file.
constexpr std::size_t kKeyFileLimit = 1024;

// Loading the raw seed also makes OpenSSL compute the public half, which is how from_seed_hex gets
// it.
Pkey private_key(const std::array<std::uint8_t, 32>& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) fail("cannot load an Ed25519 private key");
    return key;
}

std::array<std::uint8_t, 32> raw_public(EVP_PKEY* key) {
    std::array<std::uint8_t, 32> out{};
    // The length goes in as the room available and comes back as the bytes written, so it is set
    // before the call and compared after it.
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) fail("no raw public key");
    return out;
}

// True for an empty text as well, so callers check the length of 64 themselves.
bool is_hex_text(std::string_view text) {
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// At most the first kKeyFileLimit + 1 bytes of `file`.
std::string read_key_bytes(const fs::path& file) {
    const std::string shown = platform::path_utf8_lossy(file);
    const auto meta = platform::file_meta(file);
    // A path without metadata passes on to the open below, whose error tells a missing file from
    // an unreadable one.
    if (meta && !meta->is_regular) fail(fmt::format("the key file {} is not a file", shown));
    auto in = platform::InputFile::open(file);
    if (!in && platform::is_missing_path_error(in.error())) {
        fail(fmt::format("the key file {} does not exist ({}); make a key with vesnor_make_release --new-key FILE",
                         shown, in.error().message()));
    }
    if (!in) fail(fmt::format("cannot read the key file {}: {}", shown, in.error().message()));
    // The one byte over the limit shows that a file is too long: 1024 bytes still pass, while a
    // larger file stops at 1025 and read_key_file refuses it without loading the rest.
    std::vector<std::uint8_t> buffer(kKeyFileLimit + 1);
    std::size_t have = 0;
    // A read may return less than asked, so reading goes on until the buffer is full or a read of
    // 0 bytes marks the end.
    while (have < buffer.size()) {
        auto n = in->read(std::span(buffer).subspan(have));
        if (!n) fail(fmt::format("cannot read the key file {}: {}", shown, n.error().message()));
        if (*n == 0) break;
        have += *n;
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(have));
}

// The refusal of a file holding 64 bare hex characters: a public key looks
// the same as the seed an older tool wrote, so the operator decides.
[[noreturn]] void refuse_bare_hex(const std::string& shown, std::string_view hex) {
    // Stays in the message when the hex cannot be loaded as a seed; the file is refused either
    // way.
    std::string derived = "(none: not a valid seed)";
    try {
        derived = Ed25519Key::from_seed_hex(hex).public_key_hex();
    } catch (const std::exception&) {
    }
    fail(fmt::format(
        "the key file {} holds 64 bare hex characters, not a private key of this tool: it may be a public key, "
        "or the seed an older vesnor_make_release wrote. If it is your private seed, its public key is {}; "
        "when that equals the bundle's manifest_public_key, keep using it by adding the line \"{}\" above the hex",
        shown, derived, kKeyFileHeader));
}

}  // namespace

Ed25519Key Ed25519Key::generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        fail("Ed25519 key generation failed");
    }
    Pkey key(raw);
    Ed25519Key out;
    std::size_t len = out.seed_.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), out.seed_.data(), &len) != 1 || len != out.seed_.size()) {
        fail("no raw private key");
    }
    out.public_ = raw_public(key.get());
    return out;
}

Ed25519Key Ed25519Key::from_seed_hex(std::string_view hex) {
    hex = base::text::trim(hex);
    if (hex.size() != 64 || !is_hex_text(hex)) fail("a private seed is 64 hex characters");
    Ed25519Key out;
    // Two characters make one byte: i = 31 takes characters 62 and 63, and "ff" gives 255, the
    // most a byte holds. The hex check above matters here, since sscanf alone would also take
    // blanks or a sign.
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        if (std::sscanf(std::string(hex.substr(2 * i, 2)).c_str(), "%2x", &value) != 1) fail("bad hex in the seed");
        out.seed_[i] = static_cast<std::uint8_t>(value);
    }
    out.public_ = raw_public(private_key(out.seed_).get());
    return out;
}

std::string Ed25519Key::seed_hex() const { return base::text::hex_lower(seed_); }

std::string Ed25519Key::public_key_hex() const { return base::text::hex_lower(public_); }

std::string Ed25519Key::sign_base64(std::string_view message) const {
    Pkey key = private_key(seed_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t sig_len = sig.size();
    // The digest argument is null because Ed25519 does its own hashing, and for the same reason
    // the message is signed in one call, not fed in pieces.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        sig_len != sig.size()) {
        fail("Ed25519 signing failed");
    }
    return base::base64::encode(sig);
}

std::string key_file_text(const Ed25519Key& key) { return fmt::format("{}\n{}\n", kKeyFileHeader, key.seed_hex()); }

// Compares only the beginning, so a longer first line matches too; read_key_file is stricter and
// wants the whole line equal.
bool starts_like_key_file(std::string_view bytes) { return bytes.starts_with(kKeyFileHeader); }

Ed25519Key read_key_file(const fs::path& file) {
    const std::string shown = platform::path_utf8_lossy(file);
    const std::string bytes = read_key_bytes(file);
    const std::string_view trimmed = base::text::trim(bytes);
    // Comes before the header check, which would otherwise turn such a file away with the general
    // message and no advice on keeping the seed.
    if (trimmed.size() == 64 && is_hex_text(trimmed)) refuse_bare_hex(shown, trimmed);
    const std::size_t line_end = trimmed.find('\n');
    const std::string_view first = base::text::trim(trimmed.substr(0, line_end));
    // A text without a line break is refused here, so the line_end + 1 below cannot wrap round
    // from npos to 0.
    if (bytes.size() > kKeyFileLimit || first != kKeyFileHeader || line_end == std::string_view::npos) {
        fail(fmt::format("{} is not a private key of this tool (its first line must be \"{}\"); "
                         "make one with vesnor_make_release --new-key FILE",
                         shown, kKeyFileHeader));
    }
    // The parser's message does not know the file, so it is caught and thrown again with the name.
    try {
        return Ed25519Key::from_seed_hex(trimmed.substr(line_end + 1));
    } catch (const std::exception& e) {
        fail(fmt::format("the key file {} is damaged: {}", shown, e.what()));
    }
}

Ed25519Key write_new_key_file(const fs::path& file) {
    const std::string shown = platform::path_utf8_lossy(file);
    // The key is made before the file, so a failed generation leaves no empty file behind.
    const Ed25519Key key = Ed25519Key::generate();
    // Created new and readable by its owner only before the seed is in it.
    auto out = platform::NewFile::create(file, false);
    if (!out) fail(fmt::format("cannot create the key file {}: {}", shown, out.error().message()));
    // Each step runs only if the one before succeeded, and the key is returned only when all three
    // did.
    base::Status written = out->write_all(key_file_text(key));
    if (written) written = out->flush();
    if (written) written = out->close();
    if (!written) {
        std::error_code ignored;
        // A half-written file would block the next attempt, as the file must not exist yet. A
        // failure to remove it is ignored so that the write error is the one reported. When
        // creation itself fails nothing is removed, since the file there may be an existing key.
        fs::remove(file, ignored);
        fail(fmt::format("cannot write the key file {}: {}", shown, written.error().message()));
    }
    return key;
}

}  // namespace vesnor::release
