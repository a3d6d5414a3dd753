#pragma once
// The check a build runs on the bundle it builds in. The launcher takes a
// bundle that does not read as the fallback bundle, and finds a release key
// that is no key or a publishing target without a host key only on a
// player's or an operator's machine; the build stops on them instead, with
// the field and the reason.

#include <string>
#include <string_view>
#include <vector>

namespace vesnor {

// The problems of a bundle's TOML text, each "{field}: {reason}"; empty when
// there is none. A text that does not read as a bundle is one problem, with
// the reader's position.
std::vector<std::string> bundle_problems(std::string_view text);

// Whether `text` is a host key fingerprint as `ssh-keygen -lf` prints it:
// "SHA256:" and the unpadded Base64 of 32 bytes.
bool is_host_key_fingerprint(std::string_view text);

}  // namespace vesnor
