#include "release/launcher_update.hpp"

#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "release/release_writer.hpp"
#include "settings/updater_version.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// A version longer than this is no version marker.
constexpr std::size_t kLongestVersion = 64;

bool is_version_text(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Adds the versions of the markers complete in `window` to `found`; the
// number of leading bytes no later marker can start in.
std::size_t scan_markers(std::string_view window, std::set<std::string>& found) {
    const std::string_view prefix = kUpdaterVersionMarkerPrefix;
    for (std::size_t at = window.find(prefix); at != std::string_view::npos; at = window.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        const std::size_t end = window.find('\0', start);
        if (end == std::string_view::npos && window.size() - start <= kLongestVersion) return at;  // goes on in the next block
        if (end == std::string_view::npos || end - start > kLongestVersion) continue;
        if (const std::string_view version = window.substr(start, end - start); is_version_text(version)) {
            found.emplace(version);
        }
    }
    return window.size() < prefix.size() ? 0 : window.size() - prefix.size() + 1;
}

std::string channel_file(std::string_view channel, std::string_view name) { return fmt::format("{}/{}", channel, name); }

}  // namespace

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
    write_file(root / platform::utf8_path(channel_file(channel, "Launcher.exe")), program);
    std::string text = launcher_version_json(spec, key);
    write_file(root / platform::utf8_path(channel_file(channel, "version.json")), text);
    return text;
}

std::string read_launcher_version_marker(const fs::path& program) {
    const std::string shown = platform::path_utf8_lossy(program);
    auto in = platform::InputFile::open(program);
    if (!in) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, in.error().message()));
    std::set<std::string> found;
    std::string window;
    std::vector<std::uint8_t> block(kContentBlock);
    for (;;) {
        auto n = in->read(block);
        if (!n) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, n.error().message()));
        if (*n == 0) break;
        window.append(reinterpret_cast<const char*>(block.data()), *n);
        window.erase(0, scan_markers(window, found));
    }
    if (found.empty()) {
        throw std::runtime_error(fmt::format("{} holds no launcher version marker (\"{}\"): it is not a Launcher "
                                             "built by this project",
                                             shown, kUpdaterVersionMarkerPrefix));
    }
    if (found.size() > 1) {
        throw std::runtime_error(fmt::format("{} holds more than one launcher version marker: {}", shown,
                                             fmt::join(found, ", ")));
    }
    return *found.begin();
}

PreparedLauncherUpdate prepare_launcher_update(const fs::path& program, std::string_view channel,
                                               std::string_view version, const Ed25519Key& key) {
    PreparedLauncherUpdate out;
    out.program = program;
    out.channel = std::string(channel);
    out.version = read_launcher_version_marker(program);
    if (!version.empty() && version != out.version) {
        throw std::runtime_error(fmt::format(
            "--launcher-version {} differs from the version built into {} ({}, the bundle's updater_version it "
            "was built with): the launcher would offer itself an update at every start. Build the launcher with "
            "updater_version = \"{}\", or publish it as {}",
            version, platform::path_utf8_lossy(program), out.version, version, out.version));
    }
    out.digest = digest_content(ContentSource{{}, program}, true);
    LauncherVersionSpec spec;
    spec.version = out.version;
    spec.sha256 = out.digest.sha256;
    out.descriptor = launcher_version_json(spec, &key);
    return out;
}

void publish_launcher_update(const fs::path& root, const PreparedLauncherUpdate& update) {
    store_plain(ContentSource{{}, update.program}, root / platform::utf8_path(channel_file(update.channel, "Launcher.exe")),
                update.digest);
    store_text(root / platform::utf8_path(channel_file(update.channel, "version.json")), update.descriptor);
}

}  // namespace vesnor::release
