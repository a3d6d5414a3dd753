#pragma once
// The game-servers list of the main page: a background task that, at start,
// every interval and whenever it is woken, tries the project site's
// "/api/home-hero-servers" address and the snapshot files of the update
// servers in a fixed order, and sends the first usable document to the page
// (HeroServers), or one HeroServersFailed when none was usable.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "settings/bundle.hpp"
#include "controller/context.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

inline constexpr std::string_view kHomeHeroServersLogTarget = "Launcher::home_hero_servers";

// The interval start-up gives the task.
inline constexpr std::chrono::seconds kHomeHeroServersInterval{90};

// Limits of the task's own HTTP client.
inline constexpr std::chrono::seconds kHomeHeroServersRequestTimeout{18};
inline constexpr std::chrono::seconds kHomeHeroServersConnectTimeout{8};

// "VesnorUpdater/1.0 (home-hero-servers; +{project site})".
std::string home_hero_servers_user_agent();

// The update-server bases, in order, without empty texts and repeats: the
// source in use, the bundle's update_server_url, its mirrors, then the
// addresses of update_mirror_entries; each trimmed and cut of trailing "/".
std::vector<std::string> home_hero_servers_bases(std::string_view active_source, const settings::LauncherBundle& bundle);

// The site's address for the language code, from the bundle's
// home_hero_servers_url and site_url; nullopt when both are blank. A
// home_hero_servers_url of the form "{origin}/.../api/home-hero-servers" is
// turned into "{origin}/{language}/api/home-hero-servers", the origin keeping
// its port; any other one is used as it stands.
std::optional<std::string> home_hero_servers_site_address(const settings::LauncherBundle& bundle, std::string_view language_code);

// Per base the language snapshot, then the plain snapshot, then the site
// address; without repeats.
std::vector<std::string> home_hero_servers_addresses(const std::vector<std::string>& bases,
                                                     std::string_view language_code,
                                                     const std::optional<std::string>& site_address);

// The addresses that contain "/api/home-hero-servers" first, then the others;
// list order within each group.
std::vector<std::string> home_hero_servers_trial_order(const std::vector<std::string>& addresses);

// The part of a fetched document that goes to the page, or why the document
// is refused: "unavailable", "{address}: no locale payload" or
// "{address}: empty rows".
base::Result<base::json::Value> home_hero_servers_payload(const base::json::Value& document, std::string_view language_code,
                                              std::string_view address);

// Runs cycles for as long as the runtime lives; returns only by the abort of
// the job it runs in (rt::AbortedError). Between cycles it waits `interval`
// or, when the cycle had addresses to try, until `wakeup` fires, whichever
// comes first. `clock` serves only the wait of a cycle without any address
// (the wake-up wait runs on real time).
void fetch_home_hero_servers(UiEventSender ui_events, settings::LauncherBundle bundle, std::chrono::milliseconds interval,
                             std::shared_ptr<settings::SharedSettings> settings,
                             std::shared_ptr<ActiveUpdateSource> active_update_source,
                             std::shared_ptr<ServersPanelWakeup> wakeup, base::rt::Clock& clock = base::rt::real_clock());

}  // namespace vesnor::controller
