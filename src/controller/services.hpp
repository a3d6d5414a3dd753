#pragma once
// The operations the controller calls but does not own: the jobs it starts
// and the services of the update-source, mods, launch and cache modules.
// Each one is a plain function value with the arguments its owner gives it,
// so the controller can be driven without those modules (tests hand it
// functions that record their calls) and the real ones plug in unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "files/cache_clear.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "mods/records.hpp"
#include "settings/settings.hpp"

namespace vesnor {

// The mods records the controller layer names without their namespace.
using mods::InstalledMod;
using mods::ModFileOverride;
using mods::ModManifest;
using mods::ModOperation;
using mods::ModsState;
using mods::ModsTransaction;

// ---------------------------------------------------------------- other records

// The server picked by the automatic choice.
struct FastestServer {
    std::string url;  // the candidate as configured (a trailing "/" kept); readers trim it
    std::uint64_t ping_ms = 0;
};

// Login and password handed to the game client as "account=" and "password=".
struct GameAccount {
    std::string login;
    std::string password;
};


// ---------------------------------------------------------------- the services

struct ControllerServices {
    // --- jobs; each runs as its own task, reports through UiEvent values and returns nothing.

    // Check, download and optional launch of the active edition.
    std::function<void(std::shared_ptr<ControllerContext> context, Config config, UiEventSender ui_events,
                       std::shared_ptr<const UpdateMirrorList> update_mirrors,
                       std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch)>
        prepare_client_job;
    // Fetches and verifies the edition's mods catalog, then shows the mods view;
    // ends with ModsLoading false, not Busy (the controller sent no Busy true).
    std::function<void(UiEventSender ui_events, std::string source_base, Config config, ClientKind edition)>
        refresh_mods_catalog_job;
    // Installs or updates one mod over a checked client. `was_verified`: the
    // edition's verified flag when the command arrived (the controller clears it).
    std::function<void(UiEventSender ui_events, Config config, LauncherSettings settings, std::string mod_id,
                       std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                       bool was_verified)>
        install_mod_job;
    // Restores the release files a removed mod had replaced.
    std::function<void(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                       std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                       ClientKind edition, bool was_verified)>
        remove_mod_job;
    // Deletes the launcher's caches; blocking, run on the pool and awaited in place.
    std::function<Result<CacheClearResult>()> clear_launcher_cache;

    // --- the game client.

    // Starts the game in its folder; reports GameLaunched or Error itself.
    std::function<void(const std::string& game_exe, const std::filesystem::path& game_folder,
                       const UiEventSender& ui_events, const std::optional<GameAccount>& autologin)>
        launch_game_client;

    // --- update sources.

    // Probes the configured servers; sends UpdateSourceReady and logs the choice
    // itself; nullopt when none answered in time.
    std::function<std::optional<FastestServer>(const Config& config, const UpdateMirrorList& update_mirrors,
                                                const std::string& language, const UiEventSender& ui_events)>
        select_fastest_server;
    // The short label of a source for the page.
    std::function<std::string(const std::string& language, const std::string& source,
                              const UpdateMirrorList& update_mirrors)>
        update_source_label;

    // --- mods.

    std::function<bool(const std::string& game_exe)> is_game_running;
    // Takes the installed mod out of the edition (journal, its new files, the
    // state, the file-state cache); the paths of the release files it had replaced.
    std::function<Result<std::vector<std::string>>(ClientKind edition, const std::filesystem::path& game_folder,
                                                   const std::string& mod_id)>
        remove_mod;
    std::function<json::Value(ClientKind edition)> build_mods_view;

    // The names of the services left unset, in declaration order.
    std::vector<std::string> missing() const;
};

// The services whose modules exist in this build; the others are left unset
// and must be supplied before the controller starts.
ControllerServices default_controller_services();

}  // namespace vesnor
