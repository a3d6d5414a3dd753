/*
 * Brings the active edition's game folder in line with the release manifest and then, if asked,
 * starts the game. Under the folder lock a run fetches the manifest, updates and disables mods,
 * lays the remaining mods over the manifest, checks the files, downloads what is missing and
 * prunes extras. A required step that fails ends the run through one place, which picks between a
 * cancelled, a mirror and a plain error event. Trouble with the mod catalog, a mod update or the
 * pruning is only logged. The edition is marked verified and the game started only after
 * everything required has succeeded and the lock is released.
 */
#include "controller/prepare_client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/game_folder.hpp"
#include "base/text.hpp"
#include "controller/game_launch.hpp"
#include "controller/file_jobs.hpp"
#include "controller/mod_jobs.hpp"
#include "files/cleanup.hpp"
#include "files/download/scheduler.hpp"
#include "files/game_folder_lock.hpp"
#include "files/manifest_fetch.hpp"
#include "files/verify.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

namespace {

namespace fs = std::filesystem;
using shared::Manifest;

// Words of the manifest retrieval and the download engine, matched after Unicode lower-casing.
constexpr std::array kManifestWords = {"загрузки манифеста", "чтения манифеста", "парсинга манифеста",
                                       "манифест не найден", "manifest.sig",     "при загрузке файла"};
// Words of the HTTP client's failures, matched after ASCII lower-casing.
// clang-format off
constexpr std::array kNetworkWords = {
    "http 404", "status 404", "error sending request", "connection refused", "failed to connect", "connection reset",
    "connection timed out", "timed out", "timeout", "dns error", "error resolving", "tls handshake", "certificate",
    "unexpected eof", "broken pipe"};
// clang-format on

template <class Words>
bool contains_any(const std::string& text, const Words& words) {
    // Plain substring search, so the lists must hold lower-case words and the text must be lowered
    // the same way beforehand.
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

// The state of one run, built and used once by prepare_client_job. Its methods share the file job,
// the clock and the mod steps taken from the seams.
class PrepareClient {
public:
    PrepareClient(std::shared_ptr<ControllerContext> context, settings::Config config, UiEventSender ui_events,
                  std::shared_ptr<const settings::UpdateMirrorList> update_mirrors, std::shared_ptr<VerifiedEditions> verified,
                  bool full_scan, bool launch, const PrepareClientSeams& seams)
        : context_(std::move(context)),
          ctx_(*context_),
          config_(std::move(config)),
          ui_events_(std::move(ui_events)),
          update_mirrors_(std::move(update_mirrors)),
          verified_(std::move(verified)),
          full_scan_(full_scan),
          launch_(launch),
          clock_(seams.clock ? *seams.clock : base::rt::real_clock()),
          mods_(seams.mods),
          job_(file_job(ctx_)) {}

    void run() {
        const fs::path game_folder = settings::resolve_active_game_dir(ctx_);
        if (game_folder.empty()) {
            send_missing_folder_error();
            send(ui::Busy{false});
            return;
        }
        // The failure has been reported inside already, so there is nothing left to send, and the
        // verified flag keeps its value.
        if (!bring_in_line_locked(game_folder)) return;

        verified_->set(edition(), true);
        // Either the caller's request or the configuration's auto-start is enough. The lock was
        // released when the call above returned, so the game does not start under it.
        if (launch_ || config_.game.auto_start_game) {
            const fs::path folder = settings::resolve_active_game_dir(ctx_);
            // The folder may have been cleared in the settings meanwhile; an empty one
            // would start whatever the executable path names in our own working folder.
            if (folder.empty()) return send_missing_folder_error();
            launch_game_client(config_.game.game_exe, folder, ui_events_, std::nullopt);
        }
    }

private:
    void send(UiEvent event) const { send_ui_event(ui_events_, std::move(event)); }
    void log(std::string text) const { send(ui::Log{std::move(text)}); }

    // Asks the shared settings at each call rather than a copy kept from the start, so the answer
    // follows a change of edition.
    settings::ClientKind edition() const {
        return ctx_.settings->read([](const settings::LauncherSettings& s) { return s.active_client; });
    }
    std::string source_text() const { return ctx_.job_update_source->get(); }

    void send_missing_folder_error() const {
        const std::string name = settings::edition_display_name(edition());
        send(ui::Error{base::notice_text("gameFolderNotChosen", {{"edition", name}})});
    }

    // Every change to the folder happens under its lock, which another
    // launcher or job may hold: the run then ends at once, changing nothing.
    // Reports its own failures; true when the folder is in line.
    bool bring_in_line_locked(const fs::path& game_folder) {
        // Lives until this function returns, so mod changes, downloads and pruning are all
        // covered, as is the failure report.
        base::Result<platform::FolderLock> lock = files::lock_game_folder(game_folder);
        if (!lock) {
            send(ui::Error{lock.error().notice()});
            send(ui::Busy{false});
            return false;
        }
        // Must come before the manifest fetch: besides the old temporary files it clears a Cancel
        // left by an earlier job, which would otherwise stop this run.
        files::cleanup_old_temp_files(job_);
        if (base::Status done = bring_in_line(); !done) {
            report_failure(done.error());
            return false;
        }
        return true;
    }

    // Manifest, mods, check, download and prune; the failure text of a required step.
    base::Status bring_in_line() {
        auto fetched = files::fetch_client_manifest(job_, clock_);
        if (!fetched) return fetched.error();
        shared::Manifest manifest = std::move(*fetched);

        const settings::ClientKind kind = edition();
        // Runs before the overlay, which needs the ids of the failed updates, and while the
        // manifest still describes the plain release, which the mod transactions and the
        // compatibility check are given.
        const std::vector<std::string> outdated = sync_mods(kind, manifest, source_text());
        if (!outdated.empty()) {
            log(fmt::format("Устаревшие моды временно без overlay (файлы вернутся к оригиналу): {}",
                            fmt::join(outdated, ", ")));
        }

        // A mod whose update failed is left out here, so the check below expects the release's
        // files at its paths and brings them back.
        auto overlaid = mods_.build_mod_overlay(kind, manifest, source_text(), outdated);
        if (!overlaid) {
            return base::Error::wrap(fmt::format("Ошибка состояния модов: {}", overlaid.error().chain()), overlaid.error());
        }
        if (!overlaid->empty()) log(fmt::format("Активен mod overlay: {} файлов", overlaid->size()));

        if (manifest.mandatory_update) log("__qxi18n:launcherMandatoryUpdate");

        // Uses the manifest after the overlay step; checking against the plain release would treat
        // the files of active mods as wrong and replace them.
        auto pending = files::full_check(job_, manifest, full_scan_);
        if (!pending) return pending.error();
        // No download run takes place in this case, so the final status, the full progress bars
        // and PatchComplete have to be sent from here.
        if (pending->empty()) {
            send(ui::Status{"__qxi18n:launcherClientUpToDate"});
            send(ui::Progress{100.0f, 100.0f});
            send(ui::PatchComplete{});
        } else if (files::DownloadRunResult downloaded = files::run_download_queue(std::move(*pending), job_, manifest, download_seams());
                   !downloaded) {
            // The queue has already told the page about its own cancellation; remembering that
            // keeps report_failure from sending Cancelled twice.
            cancel_reported_ = downloaded.cancelled();
            return downloaded.status;
        }

        // Reached only when the files are in line, and only if the manifest asks for it. With the
        // overlay applied, the manifest passed on also accounts for the active mods.
        if (manifest.prune_extra_client_files) prune(manifest);
        return {};
    }

    files::DownloadSeams download_seams() const {
        files::DownloadSeams seams;
        // The download run shares this run's clock, so a clock given through the seams governs its
        // waits as well.
        seams.clock = &clock_;
        return seams;
    }

    // Brings the installed mods up to the catalog; the ids of the mods whose
    // update failed, which the overlay leaves out.
    std::vector<std::string> sync_mods(settings::ClientKind kind, const shared::Manifest& manifest, const std::string& source_base) {
        std::vector<std::string> outdated;
        auto catalog = mods_.fetch_mods_catalog(source_base, config_, kind, std::nullopt);
        if (!catalog) {
            log(fmt::format("Каталог модов недоступен, используется проверенный snapshot: {}",
                            catalog.error().chain()));
            // An unreachable catalog does not stop the run. The list is empty, so no mod is left
            // out of the overlay on this account, and no mod is updated or disabled.
            return outdated;
        }
        const settings::LauncherSettings settings = ctx_.settings->snapshot();
        const std::string mod_source = source_text();

        const mods::ModsState state = mods_.load_mods_state(settings.active_client);
        std::vector<std::string> to_update;
        for (const mods::InstalledMod& installed : state.active) {
            auto entry = std::find_if(catalog->mods.begin(), catalog->mods.end(),
                                      [&](const mods::ModCatalogEntry& e) { return e.id == installed.id; });
            // Any difference counts, not just a higher number: installed 3 is updated for a
            // catalog 5 and for a catalog 2 alike. A mod the catalog no longer has is passed over
            // here and left to disable_mods below.
            if (entry != catalog->mods.end() && entry->revision != installed.revision) {
                to_update.push_back(installed.id);
            }
        }

        for (const std::string& id : to_update) {
            log(fmt::format("Обновление мода {}...", id));
            auto fetched = mods_.fetch_mod_manifest(mod_source, config_, kind, id, std::nullopt);
            // A failed manifest fetch and a failed transaction end up in the same status. Either
            // one only adds the id to the outdated list, and the next mod is still tried.
            base::Status updated = fetched ? mods_.run_mod_transaction(*fetched, id, manifest,
                                                                 transaction_env(settings, mod_source))
                                     : base::Status(fetched.error());
            if (!updated) {
                log(fmt::format("Автообновление мода {} пропущено: {}", id, updated.error().chain()));
                outdated.push_back(id);
            }
        }

        // Comes after the updates, so mods are judged in their updated state. A failure here is
        // logged and the run goes on.
        auto disabled = mods_.disable_mods(kind, catalog->mods, manifest.files, settings::resolve_active_game_dir(ctx_));
        if (!disabled) {
            log(fmt::format("Не удалось синхронизировать моды: {}", disabled.error().chain()));
        } else if (!disabled->empty()) {
            log(fmt::format("Отключены удалённые или несовместимые моды: {}", fmt::join(*disabled, ", ")));
        }

        // Sent after updating and disabling, so the page sees the result of both.
        send(ui::ModsSnapshot{mods_.build_mods_view(kind)});
        return outdated;
    }

    // What a mod update of this run works with: the edition and game folder of
    // the settings copy, the configuration's time-outs, the job's cancel flag.
    mods::TransactionEnv transaction_env(const settings::LauncherSettings& settings, const std::string& source_base) const {
        mods::TransactionEnv env;
        env.source_base = source_base;
        env.client = settings.active_client;
        env.client_folder = settings::game_dir_for(settings, config_, settings.active_client);
        env.report = controller::ui_mod_reporter(ui_events_);
        env.http = mods::mods_http_settings(config_);
        env.cancel = ctx_.cancel_requested;
        return env;
    }

    // Deletes the files the release does not list; its outcome only goes to the journal.
    void prune(const shared::Manifest& manifest) {
        const fs::path folder = settings::resolve_active_game_dir(ctx_);
        // The work owns copies of the folder and the manifest, so it does not depend on this frame
        // while it runs on another thread.
        auto work = [folder, copy = manifest] { return files::prune_extra_files(folder, copy); };
        // Just a starting value; whichever branch follows replaces it. Without a current runtime
        // the work runs directly on the calling thread.
        base::Result<base::Result<files::PruneResult>> joined = base::Error("");
        if (base::rt::Runtime* runtime = base::rt::Runtime::current()) {
            joined = runtime->spawn_blocking(std::move(work)).join();
        } else {
            joined = work();
        }
        // Two failures are folded into one: the outer result tells whether the blocking job could
        // be joined, the inner one whether the pruning itself worked.
        base::Result<files::PruneResult> pruned = joined ? std::move(*joined) : base::Result<files::PruneResult>(joined.error());
        if (!pruned) {
            log(fmt::format("Не удалось очистить лишние файлы клиента: {}", pruned.error().chain()));
            return;
        }
        if (pruned->removed > 0) log(fmt::format("Удалены лишние файлы клиента: {}", pruned->removed));
        // Files that could not be deleted are listed one by one, even when others were removed.
        for (const std::string& failure : pruned->failures) {
            log(fmt::format("Не удалось удалить лишний файл: {}", failure));
        }
    }

    void report_failure(const base::Error& error) const {
        if (cancel_reported_) return;  // the download run has sent Cancelled already
        const std::string text = error.notice();
        switch (classify_failure(error, update_mirrors_->size())) {
            case FailureKind::Cancelled:
                send(ui::Cancelled{});
                break;
            case FailureKind::Mirror:
                // Carries the mirror list along with the text, so the page can offer another
                // source.
                send(ui::MirrorError{text, *update_mirrors_});
                break;
            case FailureKind::Error:
                send(ui::Error{text});
                break;
        }
    }

    std::shared_ptr<ControllerContext> context_;
    // Refers to the object that context_ keeps alive, so it must stay declared after it. The job
    // at the end is built from this reference and depends on the same order.
    const ControllerContext& ctx_;
    const settings::Config config_;
    const UiEventSender ui_events_;
    const std::shared_ptr<const settings::UpdateMirrorList> update_mirrors_;
    const std::shared_ptr<VerifiedEditions> verified_;
    const bool full_scan_;
    const bool launch_;
    // Only a reference: a clock from the seams must outlive the run. The mod steps below are
    // copied, so the seams object itself is needed just during construction.
    base::rt::Clock& clock_;
    const PrepareClientModSteps mods_;
    // The input of every file step of this run, built once when the run starts.
    const files::FileJob job_;
    // The download run was cancelled and said so itself.
    bool cancel_reported_ = false;
};

}  // namespace

// The two lists need different lowering: the Russian phrases match only after Unicode
// lower-casing, while ASCII lowering is enough to turn "HTTP 404" into "http 404". One hit in
// either list decides.
bool is_mirror_failure(std::string_view text) {
    return contains_any(base::text::to_lower(text), kManifestWords) ||
           contains_any(base::text::to_lower_ascii(text), kNetworkWords);
}

// Cancellation is tested first, so a cancelled request whose text also mentions a timeout is not
// taken for a mirror fault. With a single mirror there is nothing to switch to: "timed out" gives
// Error for a count of 1 and Mirror for a count of 2. The full chain is searched, so the telling
// words may come from an inner cause.
FailureKind classify_failure(const base::Error& error, std::size_t mirror_count) {
    if (error.is_cancelled()) return FailureKind::Cancelled;
    if (mirror_count > 1 && is_mirror_failure(error.chain())) return FailureKind::Mirror;
    return FailureKind::Error;
}

void prepare_client_job(std::shared_ptr<ControllerContext> context, settings::Config config, UiEventSender ui_events,
                        std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                        std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch,
                        const PrepareClientSeams& seams) {
    // The object is a temporary that lives until run returns, so the whole job happens within this
    // call.
    PrepareClient(std::move(context), std::move(config), std::move(ui_events), std::move(update_mirrors),
                  std::move(verified), full_scan, launch, seams)
        .run();
}

}  // namespace vesnor::controller
