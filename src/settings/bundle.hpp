#pragma once
// The project bundle: what the launcher knows about the project it serves
// (title, site, update servers, release key, feed publishing targets, page
// links, window size). Built into the program as TOML text; in preview mode a
// preview file replaces it. Read-only after start-up; consumers keep copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/record.hpp"

namespace vesnor::settings {

// The project site's root address; also the value of `site_url` when missing.
inline constexpr std::string_view kProjectSiteUrl = "https://vesnor.net";
// Update address of the fallback bundle: a reserved example host where no update server answers.
inline constexpr std::string_view kFallbackUpdateServerUrl = "https://updates.example.com/vesnor/custom";

struct UpdateMirrorEntry {
    std::string name;
    std::string url;

    bool operator==(const UpdateMirrorEntry&) const = default;
};
using UpdateMirrorList = std::vector<UpdateMirrorEntry>;

struct FeedPublishTarget {
    std::string name;
    std::string ssh_host;
    std::uint16_t ssh_port = 22;
    std::string ssh_user;
    // Secret of the deployment: never built in, never logged or shown. Empty
    // means the target has no credentials (the publishing task skips it).
    std::string ssh_password;
    std::string remote_updater_dir;
    // The SSH host key the server must present, as `ssh-keygen -lf` prints its
    // fingerprint: "SHA256:" and the unpadded Base64 of the key's SHA-256.
    // Empty: no key is trusted and nothing is uploaded to the target.
    std::string ssh_host_key;

    bool operator==(const FeedPublishTarget&) const = default;
};

struct LauncherLinks {
    std::string account;
    std::string register_;  // key "register"
    std::string forum;
    std::string support;
    std::string donate;
    std::string telegram;
    std::string discord;

    bool operator==(const LauncherLinks&) const = default;
};

struct LauncherBundle {
    std::string updater_version = "1.0.0";
    std::string project_name = "Qexland II Project";
    std::string site_url = std::string(kProjectSiteUrl);
    std::string home_hero_servers_url;
    std::string launcher_streams_url;
    std::string update_server_url;
    std::vector<std::string> mirrors;
    std::vector<UpdateMirrorEntry> update_mirrors;
    std::vector<FeedPublishTarget> feed_publish;
    std::string manifest_public_key;
    std::string news_feed_url;
    std::string changelog_feed_url;
    std::string background_image_url;
    std::uint32_t window_width = 1100;
    std::uint32_t window_height = 900;
    bool show_classic_client = false;
    LauncherLinks links;
    bool dev_mode = false;

    bool operator==(const LauncherBundle&) const = default;
};

// The three keys of a preview file beyond the bundle's own.
struct LauncherPreviewFile {
    LauncherBundle bundle;  // the bundle keys, at the file's top level
    std::string background_image_path;
    std::string launcher_logo_path;
    std::string design_id;
};

// What preview mode hands the main window: trimmed values, absent when blank.
struct PreviewAssets {
    std::optional<std::string> background_image_path;  // file path as written (relative stays relative)
    std::optional<std::string> launcher_logo_path;
    std::optional<std::string> design_id;

