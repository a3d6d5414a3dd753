/*
 * Runs the catalog refresh, the installation of a mod and the restoring of release files after a
 * removal, each reporting through page events. Install and removal follow one path: lock the game
 * folder, clear old temporary files, fetch the client manifest, cut it down to the paths
 * concerned, then check and download just those. Installation goes on to run the mod transaction
 * over the restored files. Paths are compared by the key that mods::client_path_key forms, not by
 * their text. Both jobs finish by updating the edition's verified flag where needed and sending
 * Busy false, after the folder lock is gone.
 */
#include "controller/mod_jobs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "settings/game_folder.hpp"
#include "mods/detection.hpp"
#include "mods/overlay.hpp"
#include "mods/removal.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"
#include "mods/transaction.hpp"
#include "mods/view.hpp"
#include "controller/file_jobs.hpp"
#include "files/cleanup.hpp"
#include "files/download/scheduler.hpp"
#include "files/game_folder_lock.hpp"
#include "files/manifest_fetch.hpp"
#include "files/verify.hpp"

namespace vesnor::controller {

namespace fs = std::filesystem;
using shared::FileEntry;
using shared::Manifest;

namespace {

// Paths for which no key can be formed are dropped silently, and paths that share a key count
// once.
std::set<std::string> keys_of(const std::vector<std::string>& paths) {
    std::set<std::string> keys;
    for (const std::string& path : paths) {
        if (auto key = mods::client_path_key(path)) keys.insert(*key);
    }
    return keys;
}

// A mod job writes into the game folder, so it holds the same lock as the
// update job; a test may put its own in place.
base::Result<std::shared_ptr<void>> lock_folder(const ModJobSeams& seams, const fs::path& folder) {
    if (seams.lock_game_folder) return seams.lock_game_folder(folder);
    base::Result<platform::FolderLock> lock = files::lock_game_folder(folder);
    if (!lock) return lock.error();
    // The void pointer still remembers how to destroy a FolderLock, so the lock is let go when the
    // last copy of the handle goes. This gives the real lock and a test's handle one type.
    return std::shared_ptr<void>(std::make_shared<platform::FolderLock>(std::move(*lock)));
}

// The release files of `manifest` whose keys pass `keep`, checked and brought back.
base::Status restore_release_files(const files::FileJob& job, const UiEventSender& ui_events, shared::Manifest manifest,
                             const std::function<bool(const std::string&)>& keep, bool report_empty) {
    // The manifest is a copy of the caller's, so entries can be erased from it freely; check and
    // download then see nothing but the kept paths.
    std::erase_if(manifest.files, [&](const shared::FileEntry& entry) { return !keep(entry.path); });
    auto pending = files::full_check(job, manifest, false);
    if (!pending) return pending.error();
    // With nothing to fetch, the removal job still needs PatchComplete, so it is sent here. For an
    // installation report_empty is false, and even an empty list goes on to the download queue.
    if (pending->empty() && report_empty) {
        send_ui_event(ui_events, ui::PatchComplete{});
        return {};
    }
    files::DownloadRunResult downloaded = files::run_download_queue(std::move(*pending), job, manifest, {});
    return downloaded.status;
}

// One installation, used for a single run call. The order matters: both manifests are fetched
// before any mod is disabled, and the release files under the mod are put right before the
// transaction starts from them.
class InstallMod {
public:
    InstallMod(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings, std::string mod_id,
               std::shared_ptr<ControllerContext> context, const ModJobSeams& seams)
        : ui_events_(std::move(ui_events)),
          config_(std::move(config)),
          settings_(std::move(settings)),
          mod_id_(std::move(mod_id)),
          context_(std::move(context)),
          seams_(seams),
          edition_(settings_.active_client),
          folder_(settings::game_dir_for(settings_, config_, edition_)) {}

