/*
 * Runs the launcher's controller: one loop takes commands from the channel and handles them one
 * after another, answering through UI events. Long work goes to a single background job, and
 * commands that would clash with it are refused with a busy notice until the loop has collected
 * it. The jobs share the context and the verified flags through shared pointers and get copies of
 * the rest, so they never touch the controller itself. Exit ends the loop after cancelling the
 * job; preview mode uses a separate loop that only answers with messages.
 */
#include "controller/controller.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "settings/game_folder.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "platform/path_text.hpp"
#include "controller/cache_clear_report.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/update_source_label.hpp"
#include "files/game_folder_lock.hpp"
#include "mods/rules.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = core::log::kMain;
// How long exit() lets a cancelled job finish by itself before it is aborted.
constexpr auto kExitGrace = std::chrono::seconds(2);

// Stands in for the Controller in preview mode, so no context, HTTP client or job is ever created.
// It ends on Exit or when the channel yields no further command.
void run_preview_loop(CommandReceiver& commands, const UiEventSender& ui_events) {
    send_ui_event(ui_events, ui::Status{"Предпросмотр: только интерфейс"});
    send_ui_event(ui_events,
                  ui::Log{"Режим предпросмотра — без сети и загрузок. «Полная проверка» и «Играть» отключены."});
    while (auto next = commands.receive()) {
        const ControllerCommand& command = *next;
        auto answer = [&](const char* text) { send_ui_event(ui_events, ui::Log{text}); };
        if (std::holds_alternative<command::Play>(command) ||
            std::holds_alternative<command::PlayWithAutologin>(command)) {
            answer("Предпросмотр: запуск клиента отключён.");
        } else if (std::holds_alternative<command::CheckFiles>(command)) {
            answer("Предпросмотр: «Полная проверка» недоступна.");
        } else if (std::holds_alternative<command::SetUpdateSource>(command)) {
            answer("Предпросмотр: смена сервера обновлений недоступна.");
        } else if (std::holds_alternative<command::RefreshModsCatalog>(command)) {
            answer("Предпросмотр: операции с модами отключены.");
            send_ui_event(ui_events, ui::ModsLoading{false});  // the page stops waiting for a catalog
        } else if (std::holds_alternative<command::InstallMod>(command) ||
                   std::holds_alternative<command::RemoveMod>(command)) {
            answer("Предпросмотр: операции с модами отключены.");
        } else if (std::holds_alternative<command::ClearCache>(command)) {
            answer("Предпросмотр: очистка кэша отключена.");
        } else if (std::holds_alternative<command::Exit>(command)) {
            core::log::info(kTarget, "Выход из предпросмотра");
            return;
        }
        // SelectClient and Cancel mean nothing here.
    }
}

// Owns at most one running job and one source watch. Its handlers are called from run() one at a
// time, so its own fields need no lock; whatever jobs share is reached through the context and
// verified_.
class Controller {
public:
    // The runtime and the inputs are kept by reference and must outlive this object.
    Controller(base::rt::Runtime& runtime, ControllerInputs& inputs, std::shared_ptr<const ControllerServices> services)
        : runtime_(runtime), inputs_(inputs), services_(std::move(services)) {}
    // Covers the way out of run() without Exit, where the source watch may still be waiting.
    ~Controller() { stop_source_watch(); }
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    void run() {
        start();
        while (auto next = inputs_.commands.receive()) {
            // Must come before the handling: a job that ended while the loop was waiting would
            // otherwise still count as busy, and the next command would be refused for no reason.
            collect_finished_job();
            // Tested ahead of the visit because a handler cannot end the loop.
            if (std::holds_alternative<command::Exit>(*next)) {
                exit();
                return;
            }
            // The command is passed as a non-const reference so that handlers can move strings out
            // of it, such as the password or the mod id.
            std::visit([this](auto& command) { handle(command); }, *next);
        }
        // Every sender is gone: a running job is left to finish on its own.
    }

private:
    // Fills the context before it is stored in context_. The two announcements at the end read the
    // source from that context, so they have to stay last.
    void start() {
        const std::string& source = inputs_.update_source;
        auto context = std::make_shared<ControllerContext>();
        context->job_update_source = std::make_shared<settings::SharedText>(source);
        context->config = inputs_.config;
        context->ui_events = inputs_.ui_events;
        context->settings = inputs_.settings;
        context->update_mirrors = inputs_.update_mirrors;
        std::shared_ptr<core::HttpClient> client = settings::build_http_client(context->config.network);
        // A rejected proxy setting is only reported; start-up goes on with the client that was
        // built.
        if (client->proxy_rejected()) send(ui::Log{std::string(settings::kInvalidProxyLog)});
        context->http_client = std::move(client);
        context_ = std::move(context);

        verified_ = std::make_shared<VerifiedEditions>();
        announce_chosen_source();
        send_mirror_urls();
    }

