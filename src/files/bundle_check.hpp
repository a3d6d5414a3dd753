#pragma once
// The check a build runs on the bundle it builds in. The launcher takes a
// bundle that does not read as the fallback bundle, ignores a key it does not
// know, and with no release key checks no signature at all (it would run any
// launcher update a server offers); the build stops on these instead, and on
// a release key that is no key or a publishing target without a host key,
// with the field and the reason.

#include <string>
#include <string_view>
#include <vector>

namespace vesnor::files {

struct BundleCheckOptions {
    // A development build's explicit opt-out (CMake option
    // VESNOR_UNSIGNED_DEV_BUILD): the bundle may leave manifest_public_key
    // empty, and the launcher then checks no signature.
    bool allow_no_release_key = false;
};

// The problems of a bundle's TOML text, each "{field}: {reason}"; empty when
// there is none. A text that does not read as a bundle is one problem, with
// the reader's position.
std::vector<std::string> bundle_problems(std::string_view text, BundleCheckOptions options = {});

// Whether `text` is a host key fingerprint as `ssh-keygen -lf` prints it:
// "SHA256:" and the unpadded Base64 of 32 bytes.
bool is_host_key_fingerprint(std::string_view text);

}  // namespace vesnor::files
