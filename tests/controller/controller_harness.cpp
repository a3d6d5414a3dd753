#include "controller/controller_harness.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>

#include "base/text.hpp"

namespace vesnor::controller::ui {

namespace {
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
}  // namespace

// gtest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// event types to be used in failure messages.
void PrintTo(const UiEvent& event, std::ostream* os) {
    std::visit(
        [os](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            // The alternatives have different members, so the branches must be discarded at
            // compile time. An alternative without a branch still compiles and prints its variant
            // index, as in "event #3".
            if constexpr (std::is_same_v<T, Status>) {
                *os << "Status(" << quoted(e.text) << ")";
            } else if constexpr (std::is_same_v<T, Log>) {
                *os << "Log(" << quoted(e.text) << ")";
            } else if constexpr (std::is_same_v<T, Error>) {
                *os << "Error(" << quoted(e.text) << ")";
            } else if constexpr (std::is_same_v<T, Busy>) {
                *os << "Busy(" << (e.running ? "true" : "false") << ")";
            } else if constexpr (std::is_same_v<T, ModsLoading>) {
                *os << "ModsLoading(" << (e.loading ? "true" : "false") << ")";
            } else if constexpr (std::is_same_v<T, Progress>) {
                *os << "Progress(" << e.file_percent << ", " << e.total_percent << ")";
            } else if constexpr (std::is_same_v<T, PatchComplete>) {
                *os << "PatchComplete";
            } else if constexpr (std::is_same_v<T, Cancelled>) {
                *os << "Cancelled";
            } else if constexpr (std::is_same_v<T, GameLaunched>) {
                *os << "GameLaunched";
            } else if constexpr (std::is_same_v<T, UpdateSourceReady>) {
                *os << "UpdateSourceReady(" << e.ping_ms << ", " << quoted(e.label) << ")";
            } else if constexpr (std::is_same_v<T, MirrorUrls>) {
                *os << "MirrorUrls(" << quoted(e.active) << ", " << quoted(e.preferred) << ")";
            } else if constexpr (std::is_same_v<T, ModsSnapshot>) {
                *os << "ModsSnapshot(" << e.view.dump() << ")";
            } else if constexpr (std::is_same_v<T, Modal>) {
                *os << "Modal(" << quoted(e.title) << ", " << quoted(e.message) << ", "
                    << (e.hint ? quoted(*e.hint) : "none") << ")";
            } else {
                *os << "event #" << UiEvent(e).index();
            }
        },
        event);
}

}  // namespace vesnor::controller::ui

namespace vesnor::controller_test {

namespace {

// No mirror has this address, so choosing it is refused without changing the source. That makes it
// usable as a marker at the end of the queued commands.
const char* const kFenceUrl = "fence://not-a-mirror";
// Must equal the controller's refusal text exactly. With any difference fence() would not
// recognise its answer and would read on until next_event() times out.
const std::string kFenceAnswer = "Этот URL недоступен для ручного выбора (нет в списке VPS).";
const std::string kIdleAnswer = "Укажите логин для авто-входа.";

// The life of a recorded job after its call was recorded: counted as started
// when made, as ended when destroyed (also by an abort), so the counts cover
// every event the job sends.
class JobLife {
public:
    // Counting happens under the recorder's mutex, the one Recorder::wait() holds while it checks
    // its predicate, so a waiting test cannot miss the change.
    explicit JobLife(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->jobs_started;
        // The mode is copied once. A test may therefore set the mode for the next job while this
        // one is still waiting, and this one still needs its release.
        mode_ = recorder_->mode;
        recorder_->changed();
    }
    // Runs on a normal return and on an abort alike. The lock is a local of the body and goes
    // before recorder_ does, so the mutex outlives the unlock.
    ~JobLife() {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->jobs_ended;
        recorder_->changed();
    }

