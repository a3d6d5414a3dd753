#pragma once
// The operations the controller calls but does not own: the jobs it starts
// and the services of the update-source, mods, launch and cache modules.
// One interface, complete when it compiles: the launcher's implementation
// plugs in the real modules, the tests' one records the calls, and the
// controller is driven the same way through both.

#include <cstdint>
#include <filesystem>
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

namespace vesnor::controller {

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

// How the update source in use answered a probe: its answer time, and
// whether it answered the first one (else it came back after a while).
struct SourceAnswer {
    std::uint64_t ping_ms = 0;
    bool at_once = true;
};

// Login and password handed to the game client as "account=" and "password=".
struct GameAccount {
    std::string login;
    std::string password;
};


// ---------------------------------------------------------------- the services

// Every member is called from the controller's task or from a job's task, so
// an implementation answers on any thread. The launcher's own is
// LauncherServices (launcher_services.hpp); tests record the calls instead.
class ControllerServices {
public:
    virtual ~ControllerServices() = default;

    // --- jobs; each runs as its own task, reports through UiEvent values and returns nothing.

    // Check, download and optional launch of the active edition.
    virtual void prepare_client_job(std::shared_ptr<ControllerContext> context, settings::Config config,
                                    UiEventSender ui_events, std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                                    std::shared_ptr<VerifiedEditions> verified, bool full_scan,
                                    bool launch) const = 0;
    // Fetches and verifies the edition's mods catalog, then shows the mods view;
    // ends with ModsLoading false, not Busy (the controller sent no Busy true).
    virtual void refresh_mods_catalog_job(UiEventSender ui_events, std::string source_base, settings::Config config,
                                          settings::ClientKind edition) const = 0;
    // Installs or updates one mod over a checked client. `was_verified`: the
    // edition's verified flag when the command arrived (the controller clears it).
    virtual void install_mod_job(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings,
                                 std::string mod_id, std::shared_ptr<ControllerContext> context,
                                 std::shared_ptr<VerifiedEditions> verified, bool was_verified) const = 0;
    // Restores the release files a removed mod had replaced.
    virtual void remove_mod_job(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                                std::shared_ptr<ControllerContext> context,
                                std::shared_ptr<VerifiedEditions> verified, settings::ClientKind edition,
                                bool was_verified) const = 0;
    // Deletes the launcher's caches; blocking, run on the pool and awaited in place.
    virtual base::Result<files::CacheClearResult> clear_launcher_cache() const = 0;

    // --- the game client.

    // Starts the game in its folder; reports GameLaunched or Error itself.
    virtual void launch_game_client(const std::string& game_exe, const std::filesystem::path& game_folder,
                                    const UiEventSender& ui_events,
                                    const std::optional<GameAccount>& autologin) const = 0;

    // --- update sources.

    // Probes the configured servers; sends UpdateSourceReady and logs the choice
    // itself; nullopt when none answered in time.
    virtual std::optional<FastestServer> select_fastest_server(const settings::Config& config,
                                                               const settings::UpdateMirrorList& update_mirrors,
                                                               const std::string& language,
                                                               const UiEventSender& ui_events) const = 0;
    // Waits until `source` answers a probe (a local folder at once), probing
    // again and again; otherwise ends only when its task is aborted.
    virtual SourceAnswer await_update_source(const settings::Config& config, const std::string& source) const = 0;

    // --- mods.

    virtual bool is_game_running(const std::string& game_exe) const = 0;
    // Takes the installed mod out of the edition (journal, its new files, the
    // state, the file-state cache); the paths of the release files it had replaced.
    virtual base::Result<std::vector<std::string>> remove_mod(settings::ClientKind edition, const std::filesystem::path& game_folder,
                                                        const std::string& mod_id) const = 0;
    virtual base::json::Value build_mods_view(settings::ClientKind edition) const = 0;
};

}  // namespace vesnor::controller
