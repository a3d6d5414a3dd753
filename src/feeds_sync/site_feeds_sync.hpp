#pragma once
// Publishing of the site feeds: when the static copies on the update servers
// are an hour old (or their age is unknown), the game-servers rows and the
// streams list are fetched from the project site and written, with a fresh
// "site-feeds-meta.json", into the updater folder of every publishing target
// over SFTP. Runs once per launcher start in the background; every outcome is
// only logged (target "Launcher::site_feeds_sync").
//
// Each target names the SSH host key its server must present
// (`FeedPublishTarget::ssh_host_key`); a target without one, or whose server
// presents another key, receives nothing and no credential is sent to it.
// All files of a target go over one login; a target whose server refused the
// login is not tried again until the launcher starts anew.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/bundle.hpp"

namespace vesnor::feeds_sync {

inline constexpr std::string_view kSiteFeedsLogTarget = "Launcher::site_feeds_sync";

inline constexpr std::string_view kHomeHeroServersFile = "home-hero-servers.json";
inline constexpr std::string_view kLauncherStreamsFile = "launcher-streams.json";
inline constexpr std::string_view kSiteFeedsMetaFile = "site-feeds-meta.json";

// Copies younger than this many seconds are left alone.
inline constexpr std::uint64_t kSiteFeedsFreshSeconds = 3600;

// The whole run; blocking, never fails (outcomes are logged). `update_source`
// is the update server chosen at start-up (its copy of the meta file decides
// whether anything is published).
void sync_site_feeds(const settings::LauncherBundle& bundle, std::string_view update_source);

namespace site_feeds {

// Where the feeds are fetched from: scheme and host (and port, when the
// address has one) of `home_hero_servers_url`, else `site_url` without
// trailing "/", else the project site.
std::string site_base(const settings::LauncherBundle& bundle);

// RFC 3339 in UTC with "+00:00": seconds, then ".mmm", ".uuuuuu" or
// ".nnnnnnnnn" only when the sub-second part is not zero (the shortest of the
// three that holds it exactly). `nanos` below 1e9.
std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos);

// What the update server's copy of the meta file says.
struct Freshness {
    enum Kind { Missing, Fresh, Stale } kind = Missing;
    std::uint64_t age = 0;  // seconds; for Fresh and Stale
};
// `meta_body` is the meta file's body when it was fetched with a 2xx status;
// `now_unix` the current time in Unix seconds (nullopt before 1970).
Freshness judge_freshness(const std::optional<std::string>& meta_body, std::optional<std::int64_t> now_unix);

// The folders to make sure of, in order, for a trimmed remote folder without
// trailing "/": "\" read as "/", empty pieces dropped, the first prefix
// rooted with "/" when the folder is ("./a/b" -> ".", "./a", "./a/b").
std::vector<std::string> remote_dir_prefixes(std::string_view dir);

// "SHA256:" and the unpadded Base64 of the SHA-256 of a raw host key, the
// form `ssh-keygen -lf` prints.
std::string host_key_fingerprint(std::string_view raw_key);

}  // namespace site_feeds

}  // namespace vesnor::feeds_sync
