/*
 * Turns calls on the controller's service interface into calls on free functions of the
 * controller, mods and files modules. The job methods take their arguments by value and move them
 * on, so each job owns its copies. The seams kept in the object go with the mod jobs, and the
 * single mod removal takes just the file operations from them. The two update-source methods also
 * convert the module's answer into the interface's own type. No method changes the object, and no
 * call depends on an earlier one.
 */
#include "controller/launcher_services.hpp"

#include <utility>

#include "platform/file_ops.hpp"
#include "files/cache_clear.hpp"
#include "controller/game_launch.hpp"
#include "mods/detection.hpp"
#include "mods/removal.hpp"
#include "mods/view.hpp"
#include "controller/prepare_client.hpp"
#include "controller/server_selector.hpp"

namespace vesnor::controller {

// --- jobs

void LauncherServices::prepare_client_job(std::shared_ptr<ControllerContext> context, settings::Config config,
                                          UiEventSender ui_events,
                                          std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                                          std::shared_ptr<VerifiedEditions> verified, bool full_scan,
                                          bool launch) const {
    // The namespace has to be spelled out: inside the class the bare name finds this method first,
    // and with these seven arguments it would call itself without end.
    controller::prepare_client_job(std::move(context), std::move(config), std::move(ui_events),
                                std::move(update_mirrors), std::move(verified), full_scan, launch);
}

void LauncherServices::refresh_mods_catalog_job(UiEventSender ui_events, std::string source_base, settings::Config config,
                                                settings::ClientKind edition) const {
    controller::refresh_mods_catalog_job(std::move(ui_events), std::move(source_base), std::move(config), edition);
}

void LauncherServices::install_mod_job(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings,
                                       std::string mod_id, std::shared_ptr<ControllerContext> context,
                                       std::shared_ptr<VerifiedEditions> verified, bool was_verified) const {
    // The stored seams go along as an extra last argument; the job takes them by reference, so
    // this object must live until the job returns.
    controller::install_mod_job(std::move(ui_events), std::move(config), std::move(settings), std::move(mod_id),
                          std::move(context), std::move(verified), was_verified, mod_seams_);
}

void LauncherServices::remove_mod_job(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                                      std::shared_ptr<ControllerContext> context,
                                      std::shared_ptr<VerifiedEditions> verified, settings::ClientKind edition,
                                      bool was_verified) const {
    controller::remove_mod_job(std::move(ui_events), std::move(vanilla_paths), std::move(context), std::move(verified),
                         edition, was_verified, mod_seams_);
}

// Same signature as the member, so without the qualification this would recurse instead of
// reaching the files module.
base::Result<files::CacheClearResult> LauncherServices::clear_launcher_cache() const { return vesnor::files::clear_launcher_cache(); }

// --- the game client

void LauncherServices::launch_game_client(const std::string& game_exe, const std::filesystem::path& game_folder,
                                          const UiEventSender& ui_events,
                                          const std::optional<GameAccount>& autologin) const {
    vesnor::controller::launch_game_client(game_exe, game_folder, ui_events, autologin);
}

// --- update sources

std::optional<FastestServer> LauncherServices::select_fastest_server(const settings::Config& config,
                                                                     const settings::UpdateMirrorList& update_mirrors,
                                                                     const std::string& language,
                                                                     const UiEventSender& ui_events) const {
    // An empty choice is passed on as nullopt, which leaves the fallback to the caller. Otherwise
    // the address and its ping are carried over into the interface's type.
    auto chosen = vesnor::controller::select_fastest_server(config, update_mirrors, language, ui_events);
    if (!chosen) return std::nullopt;
    return FastestServer{std::move(chosen->url), chosen->ping_ms};
}

SourceAnswer LauncherServices::await_update_source(const settings::Config& config, const std::string& source) const {
    const AwaitedSource answer = vesnor::controller::await_update_source(config, source);
    // The number of probes is reduced to a yes or no: an answer with probes 1 gives true, one with
    // probes 3 gives false.
    return SourceAnswer{answer.ping_ms, answer.probes == 1};
}

// --- mods

bool LauncherServices::is_game_running(const std::string& game_exe) const { return mods::is_game_running(game_exe); }

base::Result<std::vector<std::string>> LauncherServices::remove_mod(settings::ClientKind edition,
                                                              const std::filesystem::path& game_folder,
                                                              const std::string& mod_id) const {
    // A null file_ops in the seams stands for the system's operations. The choice is made here
    // because mods::remove_mod takes a reference and cannot be given null.
    platform::FileOps& file_ops = mod_seams_.file_ops ? *mod_seams_.file_ops : platform::system_file_ops();
    return mods::remove_mod(edition, game_folder, mod_id, file_ops);
}

base::json::Value LauncherServices::build_mods_view(settings::ClientKind edition) const { return mods::build_mods_view(edition); }

}  // namespace vesnor::controller
