#include "files/bundle_check.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "settings/bundle.hpp"
#include "files/signature.hpp"

namespace vesnor {

namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";
constexpr std::size_t kFingerprintBase64Length = 43;  // 32 bytes, unpadded

// Every release, launcher update and mods catalog is checked against this key.
void check_release_key(const LauncherBundle& bundle, std::vector<std::string>& problems) {
    const std::string_view key = text::trim(bundle.manifest_public_key);
    if (key.empty()) return;  // no key: signatures are not checked
    if (Status valid = patcher::check_ed25519_public_key(key); !valid) {
        problems.push_back(fmt::format("manifest_public_key: {}", valid.error().message()));
    }
}

// A target with a host publishes only to a server that presents the key it names.
void check_publish_target(const FeedPublishTarget& target, std::size_t index, std::vector<std::string>& problems) {
    if (text::is_blank(target.ssh_host)) return;
    const std::string field = fmt::format("feed_publish[{}] ({}).ssh_host_key", index + 1, target.name);
    const std::string_view key = text::trim(target.ssh_host_key);
    if (key.empty()) {
        problems.push_back(fmt::format(
            "{}: missing; nothing is uploaded to a server whose host key is not given (ssh-keygen -lf of its key)",
            field));
    } else if (!is_host_key_fingerprint(key)) {
        problems.push_back(fmt::format("{}: \"{}\" is not a fingerprint as ssh-keygen -lf prints it (SHA256:...)",
                                       field, key));
    }
}

}  // namespace

bool is_host_key_fingerprint(std::string_view text) {
    if (!text.starts_with(kFingerprintPrefix)) return false;
    const std::string_view encoded = text.substr(kFingerprintPrefix.size());
    if (encoded.size() != kFingerprintBase64Length) return false;
    std::string padded;
    padded.reserve(encoded.size() + 1);
    padded.append(encoded);
    padded.push_back('=');
    auto bytes = base64::decode(padded);
    return bytes && bytes->size() == 32;
}

std::vector<std::string> bundle_problems(std::string_view text) {
    auto bundle = toml_record::read<LauncherBundle>(text);
    if (!bundle) return {fmt::format("the bundle does not read (the launcher would use its fallback): {}",
                                     bundle.error().message())};
    std::vector<std::string> problems;
    check_release_key(*bundle, problems);
    for (std::size_t i = 0; i < bundle->feed_publish.size(); ++i) {
        check_publish_target(bundle->feed_publish[i], i, problems);
    }
    return problems;
}

}  // namespace vesnor
