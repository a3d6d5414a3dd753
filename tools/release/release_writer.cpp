#include "release/release_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zstd.h>

#include "core/base64.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/path_text.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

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

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("release: " + what); }

Pkey private_key(const std::array<std::uint8_t, 32>& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) fail("cannot load an Ed25519 private key");
    return key;
}

std::array<std::uint8_t, 32> raw_public(EVP_PKEY* key) {
    std::array<std::uint8_t, 32> out{};
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) fail("no raw public key");
    return out;
}

std::string folder_of(ReleasePlace place, const std::string& edition) {
    switch (place) {
        case ReleasePlace::Edition: return "game/" + edition + "/";
        case ReleasePlace::Game: return "game/";
        case ReleasePlace::Root: return "";
    }
    return "";
}

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string generic_utf8(const fs::path& p) {
    const std::u8string u8 = p.generic_u8string();
    return std::string(u8.begin(), u8.end());
}

using platform::utf8_path;

}  // namespace

// ---------------------------------------------------------------- keys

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
    hex = text::trim(hex);
    if (hex.size() != 64) fail("a private seed is 64 hex characters");
    Ed25519Key out;
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        if (std::sscanf(std::string(hex.substr(2 * i, 2)).c_str(), "%2x", &value) != 1) fail("bad hex in the seed");
        out.seed_[i] = static_cast<std::uint8_t>(value);
    }
    out.public_ = raw_public(private_key(out.seed_).get());
    return out;
}

std::string Ed25519Key::seed_hex() const { return text::hex_lower(seed_); }

std::string Ed25519Key::public_key_hex() const { return text::hex_lower(public_); }

std::string Ed25519Key::sign_base64(std::string_view message) const {
    Pkey key = private_key(seed_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t sig_len = sig.size();
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        sig_len != sig.size()) {
        fail("Ed25519 signing failed");
    }
    return base64::encode(sig);
}

// ---------------------------------------------------------------- files

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write " + path.string());
}

std::string launcher_version_signed_text(std::string_view version, std::string_view sha256) {
    return fmt::format("{}\n{}", version, sha256);
}

std::string launcher_version_json(const LauncherVersionSpec& spec, const Ed25519Key* key) {
    json::Value doc = json::Value::object();
    doc["version"] = spec.version;
    doc["url"] = spec.url;
    doc["sha256"] = spec.sha256;
    doc["changelog"] = spec.changelog;
    if (key != nullptr && spec.signature != LauncherVersionSpec::Signature::Missing) {
        const std::string signed_text = launcher_version_signed_text(spec.version, spec.sha256);
        doc["sig"] = key->sign_base64(spec.signature == LauncherVersionSpec::Signature::Valid ? signed_text
                                                                                              : signed_text + "!");
    }
    return json::write_pretty(doc);
}

std::string write_launcher_update(const fs::path& root, std::string_view channel, std::string_view version,
                                  std::string_view program, const Ed25519Key* key) {
    LauncherVersionSpec spec;
    spec.version = std::string(version);
    spec.sha256 = hash::sha256_hex(program);
    const fs::path folder = root / utf8_path(channel);
    write_file(folder / "Launcher.exe", program);
    std::string text = launcher_version_json(spec, key);
    write_file(folder / "version.json", text);
    return text;
}

std::string zstd_compress(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) fail(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::vector<ReleaseFile> read_release_files(const fs::path& folder) {
    std::vector<ReleaseFile> out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) fail("cannot read " + item.path().string());
        ReleaseFile file;
        file.path = generic_utf8(fs::relative(item.path(), folder));
        file.content = std::move(content);
        out.push_back(std::move(file));
    }
    std::sort(out.begin(), out.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    return out;
}

// ---------------------------------------------------------------- release

namespace {

// The blobs and the file-level manifest; its body, digest and place go to `built`.
void write_manifest(BuiltRelease& built, const ReleaseSpec& spec, const std::string& base) {
    const fs::path& root = built.root;
    const std::string data_base = spec.data_base_url.empty() ? base + "/cas" : spec.data_base_url;
    // Blobs are stored where data_base_url points when it lies under the base address.
    std::string blob_folder = "cas";
    if (!spec.data_base_url.empty() && spec.data_base_url.starts_with(base + "/")) {
        blob_folder = strip_trailing_slashes(spec.data_base_url.substr(base.size() + 1));
    }

    manifest_v2::ManifestV2 v2;
    v2.schema = spec.manifest_schema;
    v2.version = spec.version;
    v2.data_base_url = data_base;
    v2.mandatory_update = spec.mandatory_update;
    v2.prune_extra_client_files = spec.prune_extra_client_files;
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        const ReleaseFile& file = spec.files[i];
        const std::string hash = hash::blake3_hex(file.content);
        const std::string blob = zstd_compress(spec.corrupt_first_blob && i == 0 ? file.content + "!" : file.content);
        const std::string blob_path = fmt::format("{}/{}/{}.zst", blob_folder, hash.substr(0, 2), hash);
        write_file(root / utf8_path(blob_path), blob);
        built.blob_paths.push_back(blob_path);
        v2.files.push_back({file.path, hash, file.content.size(), blob.size(), file.last_update, file.force});
    }
    if (spec.extra_entry_path) {
        v2.files.push_back({*spec.extra_entry_path, hash::blake3_hex("extra"), 5, 14, 1, false});
    }
    built.manifest_body = json::write_pretty(v2);
    built.manifest_blake3 = hash::blake3_hex(built.manifest_body);
    built.manifest_path = spec.manifest_url.empty()
                              ? fmt::format("game/manifests/{}-{}.json", spec.edition, spec.version)
                              : spec.manifest_url;
    std::string stored_at = built.manifest_path;
    while (!stored_at.empty() && stored_at.front() == '/') stored_at.erase(0, 1);
    write_file(root / utf8_path(stored_at), built.manifest_body);
    built.expected_manifest = manifest_v2::manifest_from_v2(v2);
}

