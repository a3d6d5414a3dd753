/*
 * Produces the launcher's project bundle from TOML, either the built-in text or a preview file.
 * The built-in route can't fail: unreadable text gives the fallback bundle, and publishing
 * passwords are then filled in from the environment. The preview route reports its errors to the
 * caller and leaves the environment alone. Text set for testing takes the place of the built-in
 * text, so it must be set before load_launcher_bundle runs.
 */
#include "settings/bundle.hpp"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/assets.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "settings/text_file.hpp"

namespace vesnor::settings {

namespace {

// The preview file's own keys; the bundle keys are read from the same table.
struct PreviewKeys {
    std::string background_image_path;
    std::string launcher_logo_path;
    std::string design_id;
};

constexpr auto describe(base::rec::Tag<PreviewKeys>) {
    return base::rec::record<PreviewKeys>("LauncherPreviewFile",
                                    base::rec::opt("background_image_path", &PreviewKeys::background_image_path),
                                    base::rec::opt("launcher_logo_path", &PreviewKeys::launcher_logo_path),
                                    base::rec::opt("design_id", &PreviewKeys::design_id));
}

// Parses the text once and reads the resulting table twice, as bundle and as preview keys, because
// both sets sit side by side at the top level. A failure in either reading rejects the whole file.
base::Result<LauncherPreviewFile> parse_preview_text(std::string_view text) {
    auto doc = base::toml_record::parse_document(text);
    if (!doc) return doc.error();
    auto bundle = base::toml_record::read_node<LauncherBundle>(*doc);
    if (!bundle) return bundle.error();
    auto keys = base::toml_record::read_node<PreviewKeys>(*doc);
    if (!keys) return keys.error();
    LauncherPreviewFile file;
    file.bundle = std::move(*bundle);
    file.background_image_path = std::move(keys->background_image_path);
    file.launcher_logo_path = std::move(keys->launcher_logo_path);
    file.design_id = std::move(keys->design_id);
    return file;
}

// "  logo.png " becomes "logo.png", while "   " becomes no value, so later code needn't tell blank
// from missing.
std::optional<std::string> non_blank_trimmed(std::string_view value) {
    std::string_view t = base::text::trim(value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::string_view builtin_bundle_text() { return base::assets::builtin_bundle_toml; }

// Apart from the update address, the fields keep their defaults, such as a 1100 by 900 window and
// no publishing targets.
LauncherBundle fallback_launcher_bundle() {
    LauncherBundle b;
    b.update_server_url = std::string(kFallbackUpdateServerUrl);
    return b;
}

LauncherBundle parse_launcher_bundle_text(std::string_view text) {
    auto bundle = base::toml_record::read<LauncherBundle>(text);
    if (!bundle) return fallback_launcher_bundle();  // one bad value replaces the whole bundle
    return std::move(*bundle);
}

namespace {
std::optional<std::string> g_bundle_text_for_testing;  // set before start-up, read once
}  // namespace

void set_builtin_bundle_text_for_testing(std::string text) { g_bundle_text_for_testing = std::move(text); }

LauncherBundle load_launcher_bundle() {
    // The test text wins whenever it was set, even to an empty string.
    LauncherBundle bundle = parse_launcher_bundle_text(g_bundle_text_for_testing ? *g_bundle_text_for_testing
                                                                                  : builtin_bundle_text());
    apply_feed_publish_passwords(bundle);
    return bundle;
}

// Works by character, not by byte: "Zürich 2" gives VESNOR_FEED_PASSWORD_Z_RICH_2, with one "_"
// for the two bytes of "ü". Names that differ only in replaced characters, such as "EU-1" and "EU
// 1", share one variable.
std::string feed_publish_password_variable(std::string_view target_name) {
    if (base::text::is_blank(target_name)) return {};
    std::string name = "VESNOR_FEED_PASSWORD_";
    std::size_t pos = 0;
    while (pos < target_name.size()) {
        std::size_t start = pos;
        auto c = base::text::decode_utf8(target_name, pos);
        // Stepping on from start guarantees progress, so malformed input can't stall the loop.
        if (!c) pos = start + 1;  // a malformed byte counts as one character
        if (c && *c >= U'a' && *c <= U'z') {
            name += static_cast<char>(*c - U'a' + U'A');
        } else if (c && ((*c >= U'A' && *c <= U'Z') || (*c >= U'0' && *c <= U'9'))) {
            name += static_cast<char>(*c);
        } else {
            name += '_';
        }
    }
    return name;
}

void apply_feed_publish_passwords(LauncherBundle& bundle) {
    for (auto& target : bundle.feed_publish) {
        // A password already in the bundle takes precedence over the environment.
        if (!target.ssh_password.empty()) continue;
        std::string variable = feed_publish_password_variable(target.name);
        // A blank target name has no variable to look up, so the target stays without credentials.
        if (variable.empty()) continue;
        if (auto value = platform::get_env(variable.c_str())) target.ssh_password = *value;
    }
}

base::Result<PreviewBundle> read_preview_file(std::string_view path) {
    auto text = read_utf8_file(platform::utf8_path(path));
    if (!text) return text.error();  // the system's text, as it stands
    auto parsed = parse_preview_text(*text);
    if (!parsed) {
        // The path is quoted as the user wrote it, and the reader's error is wrapped so its cause
        // stays attached.
        return base::Error::wrap(fmt::format("Некорректный TOML предпросмотра ({}): {}", path, parsed.error().message()),
                           parsed.error());
    }
    PreviewBundle out;
    out.bundle = std::move(parsed->bundle);
    // The paths are trimmed but not resolved or checked for existence here.
    out.assets.background_image_path = non_blank_trimmed(parsed->background_image_path);
    out.assets.launcher_logo_path = non_blank_trimmed(parsed->launcher_logo_path);
    out.assets.design_id = non_blank_trimmed(parsed->design_id);
    // No environment password here: a preview file names its own hosts, and a
    // password meant for a built-in target must never reach one of them.
    return out;
}

}  // namespace vesnor::settings