    // Jobs without a cancel flag pass null; in UntilCancelled mode they then finish at once
    // instead of waiting forever.
    void wait(const base::rt::CancelFlag* cancel) {
        if (mode_ == JobMode::WaitForRelease) {
            recorder_->release.wait();
        } else if (mode_ == JobMode::UntilCancelled && cancel) {
            while (!cancel->is_set()) base::rt::sleep_for(1ms);
        }
    }
    // Reached only when wait() came back normally, which is how a test tells a return from an
    // abort: jobs_ended grows in both cases, jobs_returned in this one. No notify is needed, since
    // the destructor follows and sends it.
    void returned() {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->jobs_returned;
    }

private:
    std::shared_ptr<Recorder> recorder_;
    JobMode mode_;
};

// `list` must be a member of the same recorder, because that recorder's mutex is what guards the
// append against a test reading the list.
template <class Call>
void record(const std::shared_ptr<Recorder>& recorder, std::vector<Call>& list, Call call) {
    std::lock_guard lock(recorder->mutex);
    list.push_back(std::move(call));
}

}  // namespace

void RecordingServices::prepare_client_job(std::shared_ptr<controller::ControllerContext> context, settings::Config config,
                                           controller::UiEventSender ui_events, std::shared_ptr<const settings::UpdateMirrorList> mirrors,
                                           std::shared_ptr<controller::VerifiedEditions> verified, bool full_scan,
                                           bool launch) const {
    // Read at the start of the run, so a later edition switch does not change which edition is
    // recorded or marked verified.
    const settings::ClientKind edition = context->settings->snapshot().active_client;
    // The call is recorded before JobLife counts the job as started. A test that has seen
    // jobs_started rise can therefore read the entry, including whether the cancel flag was still
    // set from before.
    record(recorder_, recorder_->prepare,
           PrepareCall{std::move(config), *mirrors, full_scan, launch, edition, context->cancel_requested.is_set(),
                       context->job_update_source->get()});
    // Like the real job, a run starts by clearing the cancel flag.
    context->cancel_requested.clear();
    // Has to come after the clear above: a test sends Cancel once the job counts as started, and a
    // later clear would wipe that request out.
    JobLife life(recorder_);
    life.wait(&context->cancel_requested);
    // Read after the wait, unlike the mode, so a change made while the job is held still takes
    // effect. The inner scope ends the lock before returned() takes the same non-recursive mutex.
    bool mark;
    {
        std::lock_guard lock(recorder_->mutex);
        mark = recorder_->job_marks_verified;
    }
    // Marked before PatchComplete is sent, so whoever reads the event finds the flag already in
    // place.
    if (mark) verified->set(edition, true);
    controller::send_ui_event(ui_events, controller::ui::PatchComplete{});
    life.returned();
}

void RecordingServices::refresh_mods_catalog_job(controller::UiEventSender ui_events, std::string source_base, settings::Config,
                                                 settings::ClientKind edition) const {
    record(recorder_, recorder_->refresh, RefreshCall{std::move(source_base), edition});
    JobLife life(recorder_);
    // There is no cancel flag to poll here, so only WaitForRelease can hold this job.
    life.wait(nullptr);
    controller::send_ui_event(ui_events, controller::ui::ModsLoading{false});
    life.returned();
}

void RecordingServices::install_mod_job(controller::UiEventSender ui_events, settings::Config, settings::LauncherSettings settings,
                                        std::string mod_id, std::shared_ptr<controller::ControllerContext>,
                                        std::shared_ptr<controller::VerifiedEditions>, bool) const {
    record(recorder_, recorder_->install, InstallCall{std::move(settings), std::move(mod_id)});
    JobLife life(recorder_);
    life.wait(nullptr);
    controller::send_ui_event(ui_events, controller::ui::Busy{false});
    life.returned();
}

void RecordingServices::remove_mod_job(controller::UiEventSender ui_events, std::vector<std::string> paths,
                                       std::shared_ptr<controller::ControllerContext>, std::shared_ptr<controller::VerifiedEditions>,
                                       settings::ClientKind edition, bool) const {
    record(recorder_, recorder_->remove, RemoveCall{std::move(paths), edition});
    JobLife life(recorder_);
    life.wait(nullptr);
    controller::send_ui_event(ui_events, controller::ui::Busy{false});
    life.returned();
}

// The outcome is copied under the lock and called after it, so a test's function may use the
// recorder itself without a deadlock.
base::Result<files::CacheClearResult> RecordingServices::clear_launcher_cache() const {
    std::function<base::Result<files::CacheClearResult>()> outcome;
    {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->cache_clears;
        outcome = recorder_->cache_outcome;
    }
    return outcome();
}

// Starts no process; the GameLaunched event and the recorded call are the whole effect.
void RecordingServices::launch_game_client(const std::string& game_exe, const fs::path& folder,
                                           const controller::UiEventSender& ui_events,
                                           const std::optional<controller::GameAccount>& autologin) const {
    record(recorder_, recorder_->launches, LaunchCall{game_exe, folder, autologin});
    controller::send_ui_event(ui_events, controller::ui::GameLaunched{});
}

// With no `fastest` set it returns nothing and sends nothing, as when no mirror answers. The
// "picked " label marks the event as coming from here and not from the controller.
std::optional<controller::FastestServer> RecordingServices::select_fastest_server(const settings::Config&, const settings::UpdateMirrorList& mirrors,
                                                                      const std::string& language,
                                                                      const controller::UiEventSender& ui_events) const {
    std::optional<controller::FastestServer> fastest;
    {
        std::lock_guard lock(recorder_->mutex);
        recorder_->selects.push_back(SelectCall{language, mirrors});
        fastest = recorder_->fastest;
    }
    if (fastest) controller::send_ui_event(ui_events, controller::ui::UpdateSourceReady{fastest->ping_ms, "picked " + fastest->url});
    return fastest;
}

// source_answer is read without the mutex, so it has to be set before start(). Without an answer
// the loop does not end by itself and the wait lasts until the task is aborted.
controller::SourceAnswer RecordingServices::await_update_source(const settings::Config&, const std::string&) const {
    if (recorder_->source_answer) return *recorder_->source_answer;
    for (;;) base::rt::sleep_for(std::chrono::hours(1));
}

bool RecordingServices::is_game_running(const std::string&) const {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->game_running;
}

base::Result<std::vector<std::string>> RecordingServices::remove_mod(settings::ClientKind edition, const fs::path& folder,
                                                               const std::string& mod_id) const {
    // Recorded even when a failure is arranged. record() takes and frees the mutex itself, so the
    // lock below must come after it.
    record(recorder_, recorder_->removals, RemovalCall{edition, folder, mod_id});
    std::lock_guard lock(recorder_->mutex);
    if (recorder_->removal_failure) return base::Error(*recorder_->removal_failure);
    return recorder_->replaced_by_mod;
}

// A minimal view holding just the edition, enough for a test to tell which edition's mods were
// shown.
base::json::Value RecordingServices::build_mods_view(settings::ClientKind edition) const {
    return base::json::Value{{"edition", std::string(settings::display_client_kind(edition))}};
}

void RealPrepareJobServices::prepare_client_job(std::shared_ptr<controller::ControllerContext> context, settings::Config config,
                                                controller::UiEventSender ui_events,
                                                std::shared_ptr<const settings::UpdateMirrorList> mirrors,
                                                std::shared_ptr<controller::VerifiedEditions> verified, bool full_scan,
                                                bool launch) const {
    // The arguments are moved on because the real job takes them over; seams_ is passed unchanged
    // so that every run gets the same ones.
    controller::prepare_client_job(std::move(context), std::move(config), std::move(ui_events), std::move(mirrors),
                                std::move(verified), full_scan, launch, seams_);
    // Comes after the job has returned, when its events are already in the channel. A run that is
    // aborted or throws does not get here and is not counted.
    ends_->add();
}

// Leaves the harness ready but not running. Tests change config, settings, services or the
// recorder between this and start(), which copies or hands over the values.
ControllerHarness::ControllerHarness(bool preview) : preview_(preview) {
    root = tmp_.path();
    game_dir = root / "game";
    roaming = root / "roaming";
    fs::create_directories(game_dir);
    fs::create_directories(roaming);
    // Settings files are written under APPDATA, so pointing it into the temporary folder keeps the
    // test away from the user's own settings.
    env_.set("APPDATA", roaming.string());

    config = settings::load_default_config();
    mirror_entries = {{"Alpha", "https://a.example"}, {"Beta", "https://b.example"}};
    // Beta's address ends in a slash here but not in mirror_entries, so the controller has to
    // treat both spellings as one mirror.
    mirror_urls = {"https://a.example", "https://b.example/"};

    settings::LauncherSettings initial;
    initial.language = "ru";
    initial.interlude_game_path = game_dir.string();
    // Classic has no folder, which lets tests reach the "choose a folder first" error by just
    // switching the edition.
    initial.classic_game_path = "";
    settings_ = std::make_shared<settings::SharedSettings>(initial);

    log_.emplace();
}

// The order matters: dropping the sender closes the command channel, the runtime then ends its
// tasks, and the log capture goes last because those tasks may log until they are joined.
ControllerHarness::~ControllerHarness() {
    commands_ = controller::CommandSender();
    runtime_.reset();  // aborts and joins whatever still runs
    log_.reset();
}

void ControllerHarness::start() {
    runtime_ = std::make_unique<base::rt::Runtime>();
    auto [ui_tx, ui_rx] = base::rt::channel<controller::UiEvent>();
    auto [cmd_tx, cmd_rx] = base::rt::channel<controller::ControllerCommand>();
    events_rx_ = std::move(ui_rx);
    commands_ = std::move(cmd_tx);
    active->set(start_source);

    // The lambda below is not mutable, so a captured value would be const. Going through a shared
    // pointer allows its contents, such as the command receiver, to be moved out.
    auto inputs = std::make_shared<controller::ControllerInputs>();
    inputs->ui_events = std::move(ui_tx);
    inputs->update_source = start_source;
    inputs->config = config;
    inputs->update_mirror_urls = mirror_urls;
    inputs->active_update_source = active;
    inputs->commands = std::move(cmd_rx);
    inputs->settings = settings_;
    inputs->update_mirrors = std::make_shared<const settings::UpdateMirrorList>(mirror_entries);
    inputs->servers_panel_wakeup = wakeup;
    inputs->preview = preview_;

    base::rt::Runtime& runtime = *runtime_;
    // `services` is copied into the task, so replacing the member later has no effect. The runtime
    // reference stays valid because the runtime joins its tasks before it is gone.
    controller_ = runtime.spawn(
        [&runtime, inputs, services = services] { controller::run_controller(runtime, std::move(*inputs), services); });

    if (!preview_) {
        // A non-blank proxy that does not parse adds one log event ahead of the status and the
        // mirror addresses, making three. In preview mode nothing is read and the notices stay for
        // the test.
        const bool bad_proxy = !base::text::is_blank(config.network.proxy) && !core::parse_proxy_address(config.network.proxy);
        const std::size_t count = bad_proxy ? 3 : 2;
        while (startup.size() < count) startup.push_back(next_event());
    }
}

controller::UiEvent ControllerHarness::next_event() {
    base::rt::RecvResult<controller::UiEvent> got = events_rx_.receive_for(kPatience);
    if (!got) {
        // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded
        // and a placeholder event returned. The waiting loops check for that placeholder to stop.
        ADD_FAILURE() << "no UiEvent within the time allowed";
        return controller::ui::Log{"<missing event>"};
    }
    return std::move(*got.value);
}

void ControllerHarness::send(controller::ControllerCommand command) {
    if (const auto* source = std::get_if<controller::command::SetUpdateSource>(&command)) {
        std::string url(base::text::trim(source->url));
        while (!url.empty() && url.back() == '/') url.pop_back();
        const bool listed = std::any_of(mirror_urls.begin(), mirror_urls.end(), [&](std::string m) {
            while (!m.empty() && m.back() == '/') m.pop_back();
            return m == url;
        });
        if (!url.empty() && !listed) ++unlisted_pending_;
    }
    ASSERT_TRUE(controller::send_command(commands_, std::move(command)));
}

// Skips the count that send() keeps, so an unlisted source sent this way would make the next
// fence() return too early.
bool ControllerHarness::try_send(controller::ControllerCommand command) { return controller::send_command(commands_, std::move(command)); }

// Commands are handled in order, so once the marker is refused all earlier ones are done. If a
// test sent one unlisted address itself, the count is 2: the first refusal brings it to 1 and is
// kept as an event, the second brings it to 0 and ends the wait. Events of a job still running may
// come later.
void ControllerHarness::fence() {
    send(controller::command::SetUpdateSource{kFenceUrl, false});
    for (;;) {
        controller::UiEvent event = next_event();
        if (event == controller::UiEvent(controller::ui::Log{kFenceAnswer}) && --unlisted_pending_ == 0) return;
        if (event == controller::UiEvent(controller::ui::Log{"<missing event>"})) return;
        events_.push_back(std::move(event));
    }
}

void ControllerHarness::wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reads away busy notices and blank-login errors caused by the test's own commands, so
        // they cannot be mistaken for the answer to the probe below.
        fence();
        // A blank autologin account is refused with an error when idle, with the busy notice when not.
        send(controller::command::PlayWithAutologin{"", ""});
        // A job's own events can arrive before the probe's answer: they are kept.
        for (;;) {
            controller::UiEvent event = next_event();
            if (event == controller::UiEvent(controller::ui::Error{kIdleAnswer})) return;
            // The probe's own busy notice is dropped, and the whole probe is repeated after a
            // short pause.
            if (event == busy_notice() || event == controller::UiEvent(controller::ui::Log{"<missing event>"})) break;
            events_.push_back(std::move(event));
        }
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the controller stayed busy";
}

std::vector<std::string> ControllerHarness::logs() const {
    return log_->lines();
}

// Looks at what has been collected so far, not at the channel; call fence(), wait_idle() or
// drain() first.
std::vector<controller::UiEvent> ControllerHarness::take_events() { return std::exchange(events_, {}); }

void ControllerHarness::close_commands() { commands_ = controller::CommandSender(); }

bool ControllerHarness::wait_controller_end() { return controller_.valid() && controller_.wait_for(kPatience); }

// Does not block, so it is complete only when nothing can send any more.
void ControllerHarness::drain() {
    while (auto got = events_rx_.try_receive()) events_.push_back(std::move(*got.value));
}

// The count is the total for this harness over all kinds of jobs and is not reset: after one
// finished job, wait for 2.
bool ControllerHarness::wait_jobs_started(int count) {
    return recorder->wait([&] { return recorder->jobs_started >= count; });
}

// At this point the job's events are in the channel, but the controller may still hold the job.
// Call wait_idle() before sending another job command.
bool ControllerHarness::wait_jobs_ended(int count) {
    return recorder->wait([&] { return recorder->jobs_ended >= count; });
}

}  // namespace vesnor::controller_test
