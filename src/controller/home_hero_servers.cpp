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

namespace vesnor {

namespace {

constexpr std::string_view kApiPath = "/api/home-hero-servers";

void push_unique(std::vector<std::string>& list, std::string item) {
    if (item.empty()) return;
    if (std::find(list.begin(), list.end(), item) != list.end()) return;
    list.push_back(std::move(item));
}

bool has_non_empty_rows(const json::Value& payload) {
    auto rows = payload.find("rows");
    return rows != payload.end() && rows->is_array() && !rows->empty();
}

std::unique_ptr<HttpClient> build_client() {
    HttpSettings settings;
    settings.connect_timeout = kHomeHeroServersConnectTimeout;
    try {
        return std::make_unique<HttpClient>(settings);
    } catch (const std::exception& e) {
        log::debug(kHomeHeroServersLogTarget, fmt::format("HTTP-клиент по умолчанию: {}", e.what()));
        return std::make_unique<HttpClient>();
    }
}

// One GET: the parsed document, or the text of what went wrong.
Result<json::Value> fetch_document(const HttpClient& client, const std::string& address) {
    // A local update folder gives no web address.
    if (Status web = require_web_address(address); !web) return Error(format_error_chain(web.error()));
    HttpRequest request;
    request.url = address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", home_hero_servers_user_agent()}};
    request.timeout = kHomeHeroServersRequestTimeout;
    std::string body;
    HttpTransfer transfer = send_reading_success(client, request, body, kServersDocumentBodyLimit);
    if (transfer.error) return Error(format_error_chain(*transfer.error));
    if (!transfer.head) return Error(fmt::format("error sending request for url ({})", address));
    if (!transfer.head->is_success()) return Error(fmt::format("HTTP {}", http_status_text(transfer.head->status)));
    Result<json::Value> document = json::parse(body);
    if (!document) return Error(format_error_chain(Error("error decoding response body", document.error())));
    return document;
}

// Tries the addresses in order; true when one gave a usable document.
bool run_cycle(const HttpClient& client, const UiEventSender& ui_events, const std::vector<std::string>& addresses,
               std::string_view language_code) {
    std::string last_error;
    for (const std::string& address : home_hero_servers_trial_order(addresses)) {
        Result<json::Value> document = fetch_document(client, address);
        if (!document) {
            last_error = document.error().message();
            log::debug(kHomeHeroServersLogTarget, fmt::format("home-hero-servers ({}): {}", address, last_error));
            continue;
        }
        Result<json::Value> payload = home_hero_servers_payload(*document, language_code, address);
        if (!payload) {
            last_error = payload.error().message();
            continue;
        }
        log::info(kHomeHeroServersLogTarget, fmt::format("home-hero-servers: загружено с {}", address));
        send_ui_event(ui_events, ui::HeroServers{std::move(*payload)});
        return true;
    }
    send_ui_event(ui_events, ui::HeroServersFailed{std::move(last_error)});
    return false;
}

}  // namespace

std::string home_hero_servers_user_agent() {
    return fmt::format("VesnorUpdater/1.0 (home-hero-servers; +{})", kProjectSiteUrl);
}

std::vector<std::string> home_hero_servers_bases(std::string_view active_source, const LauncherBundle& bundle) {
    std::vector<std::string> bases;
    push_unique(bases, trim_trailing_slash(active_source));
    push_unique(bases, trim_trailing_slash(bundle.update_server_url));
    for (const std::string& mirror : bundle.mirrors) push_unique(bases, trim_trailing_slash(mirror));
    for (const UpdateMirrorEntry& entry : update_mirror_entries(bundle)) {
        push_unique(bases, trim_trailing_slash(entry.url));
    }
    return bases;
}

std::optional<std::string> home_hero_servers_site_address(const LauncherBundle& bundle,
                                                          std::string_view language_code) {
    const std::string api = trim_trailing_slash(bundle.home_hero_servers_url);
    const std::string site = trim_trailing_slash(bundle.site_url);
    if (api.empty() && site.empty()) return std::nullopt;
    if (api.empty() || (!site.empty() && api == fmt::format("{}{}", site, kApiPath))) {
        return fmt::format("{}/{}{}", site, language_code, kApiPath);
    }
    if (text::ends_with(api, kApiPath)) {
        Result<url::ParsedUrl> parsed = url::parse(api);
        if (parsed && !parsed->host.empty()) {
            // The port belongs to the origin: without it a site on a non-default port is never reached.
            std::string origin = fmt::format("{}://{}", parsed->scheme, parsed->host);
            if (parsed->port) origin += fmt::format(":{}", *parsed->port);
            return fmt::format("{}/{}{}", origin, language_code, kApiPath);
        }
    }
    return api;
}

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
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& address) { return address.find(kApiPath) != std::string::npos; });
    return order;
}

Result<json::Value> home_hero_servers_payload(const json::Value& document, std::string_view language_code,
                                              std::string_view address) {
    const Error no_locale(fmt::format("{}: no locale payload", address));
    const Error empty_rows(fmt::format("{}: empty rows", address));
    if (!document.is_object()) return no_locale;
    if (auto error = document.find("error"); error != document.end() && *error == "unavailable") {
        return Error("unavailable");
    }
    if (document.contains("rows")) {
        if (!has_non_empty_rows(document)) return empty_rows;
        return document;
    }
    const std::string key(language_code);
    const json::Value* member = nullptr;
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

void fetch_home_hero_servers(UiEventSender ui_events, LauncherBundle bundle, std::chrono::milliseconds interval,
                             std::shared_ptr<SharedSettings> settings,
                             std::shared_ptr<ActiveUpdateSource> active_update_source,
                             std::shared_ptr<ServersPanelWakeup> wakeup, rt::Clock& clock) {
    const std::unique_ptr<HttpClient> client = build_client();
    for (;;) {
        const std::string language = settings->read([](const LauncherSettings& s) { return s.language; });
        const std::string source = active_update_source ? active_update_source->get() : std::string();
        const std::vector<std::string> bases = home_hero_servers_bases(source, bundle);
        const std::string language_code = resolve_language_code(language);
        const std::vector<std::string> addresses = home_hero_servers_addresses(
            bases, language_code, home_hero_servers_site_address(bundle, language_code));

        if (addresses.empty()) {
            clock.sleep_for(interval);
            continue;
        }
        run_cycle(*client, ui_events, addresses, language_code);
        if (wakeup) {
            wakeup->wait_for(interval);
        } else {
            rt::sleep_for(interval);
        }
    }
}

}  // namespace vesnor
