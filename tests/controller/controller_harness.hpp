#pragma once
// Drives the controller without a window: commands go in through the real
// command channel, the UiEvent stream comes out of the real UI-event channel,
// and the jobs and services are recording stand-ins that follow the
// controller's job interfaces.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/log.hpp"
#include "base/runtime.hpp"
#include "support/test_files.hpp"
#include "settings/config.hpp"
#include "controller/controller.hpp"
#include "controller/prepare_client.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller::ui {
void PrintTo(const UiEvent& event, std::ostream* os);

// gtest prints a variant through its alternative.
template <class T>
    requires requires(T value) { UiEvent(value); }
void PrintTo(const T& event, std::ostream* os) {
    PrintTo(UiEvent(event), os);
}
}  // namespace vesnor::controller::ui

namespace vesnor::controller_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kPatience = std::chrono::seconds(10);

// Counts finished runs of a real job, so a test knows every event of a run is in the channel.
struct JobEnds {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
        cv.notify_all();
    }
    bool wait_for(int n, std::chrono::seconds patience = kPatience) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, patience, [&] { return count >= n; });
    }
};

// How a recorded job behaves once it has recorded its call.
enum class JobMode {
    Finish,          // returns at once
    WaitForRelease,  // waits for `release_one` and ignores the cancel flag (an abort still ends the wait)
    UntilCancelled,  // polls the cancel flag and returns when it is set
};

struct PrepareCall {
    settings::Config config;
    std::vector<settings::UpdateMirrorEntry> mirrors;
    bool full_scan = false;
    bool launch = false;
    settings::ClientKind edition = settings::ClientKind::Interlude;
    bool cancel_set_at_start = false;
    std::string job_source;
};
struct RefreshCall {
    std::string source_base;
    settings::ClientKind edition = settings::ClientKind::Interlude;
};
struct InstallCall {
    settings::LauncherSettings settings;
    std::string mod_id;
};
struct RemoveCall {
    std::vector<std::string> vanilla_paths;
    settings::ClientKind edition = settings::ClientKind::Interlude;
};
struct RemovalCall {
    settings::ClientKind edition = settings::ClientKind::Interlude;
    fs::path folder;
    std::string mod_id;
    bool operator==(const RemovalCall&) const = default;
};
struct LaunchCall {
    std::string game_exe;
    fs::path folder;
    std::optional<controller::GameAccount> autologin;
};
struct SelectCall {
    std::string language;
    std::vector<settings::UpdateMirrorEntry> mirrors;
};

// Everything the stand-ins were given, and the knobs of their behaviour.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;

    // jobs
    JobMode mode = JobMode::Finish;
    bool job_marks_verified = true;  // a finished prepare job marks its edition verified
    base::rt::WakeSignal release;
    int jobs_started = 0;
    int jobs_returned = 0;  // ended by returning
    int jobs_ended = 0;     // ended in any way, an abort included
    std::vector<PrepareCall> prepare;
    std::vector<RefreshCall> refresh;
    std::vector<InstallCall> install;
    std::vector<RemoveCall> remove;

    // services
    std::vector<LaunchCall> launches;
    std::vector<SelectCall> selects;
    std::optional<controller::FastestServer> fastest;
    // How the chosen source answers its probe; none: it never answers (the wait ends by its abort).
    std::optional<controller::SourceAnswer> source_answer;
    int cache_clears = 0;
    std::function<base::Result<files::CacheClearResult>()> cache_outcome = [] { return files::CacheClearResult{}; };
    bool game_running = false;
    std::vector<RemovalCall> removals;
    // What remove_mod gives back: the replaced files, or a failure text.
    std::vector<std::string> replaced_by_mod{"system/a.dat", "textures/b.utx"};
    std::optional<std::string> removal_failure;

    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kPatience, pred);
    }
    void changed() { cv.notify_all(); }
};

// The services with recording stand-ins. A test that needs one service real
// derives from it and overrides that one.
class RecordingServices : public controller::ControllerServices {
public:
    explicit RecordingServices(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}