    // The source is chosen, not known to answer (a choice made when no server
    // answered, or a server gone since): the status says so until a probe
    // answers; a source that answered only later gets its feeds loaded again.
    void announce_chosen_source() {
        const std::string source = context_->job_update_source->get();
        const std::string language = settings().read([](const settings::LauncherSettings& s) { return s.language; });
        std::string label = settings::update_source_label(language, source, mirrors());
        send(ui::Status{settings::i18n_marked("launcherUpdateSourceChosenAt", {{"label", label}})});
        // The watch on the previous source is stopped before a new one starts, so that its late
        // answer does not show the old label over the new choice.
        stop_source_watch();
        // Everything the task needs is captured by value, without this, so it does not depend on
        // the controller's lifetime. The preference is the one saved at this moment.
        source_watch_ = runtime_.spawn([services = services_, config = context_->config, source,
                                        label = std::move(label), ui_events = inputs_.ui_events,
                                        preferred = preferred_source()] {
            const SourceAnswer answer = services->await_update_source(config, source);
            send_ui_event(ui_events, ui::UpdateSourceReady{answer.ping_ms, label});
            if (!answer.at_once) send_ui_event(ui_events, ui::MirrorUrls{source, preferred});
        });
    }

    // The exchange empties the field before the abort, so a second call finds no task and does
    // nothing.
    void stop_source_watch() {
        if (source_watch_.valid()) std::exchange(source_watch_, {}).abort();
    }

    // --- helpers

    settings::SharedSettings& settings() { return *inputs_.settings; }
    const settings::UpdateMirrorList& mirrors() const { return *inputs_.update_mirrors; }
    void send(UiEvent event) { send_ui_event(inputs_.ui_events, std::move(event)); }
    void send_busy_notice() { send(ui::Log{std::string(kBusyNotice)}); }

    settings::ClientKind active_edition() {
        return settings().read([](const settings::LauncherSettings& s) { return s.active_client; });
    }
    std::string language_code() {
        return settings::resolve_language_code(settings().read([](const settings::LauncherSettings& s) { return s.language; }));
    }

    // True from the start of a job until collect_finished_job or exit() takes it, so a finished
    // job counts as busy until then.
    bool busy() const { return running_job_.valid(); }

    void send_missing_folder_error(settings::ClientKind edition) {
        send(ui::Error{
            fmt::format("Сначала выберите папку клиента {} в настройках.", settings::edition_display_name(edition))});
    }

    void collect_finished_job() {
        // Joining only after is_finished keeps the loop from blocking on a job that is still at
        // work.
        if (running_job_.valid() && running_job_.is_finished()) {
            (void)running_job_.join();  // jobs report their own failures
            running_job_ = {};
        }
    }

    // A job the page shows as busy: Play and the update controls wait for it.
    template <class F>
    void start_job(F&& body) {
        // Sent before the job is spawned, so the page hears that it is busy ahead of the job's own
        // events.
        send(ui::Busy{true});
        start_quiet_job(std::forward<F>(body));
    }
    // A job that refuses other commands while it runs but shows no update in the page.
    template <class F>
    void start_quiet_job(F&& body) {
        // Overwrites the field without looking at it. Callers must have checked busy() first, or
        // the handle of a running job would be lost and exit() could not wait for it.
        running_job_ = runtime_.spawn(std::forward<F>(body));
    }