    bool operator==(const PreviewAssets&) const = default;
};

struct PreviewBundle {
    LauncherBundle bundle;
    PreviewAssets assets;
};

constexpr auto describe(base::rec::Tag<UpdateMirrorEntry>) {
    return base::rec::record<UpdateMirrorEntry>("UpdateMirrorEntry", base::rec::opt("name", &UpdateMirrorEntry::name),
                                          base::rec::opt("url", &UpdateMirrorEntry::url));
}

constexpr auto describe(base::rec::Tag<FeedPublishTarget>) {
    return base::rec::record<FeedPublishTarget>("FeedPublishTarget", base::rec::opt("name", &FeedPublishTarget::name),
                                          base::rec::opt("ssh_host", &FeedPublishTarget::ssh_host),
                                          base::rec::opt("ssh_port", &FeedPublishTarget::ssh_port),
                                          base::rec::opt("ssh_user", &FeedPublishTarget::ssh_user),
                                          base::rec::opt("ssh_password", &FeedPublishTarget::ssh_password),
                                          base::rec::opt("remote_updater_dir", &FeedPublishTarget::remote_updater_dir),
                                          // Only by key: the array form holds the first six values.
                                          base::rec::keyed("ssh_host_key", &FeedPublishTarget::ssh_host_key));
}

constexpr auto describe(base::rec::Tag<LauncherLinks>) {
    return base::rec::record<LauncherLinks>("LauncherLinks", base::rec::opt("account", &LauncherLinks::account),
                                      base::rec::opt("register", &LauncherLinks::register_),
                                      base::rec::opt("forum", &LauncherLinks::forum),
                                      base::rec::opt("support", &LauncherLinks::support),
                                      base::rec::opt("donate", &LauncherLinks::donate),
                                      base::rec::opt("telegram", &LauncherLinks::telegram),
                                      base::rec::opt("discord", &LauncherLinks::discord));
}

constexpr auto describe(base::rec::Tag<LauncherBundle>) {
    using B = LauncherBundle;
    return base::rec::record<B>("LauncherBundle", base::rec::opt("updater_version", &B::updater_version),
                          base::rec::opt("project_name", &B::project_name), base::rec::opt("site_url", &B::site_url),
                          base::rec::opt("home_hero_servers_url", &B::home_hero_servers_url),
                          base::rec::opt("launcher_streams_url", &B::launcher_streams_url),
                          base::rec::opt("update_server_url", &B::update_server_url), base::rec::opt("mirrors", &B::mirrors),
                          base::rec::opt("update_mirrors", &B::update_mirrors), base::rec::opt("feed_publish", &B::feed_publish),
                          base::rec::opt("manifest_public_key", &B::manifest_public_key),
                          base::rec::opt("news_feed_url", &B::news_feed_url),
                          base::rec::opt("changelog_feed_url", &B::changelog_feed_url),
                          base::rec::opt("background_image_url", &B::background_image_url),
                          base::rec::opt("window_width", &B::window_width), base::rec::opt("window_height", &B::window_height),
                          base::rec::opt("show_classic_client", &B::show_classic_client), base::rec::opt("links", &B::links),
                          base::rec::opt("dev_mode", &B::dev_mode));
}

// The bundle text built into the program (TOML).
std::string_view builtin_bundle_text();

// Test programs only: load_launcher_bundle reads this text instead of the
// built-in one (a test deployment on loopback addresses).
void set_builtin_bundle_text_for_testing(std::string text);

// Reads a bundle from TOML text; any failure gives the fallback bundle, silently.
LauncherBundle parse_launcher_bundle_text(std::string_view text);

// The built-in bundle (or the fallback), with the publishing passwords taken
// from the environment (see apply_feed_publish_passwords). Never fails.
LauncherBundle load_launcher_bundle();

LauncherBundle fallback_launcher_bundle();

// Name of the environment variable that holds a publishing target's SSH
// password: "VESNOR_FEED_PASSWORD_" + the target name with ASCII letters
// upper-cased and every other character that is not an ASCII letter or digit
// replaced by one "_" ("Server EU" -> VESNOR_FEED_PASSWORD_SERVER_EU). Empty
// for a blank name. A variable that is unset leaves the target without
// credentials; the value is a secret and is never logged.
std::string feed_publish_password_variable(std::string_view target_name);

// Fills the empty ssh_password of every target from its environment variable;
// a target without one keeps an empty password (no credentials).
void apply_feed_publish_passwords(LauncherBundle& bundle);

// Reads the preview file named on the command line (UTF-8 path as written).
// Its publishing targets get no password from the environment: those belong
// to the built-in targets only.
// Errors: the system's file error unchanged, or
// "Некорректный TOML предпросмотра ({path}): {reader's text}".
base::Result<PreviewBundle> read_preview_file(std::string_view path);

}  // namespace vesnor::settings