    void prepare_client_job(std::shared_ptr<controller::ControllerContext> context, settings::Config config, controller::UiEventSender ui_events,
                            std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                            std::shared_ptr<controller::VerifiedEditions> verified, bool full_scan, bool launch) const override;
    void refresh_mods_catalog_job(controller::UiEventSender ui_events, std::string source_base, settings::Config config,
                                  settings::ClientKind edition) const override;
    void install_mod_job(controller::UiEventSender ui_events, settings::Config config, settings::LauncherSettings settings, std::string mod_id,
                         std::shared_ptr<controller::ControllerContext> context, std::shared_ptr<controller::VerifiedEditions> verified,
                         bool was_verified) const override;
    void remove_mod_job(controller::UiEventSender ui_events, std::vector<std::string> vanilla_paths,
                        std::shared_ptr<controller::ControllerContext> context, std::shared_ptr<controller::VerifiedEditions> verified,
                        settings::ClientKind edition, bool was_verified) const override;
    base::Result<files::CacheClearResult> clear_launcher_cache() const override;
    void launch_game_client(const std::string& game_exe, const fs::path& game_folder, const controller::UiEventSender& ui_events,
                            const std::optional<controller::GameAccount>& autologin) const override;
    std::optional<controller::FastestServer> select_fastest_server(const settings::Config& config, const settings::UpdateMirrorList& update_mirrors,
                                                       const std::string& language,
                                                       const controller::UiEventSender& ui_events) const override;
    controller::SourceAnswer await_update_source(const settings::Config& config, const std::string& source) const override;
    bool is_game_running(const std::string& game_exe) const override;
    base::Result<std::vector<std::string>> remove_mod(settings::ClientKind edition, const fs::path& game_folder,
                                                const std::string& mod_id) const override;
    base::json::Value build_mods_view(settings::ClientKind edition) const override;

protected:
    std::shared_ptr<Recorder> recorder_;
};

// The recorded services with the real prepare-client job (run with `seams`);
// every run that returns is counted in `ends`.
class RealPrepareJobServices : public RecordingServices {
public:
    RealPrepareJobServices(std::shared_ptr<Recorder> recorder, std::shared_ptr<JobEnds> ends,
                           controller::PrepareClientSeams seams = {})
        : RecordingServices(std::move(recorder)), ends_(std::move(ends)), seams_(std::move(seams)) {}

    void prepare_client_job(std::shared_ptr<controller::ControllerContext> context, settings::Config config, controller::UiEventSender ui_events,
                            std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                            std::shared_ptr<controller::VerifiedEditions> verified, bool full_scan, bool launch) const override;

private:
    std::shared_ptr<JobEnds> ends_;
    controller::PrepareClientSeams seams_;
};

// One controller with its channels, settings, temporary folders and recorder.
class ControllerHarness {
public:
    explicit ControllerHarness(bool preview = false);
    ~ControllerHarness();

    // Starts the controller task; outside preview mode reads the two start-up
    // events (or three with a rejected proxy) into `startup`.
    void start();

    void send(controller::ControllerCommand command);
    // False when the controller has closed its receiver.
    bool try_send(controller::ControllerCommand command);
    // Waits until every command sent so far has been handled, and appends the
    // events read meanwhile (except the fence's own answer) to `events`.
    void fence();
    // Waits until the controller no longer holds a running job.
    void wait_idle();
    // Takes the events recorded since the last call.
    std::vector<controller::UiEvent> take_events();

    // Drops the last command sender, as when the main window has gone.
    void close_commands();
    // Waits for the controller task to return.
    bool wait_controller_end();
    // Reads what is left in the channel after the controller ended.
    void drain();

    bool wait_jobs_started(int count);
    bool wait_jobs_ended(int count);

    // The log lines written since the harness was made.
    std::vector<std::string> logs() const;

    settings::LauncherSettings settings() const { return settings_->snapshot(); }
    void set_settings(settings::LauncherSettings value) { settings_->replace(std::move(value)); }
    // The record the controller shares, for other writers of the same process.
    std::shared_ptr<settings::SharedSettings> shared_settings() const { return settings_; }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Recording ones unless the test hands in others before start().
    std::shared_ptr<const controller::ControllerServices> services = std::make_shared<RecordingServices>(recorder);
    settings::Config config;
    std::vector<settings::UpdateMirrorEntry> mirror_entries;
    std::vector<std::string> mirror_urls;
    std::string start_source = "https://a.example";
    fs::path root;
    fs::path game_dir;
    fs::path roaming;
    std::shared_ptr<controller::ActiveUpdateSource> active = std::make_shared<controller::ActiveUpdateSource>();
    std::shared_ptr<controller::ServersPanelWakeup> wakeup = std::make_shared<controller::ServersPanelWakeup>();
    std::vector<controller::UiEvent> startup;

    // Waits for the next event (fails the test after the patience runs out).
    controller::UiEvent next_event();

private:

    // Declared before the runtime so that they outlive whatever it still runs.
    testing::TempDir tmp_{"controller_test_"};
    testing::ScopedEnv env_;
    std::optional<testing::LogCapture> log_;
    bool preview_;
    std::shared_ptr<settings::SharedSettings> settings_;
    std::unique_ptr<base::rt::Runtime> runtime_;
    controller::CommandSender commands_;
    controller::UiEventReceiver events_rx_;
    base::rt::Task<void> controller_;
    std::vector<controller::UiEvent> events_;
    int unlisted_pending_ = 0;  // sent manual choices that get the fence's answer too
};

// The text of the busy notice, the fence's answer and the idle probe's answer.
inline controller::UiEvent busy_notice() { return controller::ui::Log{std::string(controller::kBusyNotice)}; }

}  // namespace vesnor::controller_test