    // The flags select one of three uses: Play passes (false, true), the file check passes its own
    // full_scan with false, and the recheck after a source switch passes (false, false).
    void start_prepare_client_job(bool full_scan, bool launch) {
        start_job([services = services_, context = context_, config = context_->config,
                   ui_events = inputs_.ui_events, update_mirrors = inputs_.update_mirrors, verified = verified_,
                   full_scan, launch] {
            services->prepare_client_job(context, config, ui_events, update_mirrors, verified, full_scan, launch);
        });
    }

    std::string preferred_source() {
        return settings().read([](const settings::LauncherSettings& s) { return s.preferred_update_server_url; });
    }

    void send_mirror_urls() { send(ui::MirrorUrls{context_->job_update_source->get(), preferred_source()}); }

    // --- commands

    void handle(command::Play&) {
        if (busy()) return send_busy_notice();
        const settings::ClientKind edition = active_edition();
        if (verified_->is_verified(edition)) {
            send(ui::Log{settings::translate(language_code(), "launcherPlaySkipRecheckLog")});
            const fs::path folder = settings::resolve_active_game_dir(*context_);
            // The folder may have been cleared in the settings since the check; an empty
            // folder would start whatever the executable path names in our own working folder.
            if (folder.empty()) return send_missing_folder_error(edition);
            services_->launch_game_client(context_->config.game.game_exe, folder, inputs_.ui_events, std::nullopt);
            return;
        }
        start_prepare_client_job(false, true);
    }

    void handle(command::PlayWithAutologin& command) {
        if (busy()) return send_busy_notice();
        // Trimmed again, so a blank account is refused whichever sender the command came from.
        const std::string account(base::text::trim(command.account));
        if (account.empty()) return send(ui::Error{"Укажите логин для авто-входа."});
        const fs::path folder = settings::resolve_active_game_dir(*context_);
        if (folder.empty()) return send_missing_folder_error(active_edition());
        core::log::info(kTarget, fmt::format("Запуск с авто-входом: account={}", account));
        // The password is moved out of the command, so it must not be read from there afterwards.
        services_->launch_game_client(context_->config.game.game_exe, folder, inputs_.ui_events,
                                      GameAccount{account, std::move(command.password)});
    }

    void handle(command::CheckFiles& command) {
        core::log::info(kTarget, fmt::format("Пользователь запросил проверку файлов (full_scan={})", command.full_scan));
        if (busy()) return send_busy_notice();
        // Cleared before the job starts, so that a check that is cancelled or fails does not leave
        // an earlier result standing.
        verified_->set(active_edition(), false);
        start_prepare_client_job(command.full_scan, false);
    }

    // A blank url picks a server by probing, any other must be in the list of mirrors. The source
    // is switched even while a job runs; being busy only refuses the recheck at the end.
    void handle(command::SetUpdateSource& command) {
        const std::string trimmed(base::text::trim(command.url));
        if (trimmed.empty()) {
            // A failed save changes nothing and says nothing.
            (void)settings().update([](settings::LauncherSettings& s) { s.preferred_update_server_url.clear(); });

            const std::string language = settings().read([](const settings::LauncherSettings& s) { return s.language; });
            // A direct call, not a job: the next command is read only after the probing returns.
            std::optional<FastestServer> chosen =
                services_->select_fastest_server(context_->config, mirrors(), language, inputs_.ui_events);
            // The source in use stays as it was, but the saved preference was already cleared
            // above, so the page is sent both values again.
            if (!chosen) {
                send(ui::Log{"Автовыбор сервера не удался: ни одно зеркало не ответило."});
                return send_mirror_urls();
            }
            stop_source_watch();  // the choice answered its probe
            set_active_update_source(*context_, chosen->url);
            inputs_.active_update_source->set(chosen->url);
            send(ui::Log{"Источник обновлений: автоматический выбор."});
        } else {
            const std::string wanted(base::text::strip_trailing_slashes(trimmed));
            const auto& allowed = inputs_.update_mirror_urls;
            // Trailing slashes are ignored on both sides: "host/files//" is stored as "host/files"
            // and matches a listed "host/files/".
            const bool listed = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& url) {
                return base::text::strip_trailing_slashes(url) == wanted;
            });
            if (!listed) return send(ui::Log{"Этот URL недоступен для ручного выбора (нет в списке VPS)."});