// The signed release pointer "current.json" naming the manifest `built` holds.
void write_pointer(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key) {
    manifest_v2::ReleasePointer& pointer = built.pointer;
    pointer.schema = spec.pointer_schema;
    pointer.manifest_version = spec.version;
    switch (spec.pointer_digest) {
        case PointerDigest::Exact: pointer.manifest_blake3 = built.manifest_blake3; break;
        case PointerDigest::UpperWithBlanks: pointer.manifest_blake3 = " " + upper_ascii(built.manifest_blake3) + "\t"; break;
        case PointerDigest::Wrong: pointer.manifest_blake3 = hash::blake3_hex(built.manifest_body + "stale"); break;
    }
    pointer.manifest_url = built.manifest_path;
    const std::string signed_text = manifest_v2::release_pointer_signed_text(pointer);
    pointer.sig = key.sign_base64(spec.bad_pointer_signature ? signed_text + "!" : signed_text);
    built.pointer_json = json::write_pretty(pointer);
    built.pointer_path = folder_of(spec.pointer_place, spec.edition) + "current.json";
    write_file(built.root / utf8_path(built.pointer_path), built.pointer_json);
}

// One entry of the older manifest; the file itself (and its ".zst") goes under "game/".
manifest_v2::FileEntry write_legacy_file(const fs::path& root, const ReleaseSpec& spec, const ReleaseFile& file) {
    manifest_v2::FileEntry entry;
    entry.path = file.path;
    entry.size = file.content.size();
    entry.sha256 = hash::sha256_hex(file.content);
    entry.blake3 = hash::blake3_hex(file.content);
    entry.force = file.force;
    entry.lastUpdateFile = file.last_update;
    const fs::path plain = root / "game" / utf8_path(file.path);
    write_file(plain, file.content);
    if (spec.legacy_compressed) {
        const std::string packed = zstd_compress(file.content);
        fs::path zst = plain;
        zst += ".zst";
        write_file(zst, packed);
        entry.compressed = true;
        entry.compressed_size = packed.size();
    }
    return entry;
}

// The older "manifest.json" with its "manifest.sig" and the files under "game/".
void write_legacy(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key) {
    manifest_v2::Manifest legacy;
    legacy.version = spec.version;
    legacy.base_url = spec.legacy_base_url;
    legacy.mandatory_update = spec.mandatory_update;
    legacy.prune_extra_client_files = spec.prune_extra_client_files;
    for (const ReleaseFile& file : spec.files) legacy.files.push_back(write_legacy_file(built.root, spec, file));
    if (spec.extra_entry_path) {
        manifest_v2::FileEntry extra;
        extra.path = *spec.extra_entry_path;
        extra.size = 5;
        extra.sha256 = hash::sha256_hex("extra");
        legacy.files.push_back(std::move(extra));
    }
    built.legacy_body = json::write_pretty(legacy);
    built.expected_legacy_manifest = legacy;
    built.legacy_path = folder_of(spec.legacy_place, spec.edition) + "manifest.json";
    write_file(built.root / utf8_path(built.legacy_path), built.legacy_body);
    if (spec.write_legacy_signature) {
        built.legacy_signature =
            key.sign_base64(spec.bad_legacy_signature ? built.legacy_body + " " : built.legacy_body) + "\n";
        write_file(built.root / utf8_path(folder_of(spec.legacy_place, spec.edition) + "manifest.sig"),
                   built.legacy_signature);
    }
}

}  // namespace

BuiltRelease write_release(const fs::path& root, const ReleaseSpec& spec, const Ed25519Key& key) {
    BuiltRelease built;
    built.root = root;
    fs::create_directories(root);
    if (spec.write_pointer) {
        write_manifest(built, spec, strip_trailing_slashes(spec.base_url));
        write_pointer(built, spec, key);
    }
    if (spec.write_legacy) write_legacy(built, spec, key);
    return built;
}

}  // namespace vesnor::release
