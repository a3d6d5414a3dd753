/*
 * Implements the controller's service interface by forwarding to the real modules, so code that
 * holds a ControllerServices reaches them through virtual calls. The only state is the set of mod
 * seams given at construction; every method is const and leaves it as it was. The job methods
 * return nothing and report through the event sender they are given, while the others hand their
 * result back to the caller.
 */
#pragma once
// The controller's services as the launcher runs them: the update job, the
// mod jobs, the game start, the server choice and the cache clean-up, each
// the module's own function. Start-up hands one to the controller; a test
// that needs one real service derives from it or from its recording one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/services.hpp"
#include "controller/mod_jobs.hpp"

namespace vesnor::controller {

class LauncherServices : public ControllerServices {
public:
    // Without an argument the seams stay empty, which means the game folder's own lock and the
    // system's file operations.
    explicit LauncherServices(controller::ModJobSeams mod_seams = {}) : mod_seams_(std::move(mod_seams)) {}

    void prepare_client_job(std::shared_ptr<ControllerContext> context, settings::Config config, UiEventSender ui_events,
                            std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                            std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch) const override;
    void refresh_mods_catalog_job(UiEventSender ui_events, std::string source_base, settings::Config config,
                                  settings::ClientKind edition) const override;
    void install_mod_job(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings, std::string mod_id,
                         std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                         bool was_verified) const override;
    void remove_mod_job(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                        std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                        settings::ClientKind edition, bool was_verified) const override;
    base::Result<files::CacheClearResult> clear_launcher_cache() const override;

    void launch_game_client(const std::string& game_exe, const std::filesystem::path& game_folder,
                            const UiEventSender& ui_events, const std::optional<GameAccount>& autologin) const override;

    std::optional<FastestServer> select_fastest_server(const settings::Config& config, const settings::UpdateMirrorList& update_mirrors,
                                                       const std::string& language,
                                                       const UiEventSender& ui_events) const override;
    SourceAnswer await_update_source(const settings::Config& config, const std::string& source) const override;

    bool is_game_running(const std::string& game_exe) const override;
    // Uses file_ops from the seams but not lock_game_folder, so this call by itself takes no lock
    // through them.
    base::Result<std::vector<std::string>> remove_mod(settings::ClientKind edition, const std::filesystem::path& game_folder,
                                                const std::string& mod_id) const override;
    base::json::Value build_mods_view(settings::ClientKind edition) const override;

private:
    // Passed by reference to the install and remove jobs. Its file_ops is a plain pointer that is
    // not owned here, so the object behind it must outlive this one.
    controller::ModJobSeams mod_seams_;
};

}  // namespace vesnor::controller
