/*
 * Keeps the home page's server list up to date by polling a list of addresses in an endless loop.
 * Each round reads the language and the active update source afresh, so a change of either counts
 * from the next round on. From these and the bundle it builds a list of addresses without
 * duplicates, then tries them until one gives a document with rows for the language. A round with
 * addresses ends in one event, HeroServers or HeroServersFailed, and a round without addresses
 * sends nothing. One HTTP client serves all rounds.
 */
#include "controller/home_hero_servers.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/mirrors.hpp"
#include "settings/utils.hpp"

namespace vesnor::controller {

namespace {

// Used both to build site addresses and to recognise them in home_hero_servers_trial_order, so the
// two must keep sharing this constant.
constexpr std::string_view kApiPath = "/api/home-hero-servers";

// Keeps the first occurrence, because position in the list means priority. Empty items are dropped
// here, so callers can pass an unset source or bundle field without checking it.
void push_unique(std::vector<std::string>& list, std::string item) {
    if (item.empty()) return;
    if (std::find(list.begin(), list.end(), item) != list.end()) return;
    list.push_back(std::move(item));
}

bool has_non_empty_rows(const base::json::Value& payload) {
    auto rows = payload.find("rows");
    return rows != payload.end() && rows->is_array() && !rows->empty();
}

// If a client with the short connect timeout cannot be built, a default one is used. The overall
// timeout still holds then, since fetch_document sets it on each request.
std::unique_ptr<core::HttpClient> build_client() {
    core::HttpSettings settings;
    settings.connect_timeout = kHomeHeroServersConnectTimeout;
    try {
        return std::make_unique<core::HttpClient>(settings);
    } catch (const std::exception& e) {
        core::log::debug(kHomeHeroServersLogTarget, fmt::format("HTTP-клиент по умолчанию: {}", e.what()));
        return std::make_unique<core::HttpClient>();
    }
}

// One GET: the parsed document, or the text of what went wrong.
base::Result<base::json::Value> fetch_document(const core::HttpClient& client, const std::string& address) {
    // A local update folder gives no web address.
    if (base::Status web = settings::require_web_address(address); !web) return base::Error(settings::format_error_chain(web.error()));
    core::HttpRequest request;
    request.url = address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", home_hero_servers_user_agent()}};
    request.timeout = kHomeHeroServersRequestTimeout;
    std::string body;
    core::HttpTransfer transfer = settings::send_reading_success(client, request, body, settings::kServersDocumentBodyLimit);
    // The checks go from transport to content: a failed transfer, a missing response head, a
    // status other than success, and then the parsing. An error page is thus reported by its HTTP
    // status and not as a decoding error.
    if (transfer.error) return base::Error(settings::format_error_chain(*transfer.error));
    if (!transfer.head) return base::Error(fmt::format("error sending request for url ({})", address));
    if (!transfer.head->is_success()) return base::Error(fmt::format("HTTP {}", core::http_status_text(transfer.head->status)));
    base::Result<base::json::Value> document = base::json::parse(body);
    if (!document) return base::Error(settings::format_error_chain(base::Error("error decoding response body", document.error())));
    return document;
}

// Tries the addresses in order; true when one gave a usable document.
bool run_cycle(const core::HttpClient& client, const UiEventSender& ui_events, const std::vector<std::string>& addresses,
               std::string_view language_code) {
    // Overwritten by each failure, so the page is told why the last address tried did not work.
    // Failed downloads are also logged one by one.
    std::string last_error;
    for (const std::string& address : home_hero_servers_trial_order(addresses)) {
        base::Result<base::json::Value> document = fetch_document(client, address);
        if (!document) {
            last_error = document.error().message();
            core::log::debug(kHomeHeroServersLogTarget, fmt::format("home-hero-servers ({}): {}", address, last_error));
            continue;
        }
        base::Result<base::json::Value> payload = home_hero_servers_payload(*document, language_code, address);
        if (!payload) {
            last_error = payload.error().message();
            continue;
        }
        core::log::info(kHomeHeroServersLogTarget, fmt::format("home-hero-servers: загружено с {}", address));
        send_ui_event(ui_events, ui::HeroServers{std::move(*payload)});
        return true;
    }
    // With an empty address list this would send an empty reason; the polling loop avoids that by
    // not starting a cycle without addresses.
    send_ui_event(ui_events, ui::HeroServersFailed{std::move(last_error)});
    return false;
}

}  // namespace

std::string home_hero_servers_user_agent() {
    return fmt::format("VesnorUpdater/1.0 (home-hero-servers; +{})", settings::kProjectSiteUrl);
}

// The active source comes first, then the bundle's own server and its mirrors. Trailing slashes
// are trimmed before the comparison, so "host/" and "host" count as one base and are asked once.
std::vector<std::string> home_hero_servers_bases(std::string_view active_source, const settings::LauncherBundle& bundle) {
    std::vector<std::string> bases;
    push_unique(bases, settings::trim_trailing_slash(active_source));
    push_unique(bases, settings::trim_trailing_slash(bundle.update_server_url));
    for (const std::string& mirror : bundle.mirrors) push_unique(bases, settings::trim_trailing_slash(mirror));
    for (const settings::UpdateMirrorEntry& entry : settings::update_mirror_entries(bundle)) {
        push_unique(bases, settings::trim_trailing_slash(entry.url));
    }
    return bases;
}

// Gives the site's address with the language code placed before the API path, or nullopt when the
// bundle names neither an API address nor a site.
std::optional<std::string> home_hero_servers_site_address(const settings::LauncherBundle& bundle,
                                                          std::string_view language_code) {
    const std::string api = settings::trim_trailing_slash(bundle.home_hero_servers_url);
    const std::string site = settings::trim_trailing_slash(bundle.site_url);
    if (api.empty() && site.empty()) return std::nullopt;
    // An API address that is just the site plus the standard path carries no language, so it is
    // treated as if it were unset and rebuilt: site "host" and code "en" give
    // host/en/api/home-hero-servers.
    if (api.empty() || (!site.empty() && api == fmt::format("{}{}", site, kApiPath))) {
        return fmt::format("{}/{}{}", site, language_code, kApiPath);
    }
    // The API is on another origin than the site but uses the standard path. The language goes in
    // after the origin: host:8080/api/home-hero-servers becomes
    // host:8080/en/api/home-hero-servers.
    if (base::text::ends_with(api, kApiPath)) {
        base::Result<base::url::ParsedUrl> parsed = base::url::parse(api);
        if (parsed && !parsed->host.empty()) {
            // The port belongs to the origin: without it a site on a non-default port is never reached.
            std::string origin = fmt::format("{}://{}", parsed->scheme, parsed->host);
            if (parsed->port) origin += fmt::format(":{}", *parsed->port);
            return fmt::format("{}/{}{}", origin, language_code, kApiPath);
        }
    }
    // An address with a path of its own, or one that cannot be parsed, is used as configured and
    // without a language.
    return api;
}

// For each base the file of the language comes before the general one, from which
// home_hero_servers_payload picks the language. Three bases and a site address give at most seven
// addresses.
std::vector<std::string> home_hero_servers_addresses(const std::vector<std::string>& bases,
                                                     std::string_view language_code,
                                                     const std::optional<std::string>& site_address) {
    std::vector<std::string> addresses;
    for (const std::string& base : bases) {
        push_unique(addresses, fmt::format("{}/updater/home-hero-servers.{}.json", base, language_code));
        push_unique(addresses, fmt::format("{}/updater/home-hero-servers.json", base));
    }
    if (site_address) push_unique(addresses, *site_address);
    return addresses;
}

std::vector<std::string> home_hero_servers_trial_order(const std::vector<std::string>& addresses) {
    std::vector<std::string> order = addresses;
    // Brings addresses with the API path to the front, and the stable partition keeps the order
    // within both groups: file A, file B, site becomes site, file A, file B. A configured address
    // without that path stays at the end.
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& address) { return address.find(kApiPath) != std::string::npos; });
    return order;
}

