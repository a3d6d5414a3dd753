#pragma once
// The controller's three mod jobs: refreshing the signed catalog, installing
// or updating one mod over a checked client, and restoring the release files
// a removed mod had replaced.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file_ops.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "mods/catalog.hpp"
#include "mods/mod_report.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

// What the mod jobs take from outside besides their arguments.
struct ModJobSeams {
    // Holds the game folder against another launcher's job for as long as the
    // returned handle lives. Empty: the game folder's own lock.
    std::function<base::Result<std::shared_ptr<void>>(const std::filesystem::path& folder)> lock_game_folder;
    platform::FileOps* file_ops = nullptr;  // nullptr: the system's
};

// True when the path's key can be formed, is in `mod_keys` and not in `intact_keys`.
bool is_path_key_in_set(const std::set<std::string>& mod_keys, const std::set<std::string>& intact_keys,
                        const std::string& path);
// True when the path's key can be formed and is in `keys`.
bool is_path_key_in_removed_set(const std::set<std::string>& keys, const std::string& path);

void refresh_mods_catalog_job(UiEventSender ui_events, std::string source_base, settings::Config config, settings::ClientKind edition);

// `was_verified`: the edition's verified flag when the command arrived; it is
// true again after success only when it was true then and no mod was disabled.
void install_mod_job(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings, std::string mod_id,
                     std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                     bool was_verified, const ModJobSeams& seams = {});

void remove_mod_job(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                    std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                    settings::ClientKind edition, bool was_verified, const ModJobSeams& seams = {});

// A transaction's reports as the page's events: ModProgress, and ModsSnapshot
// of the edition's mods view.
mods::ModReporter ui_mod_reporter(UiEventSender ui_events);

}  // namespace vesnor::controller
