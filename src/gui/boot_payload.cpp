/*
 * Assembles the JSON object the main page starts from and wraps it in a script call.
 * build_boot_payload first works out the feed addresses, stream sources and mirrors, then fills
 * the object key by key, and boot_script turns the result into text. No feed is fetched here: the
 * news and change-log data go out as null beside their addresses. Preview images are read from
 * disk and embedded as data URLs, with the built-in pictures as the fallback. The functions keep
 * no state between calls.
 */
#include "gui/boot_payload.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "settings/feed_seen.hpp"
#include "gui/feeds.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/mirrors.hpp"
#include "settings/utils.hpp"

namespace vesnor::gui {

namespace {

// Limit on the raw file, before encoding. Base64 writes 4 characters for every 3 bytes, so a file
// of exactly 12,000,000 bytes is still accepted and adds 16,000,000 characters to the payload.
constexpr std::size_t kMaxImageBytes = 12'000'000;

// Goes by the extension alone; the content is not looked at. The returned view points at a string
// literal, so it outlives the call.
std::optional<std::string_view> image_mime(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    if (name.empty() || name == ".." || name == ".") return std::nullopt;
    auto ext = platform::path_utf8(name.extension());
    // The extension includes its dot, so a size below 2 means no extension or a bare dot, as in
    // "photo.". Past this test substr(1) drops the dot: ".JPG" becomes "jpg".
    if (!ext || ext->size() < 2) return std::nullopt;
    std::string lower = base::text::to_lower_ascii(ext->substr(1));
    if (lower == "png") return "image/png";
    if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
    if (lower == "gif") return "image/gif";
    if (lower == "bmp") return "image/bmp";
    if (lower == "webp") return "image/webp";
    return std::nullopt;
}

// The built-in picture covers both cases: no path given, and a path whose file
// image_mime_from_extension turns down.
std::string preview_image_or(const std::optional<std::string>& path, const std::string& builtin) {
    if (!path) return builtin;
    return image_mime_from_extension(platform::utf8_path(*path)).value_or(builtin);
}

base::json::Value mirrors_json(const std::vector<settings::UpdateMirrorEntry>& entries) {
    base::json::Value list = base::json::Value::array();
    for (const auto& e : entries) list.push_back(base::json::Value{{"name", e.name}, {"url", e.url}});
    return list;
}

// Only the account link has a fallback: when it is blank after trimming, the site address takes
// its place. The other links pass through as they are, empty ones included.
base::json::Value links_json(const settings::LauncherBundle& bundle) {
    const settings::LauncherLinks& l = bundle.links;
    std::string account(base::text::trim(l.account));
    if (account.empty()) account = std::string(base::text::trim(bundle.site_url));
    return base::json::Value{{"account", account},     {"register", l.register_}, {"forum", l.forum},
                       {"support", l.support},   {"donate", l.donate},      {"telegram", l.telegram},
                       {"discord", l.discord}};
}

}  // namespace

std::optional<std::string> image_mime_from_extension(const std::filesystem::path& path) {
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto mime = image_mime(path);
    if (!mime || bytes->empty() || bytes->size() > kMaxImageBytes) return std::nullopt;
    return base::base64::data_url(*mime, *bytes);
}

// Both addresses come from the same base, so news and change log are not mixed between servers
// once a base is found. The base is trimmed before the test, and the added paths bring their own
// leading slash.
FeedAddresses feed_addresses(std::string_view chosen_source, const settings::LauncherBundle& bundle) {
    std::string base = settings::trim_trailing_slash(chosen_source);
    if (base.empty()) base = settings::trim_trailing_slash(bundle.update_server_url);
    if (!base.empty()) return {base + "/updater/news.json", base + "/updater/changelog.json"};
    return {std::string(base::text::trim(bundle.news_feed_url)), std::string(base::text::trim(bundle.changelog_feed_url))};
}

base::json::Value build_boot_payload(BootInputs in) {
    const settings::LauncherBundle& b = in.bundle;
    const settings::LauncherSettings& s = in.settings;
    FeedAddresses feeds = feed_addresses(in.chosen_source, b);
    std::vector<std::string> streams = stream_sources(feed_update_bases(in.chosen_source, b), b);
    std::vector<settings::UpdateMirrorEntry> mirrors = settings::update_mirror_entries(b);
    // Stands in for the image paths outside preview mode, so both lookups below end in the
    // built-in pictures. It is a named object because the two references may bind to it and must
    // not outlive it.
    const std::optional<std::string> none;
    const auto& background = in.preview ? in.preview->background_image_path : none;
    const auto& logo = in.preview ? in.preview->launcher_logo_path : none;

    base::json::Value p = base::json::Value::object();
    p["projectTitle"] = b.project_name;
    p["versionText"] = in.version_text;
    p["serverPanel"] = in.server_panel;
    p["langCode"] = settings::resolve_language_code(s.language);
    p["langCatalog"] = std::move(in.lang_catalog);
    p["newsFeedUrl"] = feeds.news;
    p["newsFeedData"] = nullptr;
    p["changelogFeedUrl"] = feeds.changelog;
    p["changelogFeedData"] = nullptr;
    // front() needs a non-empty list, which stream_sources provides by ending with the built-in
    // address. Only the first candidate goes to the page.
    p["streamsFeedUrl"] = streams.front();
    p["deferFeeds"] = true;
    p["backgroundImageUrl"] = std::string(base::text::trim(b.background_image_url));
    p["backgroundDataUrl"] = preview_image_or(background, in.builtin_background_data_url);
    p["logoDataUrl"] = preview_image_or(logo, in.builtin_logo_data_url);
    // With a single mirror there is nothing to choose, so the picker appears from two entries on.
    p["showMirrorPicker"] = mirrors.size() >= 2;
    p["updateMirrors"] = mirrors_json(mirrors);
    p["mirrorPreferredUrl"] = s.preferred_update_server_url;
    // The source in use may differ from the saved preference above, so each has its own key.
    p["mirrorActiveUrl"] = settings::trim_trailing_slash(in.chosen_source);
    p["feedSeen"] = settings::feed_seen_sections(in.feed_seen);
    p["showClassicClient"] = b.show_classic_client;
    p["activeClient"] = std::string(settings::display_client_kind(s.active_client));
    p["gamePaths"] = base::json::Value{{"interlude", s.interlude_game_path}, {"classic", s.classic_game_path}};
    p["modsSnapshot"] = std::move(in.mods_view);
    p["urls"] = links_json(b);
    return p;
}

// The JSON goes in as an object literal, not as a quoted string, so the page receives a ready
// object: {"deferFeeds":true} gives window.LauncherUI.boot({"deferFeeds":true});
std::string boot_script(const base::json::Value& payload) {
    return "window.LauncherUI.boot(" + base::json::write_compact(payload) + ");";
}

}  // namespace vesnor::gui