// Accepts three shapes: "rows" at the top level, an object under the language code, or the same
// object inside "locales". The address serves just to make the error texts traceable.
base::Result<base::json::Value> home_hero_servers_payload(const base::json::Value& document, std::string_view language_code,
                                              std::string_view address) {
    const base::Error no_locale(fmt::format("{}: no locale payload", address));
    const base::Error empty_rows(fmt::format("{}: empty rows", address));
    if (!document.is_object()) return no_locale;
    // Tested before the rows, so a document that reports itself unavailable is refused even if it
    // also carries rows. Other values of "error" are ignored.
    if (auto error = document.find("error"); error != document.end() && *error == "unavailable") {
        return base::Error("unavailable");
    }
    // Top-level rows make the whole document the payload, whatever the language. If they are empty
    // the document is refused without a look at its language entries.
    if (document.contains("rows")) {
        if (!has_non_empty_rows(document)) return empty_rows;
        return document;
    }
    const std::string key(language_code);
    // Points into `document`, so nothing is copied until the chosen part is returned.
    const base::json::Value* member = nullptr;
    // A top-level entry wins over "locales" even when it is null; the null check below then
    // refuses the document.
    if (auto top = document.find(key); top != document.end()) {
        member = &*top;
    } else {
        auto locales = document.find("locales");
        if (locales == document.end() || !locales->is_object()) return no_locale;
        auto nested = locales->find(key);
        if (nested == locales->end()) return no_locale;
        member = &*nested;
    }
    if (member->is_null()) return no_locale;
    if (!member->is_object() || !has_non_empty_rows(*member)) return empty_rows;
    return *member;
}

// Does not return, so it needs a thread or task of its own. The update source and the wakeup may
// be null, but `settings` is used without a check.
void fetch_home_hero_servers(UiEventSender ui_events, settings::LauncherBundle bundle, std::chrono::milliseconds interval,
                             std::shared_ptr<settings::SharedSettings> settings,
                             std::shared_ptr<ActiveUpdateSource> active_update_source,
                             std::shared_ptr<ServersPanelWakeup> wakeup, base::rt::Clock& clock) {
    const std::unique_ptr<core::HttpClient> client = build_client();
    for (;;) {
        const std::string language = settings->read([](const settings::LauncherSettings& s) { return s.language; });
        const std::string source = active_update_source ? active_update_source->get() : std::string();
        const std::vector<std::string> bases = home_hero_servers_bases(source, bundle);
        const std::string language_code = settings::resolve_language_code(language);
        const std::vector<std::string> addresses = home_hero_servers_addresses(
            bases, language_code, home_hero_servers_site_address(bundle, language_code));

        // The list can fill up later, when an active source is set, so the loop waits and looks
        // again. Without the wait it would spin.
        if (addresses.empty()) {
            clock.sleep_for(interval);
            continue;
        }
        // The result is not used: after a failure the next round comes after the same wait as
        // after a success.
        run_cycle(*client, ui_events, addresses, language_code);
        if (wakeup) {
            wakeup->wait_for(interval);
        } else {
            base::rt::sleep_for(interval);
        }
    }
}

}  // namespace vesnor::controller
