/*
 * Fetches the news, change-log and streams feeds over HTTP and hands them over as one FeedsLoaded
 * message. The two loading functions make their requests one after another on the calling thread
 * and post once, at the end, leaving a feed that failed absent. The generation number is carried
 * through unchanged, so the receiver can tell which load a result belongs to. stream_sources
 * builds the ordered list of candidates for the first load, and feeds_patch turns a result into
 * JSON for the page.
 */
#include "gui/feeds.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "gui/page_patch.hpp"
#include "gui/ui_pump.hpp"
#include "controller/home_hero_servers.hpp"
#include "settings/utils.hpp"

namespace vesnor::gui {

namespace {

constexpr std::string_view kStreamsApiPath = "/api/launcher-streams";

// Keeps the first occurrence, so a repeated address holds its earlier place in the order. The
// comparison is by exact text.
void add_unique(std::vector<std::string>& list, std::string text) {
    for (const auto& have : list) {
        if (have == text) return;
    }
    list.push_back(std::move(text));
}

// Only the scheme and host of the hero address are used; its path is replaced, so a hero address
// ending in /a/b yields /api/launcher-streams on the same host.
std::optional<std::string> hero_site_streams(const settings::LauncherBundle& bundle) {
    std::string hero = settings::trim_trailing_slash(bundle.home_hero_servers_url);
    if (hero.empty()) return std::nullopt;
    auto parsed = base::url::parse(hero);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    return fmt::format("{}://{}{}", parsed->scheme, parsed->host, kStreamsApiPath);
}

// A blank address gives nothing without a request or a log line. The caller sees the same absent
// value as after a failed fetch.
std::optional<base::json::Value> fetch_if_given(std::string_view address, std::string_view log_prefix,
                                          const FeedOptions& options) {
    std::string_view trimmed = base::text::trim(address);
    if (trimmed.empty()) return std::nullopt;
    core::log::info(kGuiLog, fmt::format("{}{}", log_prefix, address));
    return fetch_json_feed(trimmed, options);
}

}  // namespace

std::vector<std::string> feed_update_bases(std::string_view active_source, const settings::LauncherBundle& bundle) {
    return controller::home_hero_servers_bases(active_source, bundle);
}

std::string builtin_streams_address() { return std::string(settings::kProjectSiteUrl) + std::string(kStreamsApiPath); }

// The order is the priority: update servers first, then the configured address, the hero site, the
// project site and the built-in address. That last one is added unconditionally, so the list is
// never empty.
std::vector<std::string> stream_sources(const std::vector<std::string>& update_bases, const settings::LauncherBundle& bundle) {
    std::vector<std::string> sources;
    for (const auto& base : update_bases) add_unique(sources, base + "/updater/launcher-streams.json");
    std::string configured = settings::trim_trailing_slash(bundle.launcher_streams_url);
    if (!configured.empty()) add_unique(sources, configured);
    if (auto hero = hero_site_streams(bundle)) add_unique(sources, *hero);
    std::string site = settings::trim_trailing_slash(bundle.site_url);
    // Without the empty test a missing site would add the bare path, an address with no host.
    if (!site.empty()) add_unique(sources, site + std::string(kStreamsApiPath));
    add_unique(sources, builtin_streams_address());
    return sources;
}

std::optional<base::json::Value> fetch_json_feed(std::string_view address, const FeedOptions& options) {
    std::unique_ptr<core::HttpClient> client;
    // A client that cannot be created counts as a feed that did not load, so the loading functions
    // still reach their post.
    try {
        client = std::make_unique<core::HttpClient>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    core::HttpRequest request;
    request.url = std::string(address);
    request.timeout = options.timeout;
    std::optional<int> refused_status;
    bool oversize = false;
    std::string body;
    // Returning false turns the response down before its body is collected; refused_status and
    // oversize keep the reason for the checks after send.
    auto on_head = [&](const core::HttpHead& head) {
        if (!head.is_success()) {
            refused_status = head.status;
            return false;
        }
        auto length = head.content_length();
        // A response that declares no length passes here and is held to the limit chunk by chunk.
        // A length equal to the limit is accepted.
        oversize = length && *length > options.max_body;
        return !oversize;
    };
    auto on_chunk = [&](std::string_view chunk) -> base::Status {
        // Tested before appending, so the body never grows past the limit: with a limit of 100 and
        // 90 bytes held, a chunk of 10 fits and one of 11 ends the transfer.
        if (body.size() + chunk.size() > options.max_body) {
            oversize = true;
            return base::Error("feed body over the limit");
        }
        body.append(chunk);
        return {};
    };
    core::HttpTransfer transfer = client->send(request, on_head, on_chunk);
    // Comes before the general test so that a refused status is logged with its number; the
    // failures caught by the next test return without a log line.
    if (refused_status) {
        core::log::warn(kGuiLog, fmt::format("JSON feed: {} — HTTP {}", address, core::http_status_text(*refused_status)));
        return std::nullopt;
    }
    if (!transfer.ok() || oversize || !transfer.head) return std::nullopt;
    auto parsed = base::json::parse(body);
    if (!parsed) {
        core::log::warn(kGuiLog, fmt::format("JSON feed: не удалось разобрать JSON с {}: {}", address, parsed.error().chain()));
        return std::nullopt;
    }
    return std::move(parsed).value();
}

void load_feeds_thread(const FeedsPost& post, std::uint64_t generation, std::string news_address,
                       std::string changelog_address, std::vector<std::string> sources,
                       const FeedOptions& options) {
    FeedsLoaded loaded;
    loaded.generation = generation;
    loaded.news = fetch_if_given(news_address, "Новости: запрос ", options);
    loaded.changelog = fetch_if_given(changelog_address, "Change log: запрос ", options);
    for (const auto& source : sources) {
        std::string address(base::text::trim(source));
        if (address.empty()) continue;
        loaded.streams = fetch_json_feed(address, options);
        // Any JSON that parses ends the search, even null or an empty list; only an absent value
        // moves on to the next source.
        if (loaded.streams) {
            core::log::info(kGuiLog, "Стримы: загружено с " + address);
            break;
        }
    }
    if (!loaded.streams) core::log::warn(kGuiLog, "Стримы: ни один источник не ответил");
    // Posted even when all three feeds are absent, so the receiver still learns that the load has
    // ended.
    post(std::move(loaded));
}

// `base` must come without a trailing slash, because the paths added to it begin with one. Unlike
// the first load, this tries just two places for streams: the new mirror, then
// options.site_streams.
void reload_feeds_after_mirror_switch(const FeedsPost& post, std::uint64_t generation, std::string base,
                                      const FeedOptions& options) {
    std::string news = base + "/updater/news.json";
    core::log::info(kGuiLog, "Новости: повторный запрос после смены зеркала " + news);
    FeedsLoaded loaded;
    loaded.generation = generation;
    loaded.news = fetch_json_feed(news, options);
    loaded.changelog = fetch_json_feed(base + "/updater/changelog.json", options);
    loaded.streams = fetch_json_feed(base + "/updater/launcher-streams.json", options);
    if (!loaded.streams) loaded.streams = fetch_json_feed(options.site_streams, options);
    post(std::move(loaded));
}

// All three keys are present in the patch, and an absent feed becomes null. The page therefore
// cannot tell a failed fetch from a feed whose content was null.
base::json::Value feeds_patch(const FeedsLoaded& loaded) {
    auto or_null = [](const std::optional<base::json::Value>& v) { return v ? *v : base::json::Value(nullptr); };
    return base::json::Value{{patch_key::kNewsFeedData, or_null(loaded.news)},
                       {patch_key::kChangelogFeedData, or_null(loaded.changelog)},
                       {patch_key::kStreamsFeedData, or_null(loaded.streams)}};
}

}  // namespace vesnor::gui
