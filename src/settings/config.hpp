#pragma once
// The launcher configuration: "config.toml" in the working directory, or the
// built-in default text when that file is missing or unusable, with a few
// values of the project bundle written over it at start-up. Immutable after
// start-up; every holder keeps its own copy.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/record.hpp"

namespace vesnor::settings {

struct LauncherBundle;

// Member initialisers are the values of the built-in default text.

struct UpdaterConfig {
    std::string version = "1.0.0";  // read by nothing; the bundle's updater_version is the real one
};

struct ServerConfig {
    std::string update_server_url = "https://cdn1.vesnor.net/test";  // base address or local folder
    std::vector<std::string> mirrors;
    std::string manifest_public_key;  // Ed25519, 64 hex characters; empty turns signature checks off
    bool dev_mode = false;
};

struct GameConfig {
    std::string game_path = ".";  // relative paths are taken against the launcher's folder
    bool check_on_start = true;
    bool auto_start_game = false;
    std::string game_exe = "system/qx.exe";  // relative to the game folder
};

struct NetworkConfig {
    std::string proxy;  // empty: no proxy
    std::uint64_t connect_timeout_sec = 15;
    std::uint64_t read_timeout_sec = 60;
    std::uint64_t max_parallel_downloads = 4;
    std::string dns_override;
};

struct Config {
    UpdaterConfig updater;
    ServerConfig server;
    GameConfig game;
    NetworkConfig network;
};

constexpr auto describe(base::rec::Tag<UpdaterConfig>) {
    return base::rec::record<UpdaterConfig>("UpdaterConfig", base::rec::req("version", &UpdaterConfig::version));
}

constexpr auto describe(base::rec::Tag<ServerConfig>) {
    return base::rec::record<ServerConfig>("ServerConfig",
                                     base::rec::req("update_server_url", &ServerConfig::update_server_url),
                                     base::rec::req("mirrors", &ServerConfig::mirrors),
                                     base::rec::opt("manifest_public_key", &ServerConfig::manifest_public_key),
                                     base::rec::opt("dev_mode", &ServerConfig::dev_mode));
}

constexpr auto describe(base::rec::Tag<GameConfig>) {
    return base::rec::record<GameConfig>("GameConfig", base::rec::req("game_path", &GameConfig::game_path),
                                   base::rec::req("check_on_start", &GameConfig::check_on_start),
                                   base::rec::req("auto_start_game", &GameConfig::auto_start_game),
                                   base::rec::req("game_exe", &GameConfig::game_exe));
}

constexpr auto describe(base::rec::Tag<NetworkConfig>) {
    return base::rec::record<NetworkConfig>("NetworkConfig", base::rec::req("proxy", &NetworkConfig::proxy),
                                      base::rec::req("connect_timeout_sec", &NetworkConfig::connect_timeout_sec),
                                      base::rec::req("read_timeout_sec", &NetworkConfig::read_timeout_sec),
                                      base::rec::req("max_parallel_downloads", &NetworkConfig::max_parallel_downloads),
                                      base::rec::req("dns_override", &NetworkConfig::dns_override));
}

constexpr auto describe(base::rec::Tag<Config>) {
    return base::rec::record<Config>("Config", base::rec::req("updater", &Config::updater), base::rec::req("server", &Config::server),
                               base::rec::req("game", &Config::game), base::rec::req("network", &Config::network));
}

// The built-in default configuration text (TOML).
std::string_view default_config_text();

// Reads a configuration from TOML text; the error is the TOML reader's text.
base::Result<Config> parse_config(std::string_view text);

// The configuration of the built-in default text; never fails.
Config load_default_config();

// Reads "config.toml" in the working directory, falling back to the built-in
// default: silently when the file is absent, with one line on standard error
// when it is present but unusable.
Config load_config();

// Same, reading "config.toml" in `dir`; the standard-error line goes to `err`.
Config load_config_from(const std::filesystem::path& dir, std::ostream& err = std::cerr);

// Writes the bundle's update source (when not blank), mirrors, public key and
// development flag over the configuration.
void apply_bundle_overrides(Config& config, const LauncherBundle& bundle);

}  // namespace vesnor::settings
