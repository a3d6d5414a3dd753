#pragma once
// The key a site is signed with. Launchers trust one public key, built into
// their bundle: a release signed with another key over a site they read would
// make every one of them report tampering. So a publication checks the
// pointers already on the site against the key it was given, and signs with
// another one only when the operator says the key changes.

#include <filesystem>

#include "release/signing_key.hpp"

namespace vesnor::release {

// Throws std::runtime_error, naming the pointer, the key file given and its
// public key, when a release pointer under `out` does not verify with `key`,
// unless `rotate` is set. A pointer that cannot be read as one is left to the
// version guard.
void check_site_key(const std::filesystem::path& out, const Ed25519Key& key, const std::filesystem::path& key_file,
                    bool rotate);

}  // namespace vesnor::release