    // True on success; `disabled_any` tells whether other mods were taken out.
    base::Status run(bool& disabled_any) {
        // Held in a local until run returns, so every step below works under the lock, on the
        // failure paths too.
        auto lock = lock_folder(seams_, folder_);
        if (!lock) return lock.error();
        const files::FileJob job = file_job(*context_);
        // Clears a Cancel an earlier job left set before anything reads it.
        files::cleanup_old_temp_files(job);
        // Read once, so the mod manifest, the overlay and the transaction all use the same source
        // even if the context's value changes meanwhile.
        const std::string source = context_->job_update_source->get();
        const base::rt::CancelFlag cancel = context_->cancel_requested;

        auto fetched = mods::fetch_mod_manifest(source, config_, edition_, mod_id_, cancel);
        if (!fetched) return fetched.error();
        std::vector<std::string> mod_paths;
        for (const mods::ModFileOverride& file : fetched->manifest.files) mod_paths.push_back(file.relative_path);
        const std::set<std::string> mod_keys = keys_of(mod_paths);

        auto release = files::fetch_client_manifest(job);
        if (!release) return release.error();

        auto disabled = mods::disable_mods(edition_, fetched->catalog, release->files, folder_);
        if (!disabled) return disabled.error();
        if (!disabled->empty()) {
            // Set before the steps that can still fail, so that install_mod_job learns of the
            // disabled mods even when the installation ends in an error.
            disabled_any = true;
            send_ui_event(ui_events_,
                          ui::Log{fmt::format("Отключены удалённые или несовместимые моды: {}", fmt::join(*disabled, ", "))});
        }

        // The overlay works on a copy, because the transaction at the end needs the release
        // manifest as it was fetched. The mod being installed is left out of the overlay, so its
        // paths are checked against the release and not against its own older files.
        shared::Manifest check = *release;
        auto overlaid = mods::build_mod_overlay(edition_, check, source, {mod_id_});
        if (!overlaid) return overlaid.error();
        // Files of this mod that are already intact are not turned back into release files. If the
        // mod covers a, b and c and b is intact, only a and c are checked and restored.
        const std::set<std::string> intact = mods::find_intact_mod_files(edition_, mod_id_, folder_);
        auto keep = [&](const std::string& path) { return is_path_key_in_set(mod_keys, intact, path); };
        if (base::Status restored = restore_release_files(job, context_->ui_events, std::move(check), keep, false); !restored) {
            return restored;
        }

        mods::TransactionEnv env;
        env.source_base = source;
        env.client = edition_;
        env.client_folder = folder_;
        env.report = ui_mod_reporter(ui_events_);
        env.http = mods::mods_http_settings(config_);
        env.cancel = cancel;
        env.file_ops = seams_.file_ops;
        return mods::run_mod_transaction(*fetched, mod_id_, *release, env);
    }

private:
    UiEventSender ui_events_;
    settings::Config config_;
    settings::LauncherSettings settings_;
    std::string mod_id_;
    std::shared_ptr<ControllerContext> context_;
    // A reference, not a copy: the caller's seams must outlive this object, which holds here
    // because install_mod_job creates and runs it in one expression.
    const ModJobSeams& seams_;
    // This and the folder are computed from the settings and configuration members, so they must
    // stay declared after them; members are initialised in declaration order.
    settings::ClientKind edition_;
    fs::path folder_;
};

}  // namespace

bool is_path_key_in_set(const std::set<std::string>& mod_keys, const std::set<std::string>& intact_keys,
                        const std::string& path) {
    // With mod keys {a, b} and intact keys {a}, a path with key b passes, while those with key a
    // or c do not. A path without a key fails.
    auto key = mods::client_path_key(path);
    return key && mod_keys.contains(*key) && !intact_keys.contains(*key);
}

bool is_path_key_in_removed_set(const std::set<std::string>& keys, const std::string& path) {
    auto key = mods::client_path_key(path);
    return key && keys.contains(*key);
}

void refresh_mods_catalog_job(UiEventSender ui_events, std::string source_base, settings::Config config, settings::ClientKind edition) {
    auto catalog = mods::fetch_mods_catalog(source_base, config, edition);
    if (catalog) {
        // The fetched catalog itself is not used here; the page gets a view built after the fetch
        // succeeded.
        send_ui_event(ui_events, ui::ModsSnapshot{mods::build_mods_view(edition)});
    } else {
        // The whole error chain is searched, since the file-in-use text may sit in an inner cause.
        // Such a failure gets its own notice instead of the general one.
        const bool in_use = mods::is_file_in_use_text(catalog.error().chain());
        send_ui_event(ui_events, ui::Error{in_use ? base::notice_text("modsClientOpenInstall") : catalog.error().notice()});
    }
    send_ui_event(ui_events, ui::ModsLoading{false});
}

void install_mod_job(UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings, std::string mod_id,
                     std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                     bool was_verified, const ModJobSeams& seams) {
    // Edition and id are copied out first, because settings and mod_id are moved into the job
    // below and are needed again afterwards.
    const settings::ClientKind edition = settings.active_client;
    const std::string id = mod_id;
    bool disabled_any = false;
    base::Status done = InstallMod(ui_events, std::move(config), std::move(settings), std::move(mod_id), std::move(context),
                             seams)
                      .run(disabled_any);
    if (done) {
        // Was verified and nothing disabled gives true; was verified but one mod disabled gives
        // false, so the flag no longer vouches for the client.
        verified->set(edition, was_verified && !disabled_any);
        send_ui_event(ui_events, ui::ModProgress{id, base::notice_text("modsInstalled"), 100.0f});
    } else {
        // A failure that came before any mod was disabled leaves the flag untouched.
        if (disabled_any) verified->set(edition, false);
        send_ui_event(ui_events, ui::Error{done.error().notice()});
    }
    send_ui_event(ui_events, ui::Busy{false});
}

void remove_mod_job(UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                    std::shared_ptr<ControllerContext> context, std::shared_ptr<VerifiedEditions> verified,
                    settings::ClientKind edition, bool was_verified, const ModJobSeams& seams) {
    // The work sits in a lambda so that its return releases the folder lock before the flag is set
    // and the closing events go out.
    auto run = [&]() -> base::Status {
        auto lock = lock_folder(seams, settings::game_dir_for(context->settings->snapshot(), context->config, edition));
        if (!lock) return lock.error();
        const files::FileJob job = file_job(*context);
        files::cleanup_old_temp_files(job);
        auto release = files::fetch_client_manifest(job);
        if (!release) return release.error();
        const std::set<std::string> keys = keys_of(vanilla_paths);
        auto keep = [&](const std::string& path) { return is_path_key_in_removed_set(keys, path); };
        // Here an empty check result is reported as PatchComplete, as no download run follows that
        // could report the end.
        return restore_release_files(job, context->ui_events, std::move(*release), keep, true);
    };
    if (base::Status done = run(); done) {
        // Success brings back the value from before the removal and never raises it: false stays
        // false. On failure the flag is not touched.
        verified->set(edition, was_verified);
    } else {
        send_ui_event(ui_events, ui::Error{done.error().notice()});
    }
    send_ui_event(ui_events, ui::Busy{false});
}

// Each callback holds its own copy of the sender, so the reporter can be kept and called after
// this function has returned.
mods::ModReporter ui_mod_reporter(UiEventSender ui_events) {
    mods::ModReporter report;
    report.file_staged = [ui_events](const std::string& mod_id, const std::string& file, float percent) {
        send_ui_event(ui_events, ui::ModProgress{mod_id, file, percent});
    };
    report.mods_changed = [ui_events](settings::ClientKind edition) {
        send_ui_event(ui_events, ui::ModsSnapshot{mods::build_mods_view(edition)});
    };
    return report;
}

}  // namespace vesnor::controller