            (void)settings().update([&](settings::LauncherSettings& s) { s.preferred_update_server_url = wanted; });
            set_active_update_source(*context_, wanted);
            inputs_.active_update_source->set(wanted);
            send(ui::Log{"Источник обновлений сохранён (ручной выбор VPS)."});
            // Reads the source back from the context, so it must follow the two writes above.
            announce_chosen_source();
        }

        send_mirror_urls();
        // Comes after the source is stored, so the woken servers task reads the new address.
        inputs_.servers_panel_wakeup->notify_waiters();

        if (command.rerun_check) {
            if (busy()) return send_busy_notice();
            // Both editions lose their flag, since their files were checked against the former
            // source; the job then checks again without launching.
            verified_->clear_all();
            start_prepare_client_job(false, false);
        }
    }

    void handle(command::SelectClient& command) {
        if (busy()) return send_busy_notice();
        // Choosing the current edition again saves nothing and just refreshes the mods panel.
        if (active_edition() == command.client) {
            return send(ui::ModsSnapshot{services_->build_mods_view(command.client)});
        }
        auto saved = settings().update([&](settings::LauncherSettings& s) { s.active_client = command.client; });
        // On a failed save the page is told of the error and gets no new mods view, so it does not
        // show an edition that was not stored.
        if (!saved) return send(ui::Error{saved.error().notice()});
        send(ui::Log{fmt::format("Выбран клиент {}.", settings::edition_display_name(command.client))});
        send(ui::ModsSnapshot{services_->build_mods_view(command.client)});
    }

    // Fetching the catalog is no update of the game: the mods panel says it is
    // loading (the job ends that), the game's progress controls stay as they are.
    void handle(command::RefreshModsCatalog&) {
        // The page may already be waiting for a catalog, so a refusal also has to end its loading
        // state.
        if (busy()) {
            send_busy_notice();
            return send(ui::ModsLoading{false});
        }
        send(ui::ModsLoading{true});
        // The source and the edition are read now and copied, so a later switch does not change
        // what this job fetches.
        start_quiet_job([services = services_, ui_events = inputs_.ui_events,
                         source = context_->job_update_source->get(), config = context_->config,
                         edition = active_edition()] {
            services->refresh_mods_catalog_job(ui_events, source, config, edition);
        });
    }

    void handle(command::InstallMod& command) {
        if (busy()) return send_busy_notice();
        if (services_->is_game_running(context_->config.game.game_exe)) {
            return send(ui::Error{base::notice_text("modsCloseGameInstall")});
        }
        // One snapshot serves both the flag and the job, so both concern the same edition even if
        // the settings change meanwhile.
        settings::LauncherSettings copy = settings().snapshot();
        // Has to run before the snapshot is moved into the job. The flag falls before files
        // change, and its previous value goes to the job.
        const bool was_verified = verified_->set(copy.active_client, false);
        start_job([services = services_, ui_events = inputs_.ui_events, config = context_->config,
                   copy = std::move(copy), mod_id = std::move(command.mod_id), context = context_,
                   verified = verified_, was_verified] {
            services->install_mod_job(ui_events, config, copy, mod_id, context, verified, was_verified);
        });
    }

    // Works in two stages: the mod is removed here under the folder lock, then a job receives the
    // paths of the original files to restore. The edition and folder come from one snapshot, so
    // both stages concern the same installation.
    void handle(command::RemoveMod& command) {
        if (busy()) return send_busy_notice();
        if (services_->is_game_running(context_->config.game.game_exe)) {
            return send(ui::Error{base::notice_text("modsCloseGameRemove")});
        }
        const settings::LauncherSettings copy = settings().snapshot();
        const settings::ClientKind edition = copy.active_client;
        const fs::path folder = settings::game_dir_for(copy, context_->config, edition);

        bool was_verified = false;
        // Begins as an error only because the variable must exist before the locked block; it is
        // assigned before it is first read.
        base::Result<std::vector<std::string>> vanilla_paths = base::Error("");
        {
            // The folder's lock covers the controller's own changes; the job takes it again itself.
            base::Result<platform::FolderLock> lock = files::lock_game_folder(folder, files::MissingFolder::Skip);
            // Leaving here keeps the verified flag untouched, because nothing in the folder has
            // been changed yet.
            if (!lock) return send(ui::Error{lock.error().notice()});
            // Lowered inside the lock and before the removal. If the removal fails, the flag stays
            // down, so the next Play checks the files.
            was_verified = verified_->set(edition, false);
            vanilla_paths = services_->remove_mod(edition, folder, command.mod_id);
        }
        if (!vanilla_paths) {
            const std::string failure = vanilla_paths.error().chain();
            // The whole error chain is searched, because the sign that a file is in use may lie
            // below the outermost message. That case gets a notice about the open client instead
            // of the general one.
            if (mods::is_file_in_use_text(failure)) {
                return send(ui::Error{base::notice_text("modsClientOpenRemove")});
            }
            return send(ui::Error{vanilla_paths.error().notice()});
        }

        // The page sees the mod as removed before the restoring job begins.
        send(ui::ModsSnapshot{services_->build_mods_view(edition)});
        send(ui::Log{fmt::format("Мод {} отключён. Восстанавливаются только его vanilla-файлы.", command.mod_id)});
        start_job([services = services_, ui_events = inputs_.ui_events, paths = std::move(*vanilla_paths),
                   context = context_, verified = verified_, edition, was_verified] {
            services->remove_mod_job(ui_events, paths, context, verified, edition, was_verified);
        });
    }

    // Accepted even when busy, since stopping a job is its purpose. The flag is shared through the
    // context; the job ends when it notices it, not at once.
    void handle(command::Cancel&) {
        context_->cancel_requested.set();
        send(ui::Status{base::notice_text("launcherCancellingStatus")});
    }

    void handle(command::ClearCache&) {
        if (busy()) return send_busy_notice();
        const std::string language = language_code();

        // Runs on a blocking thread but is joined right away, so no other command is handled until
        // the clearing ends. That is why it is not stored as the running job.
        base::rt::Task<base::Result<files::CacheClearResult>> task =
            runtime_.spawn_blocking([services = services_] { return services->clear_launcher_cache(); });
        base::Result<base::Result<files::CacheClearResult>> joined = task.join();
        // Flattens two layers of failure: the outer one means the task itself failed, the inner
        // one that the clearing did. The report then deals with a single result.
        base::Result<files::CacheClearResult> outcome = joined ? std::move(*joined) : base::Result<files::CacheClearResult>(joined.error());

        // Done for a failed outcome too, since part of the cache may be gone; the next Play then
        // checks the files first.
        verified_->clear_all();
        send(cache_clear_report(language, outcome));
    }

    // Has to exist because std::visit must compile for every alternative of the variant.
    void handle(command::Exit&) {}  // handled by exit()

    // Stops the watch, raises the cancel flag, then gives the job up to two seconds. Without a job
    // it returns at once.
    void exit() {
        core::log::info(kTarget, "Пользователь завершил работу апдейтера");
        stop_source_watch();
        cancel_update(*context_);
        if (!running_job_.valid()) return;
        base::rt::Task<void> job = std::exchange(running_job_, {});
        if (!job.wait_for(kExitGrace)) {
            core::log::warn(kTarget, "Задача обновления не завершилась вовремя, выполняем abort");
            job.abort();
            // The abort is only a request, so this waits until the job has really ended before the
            // controller goes away.
            job.wait();
        }
    }

    base::rt::Runtime& runtime_;
    ControllerInputs& inputs_;
    std::shared_ptr<const ControllerServices> services_;
    std::shared_ptr<ControllerContext> context_;
    // Shared with the jobs, which may outlive the loop when it ends without Exit.
    std::shared_ptr<VerifiedEditions> verified_;
    base::rt::Task<void> running_job_;
    base::rt::Task<void> source_watch_;  // waits for the chosen source's first answer
};

}  // namespace

// Takes the inputs by value, which gives the Controller's reference to them an owner for the whole
// run.
void run_controller(base::rt::Runtime& runtime, ControllerInputs inputs,
                    std::shared_ptr<const ControllerServices> services) {
    if (inputs.preview) {
        run_preview_loop(inputs.commands, inputs.ui_events);
    } else {
        Controller(runtime, inputs, std::move(services)).run();
    }
    // Closed on both ways out, once the Controller is already destroyed; from then on send_command
    // returns false.
    inputs.commands.close();
}

}  // namespace vesnor::controller
