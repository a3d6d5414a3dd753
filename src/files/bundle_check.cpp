/*
 * Turns the TOML text of a launcher bundle into a list of readable problems. bundle_problems first
 * reads the text as a typed bundle, and a failure there ends the check with that one problem.
 * Otherwise three checks append to one shared list: key names against the field descriptions, the
 * release key, then each publishing target. The key names need a second parse into a node tree,
 * since that tree holds the keys as written and their lines.
 */
#include "files/bundle_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "settings/bundle.hpp"
#include "files/signature.hpp"

namespace vesnor::files {

namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";
// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters; one "=" would bring
// it to the full 44.
constexpr std::size_t kFingerprintBase64Length = 43;  // 32 bytes, unpadded

// Every release, launcher update and mods catalog is checked against this key;
// a launcher without one checks no signature and runs any update it is offered.
void check_release_key(const settings::LauncherBundle& bundle, BundleCheckOptions options,
                       std::vector<std::string>& problems) {
    // Trimmed first, so a key of spaces counts as missing. The opt-out excuses just an empty key:
    // a key that is present but malformed is reported even with allow_no_release_key set.
    const std::string_view key = base::text::trim(bundle.manifest_public_key);
    if (key.empty()) {
        if (!options.allow_no_release_key) {
            problems.push_back(
                "manifest_public_key: missing or empty; a launcher without the release key checks no signature "
                "and runs any launcher update a server offers (a development build without one: "
                "-DVESNOR_UNSIGNED_DEV_BUILD=ON)");
        }
        return;
    }
    if (base::Status valid = files::check_ed25519_public_key(key); !valid) {
        problems.push_back(fmt::format("manifest_public_key: {}", valid.error().message()));
    }
}

// A target with a host publishes only to a server that presents the key it
// names, and its password never goes into the program players download.
void check_publish_target(const settings::FeedPublishTarget& target, std::size_t index, std::vector<std::string>& problems) {
    // Comes before the blank-host return below, so a password is reported even for a target that
    // has no host. `index` counts from 0 and the message from 1: the first target reads
    // "feed_publish[1]".
    if (!target.ssh_password.empty()) {
        problems.push_back(fmt::format(
            "feed_publish[{}] ({}).ssh_password: a password in the bundle is built into every player's launcher; "
            "remove it and set {} on the publishing machine instead",
            index + 1, target.name, settings::feed_publish_password_variable(target.name)));
    }
    // Without a host there is no server to identify, so such a target needs no host key.
    if (base::text::is_blank(target.ssh_host)) return;
    const std::string field = fmt::format("feed_publish[{}] ({}).ssh_host_key", index + 1, target.name);
    const std::string_view key = base::text::trim(target.ssh_host_key);
    if (key.empty()) {
        problems.push_back(fmt::format(
            "{}: missing; nothing is uploaded to a server whose host key is not given (ssh-keygen -lf of its key)",
            field));
    } else if (!is_host_key_fingerprint(key)) {
        problems.push_back(fmt::format("{}: \"{}\" is not a fingerprint as ssh-keygen -lf prints it (SHA256:...)",
                                       field, key));
    }
}

// The key names `T` accepts, taken from settings::describe through a tag, so no `T` is built. A
// field added to that description is accepted here too, with no second list to maintain.
template <class T>
std::vector<std::string_view> known_keys() {
    std::vector<std::string_view> keys;
    base::rec::for_each_field(settings::describe(base::rec::Tag<T>{}),
                        [&](const auto& field, std::size_t) { keys.push_back(field.key); });
    return keys;
}

// A key the launcher does not know is ignored without a word: a misspelt
// manifest_public_key would leave the launcher without a release key.
void check_keys_of(const base::toml_record::Node& table, const std::vector<std::string_view>& known,
                   const std::string& prefix, std::vector<std::string>& problems) {
    if (table.kind != base::toml_record::Node::Table) return;  // the array form holds values only
    // keys[i] and items[i] belong together: the name comes from one and its line from the other.
    // The loop goes on after an unknown key, so one run reports them all.
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        if (std::find(known.begin(), known.end(), table.keys[i]) != known.end()) continue;
        problems.push_back(fmt::format("{}{}: not a key of the bundle (line {}); the launcher would ignore it",
                                       prefix, table.keys[i], table.items[i].line));
    }
}

// Checks each entry of an array of tables, with its position from 1 in the prefix: an unknown key
// "adress" in the second mirror is reported as "update_mirrors[2].adress". A value that is not an
// array is passed over.
void check_table_list(const base::toml_record::Node& list, const std::vector<std::string_view>& known,
                      std::string_view name, std::vector<std::string>& problems) {
    if (list.kind != base::toml_record::Node::Array) return;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        check_keys_of(list.items[i], known, fmt::format("{}[{}].", name, i + 1), problems);
    }
}

// Checks the top level first, then the three keys that hold tables of their own. Another nested
// table added to the bundle needs its own line here, or unknown keys inside it go unreported.
void check_known_keys(std::string_view text, std::vector<std::string>& problems) {
    auto root = base::toml_record::parse_document(text);
    if (!root) return;  // reported by the reader already
    check_keys_of(*root, known_keys<settings::LauncherBundle>(), "", problems);
    for (std::size_t i = 0; i < root->keys.size(); ++i) {
        const std::string& key = root->keys[i];
        const base::toml_record::Node& value = root->items[i];
        if (key == "update_mirrors") check_table_list(value, known_keys<settings::UpdateMirrorEntry>(), key, problems);
        if (key == "feed_publish") check_table_list(value, known_keys<settings::FeedPublishTarget>(), key, problems);
        if (key == "links") check_keys_of(value, known_keys<settings::LauncherLinks>(), "links.", problems);
    }
}

}  // namespace

// The prefix is matched with its exact case and nothing is trimmed, so callers trim first. The
// length test also turns away a padded fingerprint, which has 44 characters after the prefix.
bool is_host_key_fingerprint(std::string_view text) {
    if (!text.starts_with(kFingerprintPrefix)) return false;
    const std::string_view encoded = text.substr(kFingerprintPrefix.size());
    if (encoded.size() != kFingerprintBase64Length) return false;
    std::string padded;
    padded.reserve(encoded.size() + 1);
    padded.append(encoded);
    // The padding is put back for the decoder, making 44 characters, a multiple of four. The
    // decoded size is still compared with 32, so the text has to be real Base64 of the right
    // length.
    padded.push_back('=');
    auto bytes = base::base64::decode(padded);
    return bytes && bytes->size() == 32;
}

// Problems keep the order of the checks. A misspelt manifest_public_key thus gives two: the
// unknown key with its line, then the missing release key, unless the options allow that.
std::vector<std::string> bundle_problems(std::string_view text, BundleCheckOptions options) {
    auto bundle = base::toml_record::read<settings::LauncherBundle>(text);
    if (!bundle) return {fmt::format("the bundle does not read (the launcher would use its fallback): {}",
                                     bundle.error().message())};
    std::vector<std::string> problems;
    check_known_keys(text, problems);
    check_release_key(*bundle, options, problems);
    for (std::size_t i = 0; i < bundle->feed_publish.size(); ++i) {
        check_publish_target(bundle->feed_publish[i], i, problems);
    }
    return problems;
}

}  // namespace vesnor::files
