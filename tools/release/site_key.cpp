#include "release/site_key.hpp"

#include <fmt/format.h>

#include "files/signature.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "release/tool_error.hpp"
#include "shared/manifest_v2.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// Every place a pointer of this tool can stand, for either edition.
constexpr const char* kPointerPlaces[] = {"game/interlude/current.json", "game/classic/current.json",
                                          "game/current.json", "current.json"};

// True when the pointer at `at` is a pointer whose signature does not verify with `key`.
bool signed_by_another_key(const fs::path& at, const Ed25519Key& key) {
    auto bytes = platform::read_file(at);
    if (!bytes) return false;
    auto pointer = shared::parse_release_pointer(*bytes);
    if (!pointer) return false;
    const std::string signed_text = shared::release_pointer_signed_text(*pointer);
    return !files::verify_ed25519_signature(std::string_view(signed_text), pointer->sig, key.public_key_hex()).ok();
}

}  // namespace

void check_site_key(const fs::path& out, const Ed25519Key& key, const fs::path& key_file, bool rotate) {
    if (rotate) return;
    for (const char* place : kPointerPlaces) {
        const fs::path at = out / platform::utf8_path(place);
        if (!signed_by_another_key(at, key)) continue;
        // An Ed25519 signature does not tell which key made it; the operator's bundle does.
        fail(fmt::format(
            "{} is signed with another key than --key {} (public key {}): the site's launchers trust the key "
            "whose public half their bundle holds as manifest_public_key, and would refuse whatever this key "
            "signs. Publish with the key that signed the site, or, when the site moves to this key on purpose "
            "(launchers built with its public key are out), add --rotate-key",
            shown(at), shown(key_file), key.public_key_hex()));
    }
}

}  // namespace vesnor::release
