// The controller driven without a window: scripted commands in, the UiEvent
// stream out, jobs and services replaced by recording stand-ins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "controller/controller_harness.hpp"
#include "gui/page_commands.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/game_folder_lock.hpp"

namespace vesnor::controller_test {
namespace {

using Events = std::vector<controller::UiEvent>;

// Exit produces this status as well as Cancel, even when no job is running.
const controller::UiEvent kCancelStatus = controller::ui::Status{base::notice_text("launcherCancellingStatus")};

// The status of a chosen source, named by its mirror's name (the harness's
// mirrors: Alpha at https://a.example, Beta at https://b.example).
controller::UiEvent chosen_status(const std::string& label) {
    return controller::ui::Status{settings::i18n_marked("launcherUpdateSourceChosenAt", {{"label", label}})};
}

// Matches a part of a line, so callers need not know what the logger puts around the text. It also
// makes the negative checks stricter, since the text may not occur anywhere in a line.
bool has_line(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

using testing::read_file_text;

// The same place the controller saves to, because the harness points APPDATA at this folder.
fs::path settings_file(const ControllerHarness& h) { return settings::settings_path_under(h.roaming); }

controller::UiEvent view_of(const char* edition) { return controller::ui::ModsSnapshot{base::json::Value{{"edition", edition}}}; }

// A task-free waiter on the servers-panel signal, as the game-servers task waits.
class PanelWaiter {
public:
    // Returns once the thread is really waiting, or after about ten seconds of polling. Without
    // that, a command could send its wake-up before anyone waits and the test would miss it.
    explicit PanelWaiter(controller::ServersPanelWakeup& signal) : signal_(signal) {
        // Started in the body and not in the initializer list: woken_ is declared after thread_,
        // so its initial false could otherwise overwrite the thread's result.
        thread_ = std::thread([this] { woken_ = signal_.wait_for(kPatience); });
        for (int i = 0; i < 10000 && signal_.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
    }
    // Covers tests that expect no wake-up and so do not call woken(). Destroying a std::thread
    // that is still joinable would terminate the program.
    ~PanelWaiter() {
        if (thread_.joinable()) {
            signal_.notify_waiters();
            thread_.join();
        }
    }
    // Asks the signal and not this object's thread, so it is meaningful while this is the signal's
    // sole waiter.
    bool still_waiting() const { return signal_.waiting() > 0; }
    // The join comes first, so the thread's write to woken_ is finished before it is read. It may
    // block for the full patience, gives false on a timeout, and can be called once per waiter.
    bool woken() {
        thread_.join();
        return woken_;
    }

private:
    controller::ServersPanelWakeup& signal_;
    std::thread thread_;
    bool woken_ = false;
};

// Runs one prepare-client job to its end so that the active edition is verified.
void verify_active_edition(ControllerHarness& h) {
    // Counted from the present total, so the helper also works after earlier jobs. It needs the
    // default recorder settings (Finish, job_marks_verified), an idle controller and no events
    // left untaken.
    const int before = h.recorder->jobs_ended;
    h.send(controller::command::CheckFiles{false});
    ASSERT_TRUE(h.wait_jobs_ended(before + 1));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
}

TEST(ControllerTest, StartAnnouncesTheSourceLabelAndTheMirrorChoice) {
    ControllerHarness h;
    settings::LauncherSettings settings = h.settings();
    // Preferred and active source differ on purpose. The start keeps the source it was given,
    // Alpha, and reports both addresses in MirrorUrls.
    settings.preferred_update_server_url = "https://b.example";
    h.set_settings(settings);
    h.start();
    EXPECT_EQ(h.startup, (Events{controller::ui::Status{settings::i18n_marked("launcherUpdateSourceChosenAt", {{"label", "Alpha"}})},
                                 controller::ui::MirrorUrls{"https://a.example", "https://b.example"}}));
}

// A source is ready once it answers: at once (no second feeds load), or after
// a while (the feeds are loaded again, from the source now answering).
TEST(ControllerTest, ChosenSourceIsReadyOnlyOnceItAnswers) {
    struct Case {
        // The first number is the ping and appears in UpdateSourceReady. With true in second place
        // one event follows, with false a second MirrorUrls comes too.
        controller::SourceAnswer answer;
        Events later;
    };
    const Case cases[] = {
        {{7, true}, {controller::ui::UpdateSourceReady{7, "Alpha"}}},
        {{9, false}, {controller::ui::UpdateSourceReady{9, "Alpha"}, controller::ui::MirrorUrls{"https://a.example", ""}}},
    };
    for (const auto& c : cases) {
        ControllerHarness h;
        h.recorder->source_answer = c.answer;
        h.start();
        EXPECT_EQ(h.startup.at(0),
                  controller::UiEvent(controller::ui::Status{settings::i18n_marked("launcherUpdateSourceChosenAt", {{"label", "Alpha"}})}));
        // These events answer no command, so a fence could return before they arrive. Reading as
        // many as the case lists waits for each of them.
        Events later;
        while (later.size() < c.later.size()) later.push_back(h.next_event());
        EXPECT_EQ(later, c.later);
    }
}

TEST(ControllerTest, UnusableProxyIsReportedOnceAtStart) {
    ControllerHarness h;
    // Set before start(), which copies the config. The assertion below makes sure this text really
    // fails to parse; start() uses the same check to decide that it must read three events.
    h.config.network.proxy = "ftp://proxy.example:21";
    ASSERT_FALSE(core::parse_proxy_address(h.config.network.proxy));
    h.start();
    ASSERT_EQ(h.startup.size(), 3u);
    EXPECT_EQ(h.startup[0], controller::UiEvent(controller::ui::Log{std::string(settings::kInvalidProxyLog)}));
}

// One prepare job is held while the other commands arrive. Eight of them, from the second Play to
// ClearCache, get one busy notice each; Cancel is accepted and gives its status.
TEST(ControllerTest, JobCommandsGetTheBusyNoticeWhileAJobRuns) {
    ControllerHarness h;
    h.recorder->mode = JobMode::WaitForRelease;
    h.start();

    h.send(controller::command::Play{});
    // From here the job has recorded its call and cleared the cancel flag, so the commands below
    // meet a job that is surely running.
    ASSERT_TRUE(h.wait_jobs_started(1));
    h.send(controller::command::Play{});
    h.send(controller::command::PlayWithAutologin{"hero", "pw"});
    h.send(controller::command::CheckFiles{true});
    h.send(controller::command::SelectClient{settings::ClientKind::Classic});
    h.send(controller::command::RefreshModsCatalog{});
    h.send(controller::command::InstallMod{"hd"});
    h.send(controller::command::RemoveMod{"hd"});
    h.send(controller::command::ClearCache{});
    h.send(controller::command::Cancel{});
    h.fence();

    // The refused catalog refresh also ends the mods panel's loading display.
    EXPECT_EQ(h.take_events(),
              (Events{controller::ui::Busy{true}, busy_notice(), busy_notice(), busy_notice(), busy_notice(), busy_notice(),
                      controller::ui::ModsLoading{false}, busy_notice(), busy_notice(), busy_notice(), kCancelStatus}));
    // The request is logged before the busy check refuses it, so the line is there although no
    // second job started.
    EXPECT_TRUE(has_line(h.logs(), "Пользователь запросил проверку файлов (full_scan=true)"));
    {
        std::lock_guard lock(h.recorder->mutex);
        // The one recorded call is that of the first Play: a quick check that launches afterwards.
        // The lists of the refused commands must stay empty.
        ASSERT_EQ(h.recorder->prepare.size(), 1u);
        EXPECT_FALSE(h.recorder->prepare[0].full_scan);
        EXPECT_TRUE(h.recorder->prepare[0].launch);
        EXPECT_TRUE(h.recorder->launches.empty());
        EXPECT_TRUE(h.recorder->refresh.empty());
        EXPECT_TRUE(h.recorder->install.empty());
        EXPECT_TRUE(h.recorder->remove.empty());
        EXPECT_EQ(h.recorder->cache_clears, 0);
    }
    // A refused SelectClient must leave the edition alone, not only skip the job.
    EXPECT_EQ(h.settings().active_client, settings::ClientKind::Interlude);

    // Once the job has ended, the next command is taken normally.
    h.recorder->release.notify_one();
    ASSERT_TRUE(h.wait_jobs_ended(1));
    // The ended job may still be held by the controller; without this wait the next command could
    // get a busy notice.
    h.wait_idle();
    // The events from before the release were already taken, so just the job's last event is left.
    EXPECT_EQ(h.take_events(), (Events{controller::ui::PatchComplete{}}));
    h.send(controller::command::SelectClient{settings::ClientKind::Interlude});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{view_of("interlude")}));
}

TEST(ControllerTest, PlayChecksAnUnverifiedEditionAndLaunchesAVerifiedOneAtOnce) {
    ControllerHarness h;
    h.start();

    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_ended(1));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        ASSERT_EQ(h.recorder->prepare.size(), 1u);
        const PrepareCall& call = h.recorder->prepare[0];
        EXPECT_FALSE(call.full_scan);
        EXPECT_TRUE(call.launch);
        EXPECT_EQ(call.edition, settings::ClientKind::Interlude);
        EXPECT_EQ(call.config.game.game_exe, h.config.game.game_exe);
        // Compared with the harness's own lists, to show that the job got the controller's inputs
        // unchanged.
        EXPECT_EQ(call.mirrors, h.mirror_entries);
        EXPECT_EQ(call.job_source, "https://a.example");
    }

    // Verified now: no check, no Busy, the game starts with the skip-recheck line.
    h.send(controller::command::Play{});
    // A fence is enough here: a direct launch happens while the command is handled and no job has
    // to be waited for.
    h.fence();
    EXPECT_EQ(h.take_events(),
              (Events{controller::ui::Log{settings::translate("ru", "launcherPlaySkipRecheckLog")}, controller::ui::GameLaunched{}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        // Still one, which proves that the second Play did not start a check.
        EXPECT_EQ(h.recorder->prepare.size(), 1u);
        ASSERT_EQ(h.recorder->launches.size(), 1u);
        EXPECT_EQ(h.recorder->launches[0].game_exe, "system/qx.exe");
        EXPECT_EQ(h.recorder->launches[0].folder, h.game_dir);
        EXPECT_FALSE(h.recorder->launches[0].autologin.has_value());
    }

    // The flags are per edition: the other edition is checked again.
    settings::LauncherSettings settings = h.settings();
    settings.classic_game_path = (h.root / "classic").string();
    h.set_settings(settings);
    h.send(controller::command::SelectClient{settings::ClientKind::Classic});
    h.send(controller::command::Play{});
    // Two because the job of the first Play is counted too.
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Выбран клиент Classic."}, view_of("classic"), controller::ui::Busy{true},
                                       controller::ui::PatchComplete{}}));
    // The lock is declared after h and so is freed before h's destructor, whose tasks may need the
    // same mutex to finish.
    std::lock_guard lock(h.recorder->mutex);
    ASSERT_EQ(h.recorder->prepare.size(), 2u);
    EXPECT_EQ(h.recorder->prepare[1].edition, settings::ClientKind::Classic);
}

TEST(ControllerTest, PlayOfAVerifiedEditionWhoseFolderWasClearedDoesNotLaunch) {
    ControllerHarness h;
    settings::LauncherSettings settings = h.settings();
    settings.active_client = settings::ClientKind::Classic;
    // Classic needs a folder for the first check; it is taken away again once the edition is
    // verified.
    settings.classic_game_path = (h.root / "classic").string();
    h.set_settings(settings);
    h.start();
    verify_active_edition(h);

    settings.classic_game_path = "";
    // Replaces the shared settings the controller reads, so the next command sees the empty path
    // while the verified flag is still set.
    h.set_settings(settings);
    h.send(controller::command::Play{});
    h.fence();
    // The verified flag is looked at before the folder, so the skip line comes first and the
    // missing folder then stops the launch.
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{settings::translate("ru", "launcherPlaySkipRecheckLog")},
                                       controller::ui::Error{"Сначала выберите папку клиента Classic в настройках."}}));
    EXPECT_TRUE(h.recorder->launches.empty());
}

TEST(ControllerTest, PlayAfterAFailedCheckChecksAgain) {
    ControllerHarness h;
    // The job still sends PatchComplete but leaves the flag unset. Play must go by the flag and
    // not by the event.
    h.recorder->job_marks_verified = false;
    h.start();
    for (int run = 1; run <= 2; ++run) {
        h.send(controller::command::Play{});
        // `run` is also the total number of jobs so far, as each pass starts exactly one.
        ASSERT_TRUE(h.wait_jobs_ended(run));
        h.wait_idle();
        EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
    }
    EXPECT_TRUE(h.recorder->launches.empty());
}

TEST(ControllerTest, CheckFilesClearsTheActiveEditionsFlagAndStartsACheck) {
    ControllerHarness h;
    h.start();
    verify_active_edition(h);
    // From here no job sets the flag again. Otherwise the CheckFiles run below would restore it,
    // and the last Play would launch without showing that the flag had been cleared.
    h.recorder->job_marks_verified = false;

    h.send(controller::command::CheckFiles{true});
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        // Entry 0 belongs to verify_active_edition(); entry 1 is the check under test, with the
        // scan flag passed through and no launch.
        EXPECT_TRUE(h.recorder->prepare[1].full_scan);
        EXPECT_FALSE(h.recorder->prepare[1].launch);
    }
    // The check cleared the flag, so Play checks once more.
    h.send(controller::command::Play{});
    // A third job is the proof: with the flag still set, Play would launch at once and this wait
    // would time out.
    ASSERT_TRUE(h.wait_jobs_ended(3));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
}

TEST(ControllerTest, PlayWithAutologinLaunchesWithoutACheck) {
    ControllerHarness h;
    h.start();

    // A login of just a space and a tab counts as empty and is refused. In the next command the
    // login is trimmed to "hero", while the password keeps its spaces.
    h.send(controller::command::PlayWithAutologin{" \t ", "pw"});
    h.send(controller::command::PlayWithAutologin{"  hero  ", " p w "});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Error{"Укажите логин для авто-входа."}, controller::ui::GameLaunched{}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        // The edition is unverified at this point, yet no prepare job was started.
        EXPECT_TRUE(h.recorder->prepare.empty());
        ASSERT_EQ(h.recorder->launches.size(), 1u);
        ASSERT_TRUE(h.recorder->launches[0].autologin.has_value());
        EXPECT_EQ(h.recorder->launches[0].autologin->login, "hero");
        EXPECT_EQ(h.recorder->launches[0].autologin->password, " p w ");
        EXPECT_EQ(h.recorder->launches[0].folder, h.game_dir);
    }
    const auto lines = h.logs();
    EXPECT_TRUE(has_line(lines, "Запуск с авто-входом: account=hero"));
    // The password must stay out of the log. Searching for its inner part finds it whether or not
    // it was trimmed.
    EXPECT_FALSE(has_line(lines, "p w"));

    // No folder chosen for the active edition.
    h.send(controller::command::SelectClient{settings::ClientKind::Classic});
    // The harness leaves the Classic path empty, so even a valid login ends in the folder error.
    h.send(controller::command::PlayWithAutologin{"hero", "pw"});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Выбран клиент Classic."}, view_of("classic"),
                                       controller::ui::Error{"Сначала выберите папку клиента Classic в настройках."}}));
}

TEST(ControllerTest, ManualSourceSwitchTakesOnlyListedMirrors) {
    ControllerHarness h;
    h.start();
    {
        // In its own scope, so that this waiter is gone before a second one is made on the same
        // signal further down.
        PanelWaiter waiter(*h.wakeup);
        // Surrounding blanks and any number of trailing slashes are removed before the comparison
        // with the mirror list, so this is Beta.
        h.send(controller::command::SetUpdateSource{"  https://b.example///  ", false});
        h.fence();
        EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Источник обновлений сохранён (ручной выбор VPS)."},
                                           chosen_status("Beta"),
                                           controller::ui::MirrorUrls{"https://b.example", "https://b.example"}}));
        // Joining the thread gives the result; false would mean that the switch did not wake the
        // servers panel.
        EXPECT_TRUE(waiter.woken());
    }
    EXPECT_EQ(h.active->get(), "https://b.example");
    EXPECT_EQ(h.settings().preferred_update_server_url, "https://b.example");
    // The choice must be in the file too, not just in the shared settings, or it would be lost at
    // the next start.
    EXPECT_NE(read_file_text(settings_file(h)).find("preferred_update_server_url = \"https://b.example\""),
              std::string::npos);

    // The jobs see the new source.
    h.send(controller::command::RefreshModsCatalog{});
    ASSERT_TRUE(h.wait_jobs_ended(1));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::ModsLoading{true}, controller::ui::ModsLoading{false}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        ASSERT_EQ(h.recorder->refresh.size(), 1u);
        // The source is taken when the job is started, so the switch reaches it without a restart
        // of the controller.
        EXPECT_EQ(h.recorder->refresh[0].source_base, "https://b.example");
        EXPECT_EQ(h.recorder->refresh[0].edition, settings::ClientKind::Interlude);
    }

    // Another letter case is another address: refused, nothing changes, no re-run.
    PanelWaiter waiter(*h.wakeup);
    // send() counts this address as unlisted, so the following fence expects two equal refusals
    // and keeps the first one as an event.
    h.send(controller::command::SetUpdateSource{"https://A.example", true});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Этот URL недоступен для ручного выбора (нет в списке VPS)."}}));
    EXPECT_TRUE(waiter.still_waiting());
    EXPECT_EQ(h.active->get(), "https://b.example");
    EXPECT_EQ(h.settings().preferred_update_server_url, "https://b.example");
    // The command asked for a re-run, but a refused switch must not start one.
    EXPECT_TRUE(h.recorder->prepare.empty());
}

TEST(ControllerTest, SourceSwitchWithRerunChecksAgainUnlessBusy) {
    ControllerHarness h;
    h.start();
    verify_active_edition(h);

    // Set while no job runs, so it applies to the re-run, which is then held. Leaving the edition
    // unmarked makes the last step show whether the flags were cleared.
    h.recorder->mode = JobMode::WaitForRelease;
    h.recorder->job_marks_verified = false;
    h.send(controller::command::SetUpdateSource{"https://b.example", true});
    // The first job was the one that verified the edition; the second is the re-run.
    ASSERT_TRUE(h.wait_jobs_started(2));
    // The switch itself is never refused; only its re-run is.
    h.send(controller::command::SetUpdateSource{"https://a.example", true});
    h.fence();
    // Both switches give the same three events. The first is followed by Busy{true} for its
    // re-run, the second by the busy notice in its place.
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Источник обновлений сохранён (ручной выбор VPS)."},
                                       chosen_status("Beta"),
                                       controller::ui::MirrorUrls{"https://b.example", "https://b.example"}, controller::ui::Busy{true},
                                       controller::ui::Log{"Источник обновлений сохранён (ручной выбор VPS)."},
                                       chosen_status("Alpha"),
                                       controller::ui::MirrorUrls{"https://a.example", "https://a.example"}, busy_notice()}));
    EXPECT_EQ(h.active->get(), "https://a.example");
    {
        std::lock_guard lock(h.recorder->mutex);
        ASSERT_EQ(h.recorder->prepare.size(), 2u);
        EXPECT_FALSE(h.recorder->prepare[1].full_scan);
        EXPECT_FALSE(h.recorder->prepare[1].launch);
        // Recorded when the re-run began. The active source has since moved on to Alpha, which
        // does not alter the entry.
        EXPECT_EQ(h.recorder->prepare[1].job_source, "https://b.example");
    }

    // The re-run cleared the flags, so Play checks again.
    h.recorder->mode = JobMode::Finish;
    // The waiting job copied its mode when it started, so setting Finish above does not free it;
    // it needs this release.
    h.recorder->release.notify_one();
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    // Throws away the re-run's closing event so that the last comparison sees the new Play alone.
    h.take_events();
    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_ended(3));
    h.wait_idle();
    // A verified edition would have given the skip line and GameLaunched here. Busy and
    // PatchComplete show that a check ran.
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
}

TEST(ControllerTest, FailedSettingsSaveStillSwitchesTheSource) {
    ControllerHarness h;
    h.start();
    // An ordinary file stands where a folder is needed, so no settings file can be created below
    // it and the save must fail.
    const fs::path not_a_folder = h.root / "file";
    std::ofstream(not_a_folder) << "x";
    platform::set_env("APPDATA", platform::path_utf8_lossy(not_a_folder));

    h.send(controller::command::SetUpdateSource{"https://b.example", false});
    h.fence();
    // Log and status are the same as for a successful save. The difference is the empty second
    // field of MirrorUrls: the preference was not taken over.
    EXPECT_EQ(h.take_events(),
              (Events{controller::ui::Log{"Источник обновлений сохранён (ручной выбор VPS)."},
                      controller::ui::Status{settings::i18n_marked("launcherUpdateSourceChosenAt", {{"label", "Beta"}})},
                      controller::ui::MirrorUrls{"https://b.example", ""}}));
    // The two values part here: the running controller uses Beta, while the shared settings still
    // hold no preferred server.
    EXPECT_EQ(h.active->get(), "https://b.example");
    EXPECT_EQ(h.settings().preferred_update_server_url, "");
}

TEST(ControllerTest, AutomaticSourceSwitchUsesTheFastestServer) {
    ControllerHarness h;
    settings::LauncherSettings settings = h.settings();
    // A manual choice is in place first, so that the test can see the automatic choice clear it.
    settings.preferred_update_server_url = "https://a.example";
    h.set_settings(settings);
    h.recorder->fastest = controller::FastestServer{"https://b.example", 42};
    h.start();

    // A job runs: the automatic choice still happens, only the re-run is refused.
    h.recorder->mode = JobMode::WaitForRelease;
    h.send(controller::command::CheckFiles{false});
    ASSERT_TRUE(h.wait_jobs_started(1));
    {
        PanelWaiter waiter(*h.wakeup);
        // A blank address asks for the automatic choice. It is trimmed to nothing, so send() does
        // not count it as a refused one.
        h.send(controller::command::SetUpdateSource{" \t ", true});
        h.fence();
        EXPECT_EQ(h.take_events(),
                  (Events{controller::ui::Busy{true}, controller::ui::UpdateSourceReady{42, "picked https://b.example"},
                          controller::ui::Log{"Источник обновлений: автоматический выбор."},
                          controller::ui::MirrorUrls{"https://b.example", ""}, busy_notice()}));
        EXPECT_TRUE(waiter.woken());
    }
    EXPECT_EQ(h.active->get(), "https://b.example");
    EXPECT_EQ(h.settings().preferred_update_server_url, "");
    {
        std::lock_guard lock(h.recorder->mutex);
        ASSERT_EQ(h.recorder->selects.size(), 1u);
        EXPECT_EQ(h.recorder->selects[0].language, "ru");
        EXPECT_EQ(h.recorder->selects[0].mirrors, h.mirror_entries);
        // One entry, the CheckFiles job that is still held; the re-run added none.
        EXPECT_EQ(h.recorder->prepare.size(), 1u);
    }

    // Jobs started later work against the chosen server.
    h.recorder->mode = JobMode::Finish;
    h.recorder->release.notify_one();
    ASSERT_TRUE(h.wait_jobs_ended(1));
    h.wait_idle();
    // Drops the CheckFiles job's closing event, which has no part in what follows.
    h.take_events();
    h.send(controller::command::RefreshModsCatalog{});
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    // Beta was the fastest server, and the start source was Alpha, so the automatic choice has
    // reached the jobs.
    EXPECT_EQ(h.recorder->refresh.at(0).source_base, "https://b.example");
}

TEST(ControllerTest, AutomaticSourceSwitchWithNoAnswerKeepsTheSource) {
    ControllerHarness h;
    h.start();
    h.take_events();

    PanelWaiter waiter(*h.wakeup);
    // No fastest server is set in the recorder, so the search comes back empty. The failed choice
    // also cancels the requested re-run.
    h.send(controller::command::SetUpdateSource{"", true});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Автовыбор сервера не удался: ни одно зеркало не ответило."},
                                       controller::ui::MirrorUrls{"https://a.example", ""}}));
    // Nothing changed for the servers panel, so it must not be woken.
    EXPECT_TRUE(waiter.still_waiting());
    EXPECT_EQ(h.active->get(), "https://a.example");
    EXPECT_TRUE(h.recorder->prepare.empty());
    // The search was tried once and not repeated after its failure.
    EXPECT_EQ(h.recorder->selects.size(), 1u);
}

TEST(ControllerTest, SelectClientSavesTheEditionAndShowsItsMods) {
    ControllerHarness h;
    h.start();

    // The edition already active: only the mods view, nothing saved.
    h.send(controller::command::SelectClient{settings::ClientKind::Interlude});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{view_of("interlude")}));
    // The harness writes no settings file itself, so its absence proves that nothing was saved.
    EXPECT_FALSE(fs::exists(settings_file(h)));

    h.send(controller::command::SelectClient{settings::ClientKind::Classic});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Log{"Выбран клиент Classic."}, view_of("classic")}));
    EXPECT_EQ(h.settings().active_client, settings::ClientKind::Classic);
    // The check reads the file because the shared settings alone would not show that the save took
    // place.
    EXPECT_NE(read_file_text(settings_file(h)).find("active_client = \"classic\""), std::string::npos);

    // A failed save: the error, and the shared settings stay as they were.
    const fs::path not_a_folder = h.root / "file";
    std::ofstream(not_a_folder) << "x";
    platform::set_env("APPDATA", platform::path_utf8_lossy(not_a_folder));
    settings::LauncherSettings wanted = h.settings();
    wanted.active_client = settings::ClientKind::Interlude;
    // The error text depends on the path and the system, so it is produced here by the same
    // failing save and then compared with what the controller reports.
    const base::Status expected = settings::save_settings(wanted);
    ASSERT_FALSE(expected.ok());

    h.send(controller::command::SelectClient{settings::ClientKind::Interlude});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Error{expected.error().chain()}}));
    // Saving comes before the shared settings are changed, so after a failure memory still agrees
    // with the last saved file.
    EXPECT_EQ(h.settings().active_client, settings::ClientKind::Classic);
}

// The controller's edition switches and the page's language changes racing:
// each writer finds its own last change in place at every step, and both
// last changes are in memory and in the file.
TEST(ControllerTest, EditionSwitchesAndPageLanguageChangesAreBothKept) {
    ControllerHarness h;
    h.start();
    gui::PageCommandContext page;
    page.settings = h.shared_settings();
    gui::WindowCells cells;
    cells.ui_language = "ru";
    // The last round is number 59, an odd one, so the final values are "en" and Interlude. Round 0
    // uses "uk" and Classic, which differ from the starting values, so each round is a real
    // change.
    constexpr int kRounds = 60;
    const auto language = [](int i) { return std::string(i % 2 == 0 ? "uk" : "en"); };
    const auto edition = [](int i) { return i % 2 == 0 ? settings::ClientKind::Classic : settings::ClientKind::Interlude; };

    // Both threads change one shared record and save it as a whole. If a writer stored a copy read
    // before the other's change, it would put the old value back, and the checks in the loops
    // would see it.
    std::thread page_writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // For round 0 the pieces join to {"cmd":"set_language","code":"uk"}.
            gui::handle_main_ipc(R"({"cmd":"set_language","code":")" + language(i) + R"("})", page, cells);
            const std::string kept = h.settings().language;
            EXPECT_EQ(kept, language(i)) << "round " << i;
            if (kept != language(i)) break;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        h.send(controller::command::SelectClient{edition(i)});
        // The command is handled on another thread, so the edition may be read only after the
        // fence. The refused fence address does not touch the settings.
        h.fence();
        const settings::ClientKind kept = h.settings().active_client;
        EXPECT_EQ(kept, edition(i)) << "round " << i;
        // Leaves the loop and not the test: returning here would destroy page_writer while it is
        // still joinable and terminate the program.
        if (kept != edition(i)) break;
    }
    page_writer.join();

    EXPECT_EQ(h.settings().language, language(kRounds - 1));
    EXPECT_EQ(h.settings().active_client, edition(kRounds - 1));
    // Loaded from the file after both writers have finished, to show that the last save held both
    // changes and not just the later writer's.
    const settings::LauncherSettings saved = settings::load_settings_from(h.config, settings_file(h), "ru-RU");
    EXPECT_EQ(saved.language, language(kRounds - 1));
    EXPECT_EQ(saved.active_client, edition(kRounds - 1));
}

TEST(ControllerTest, CancelSetsTheFlagWithOrWithoutAJob) {
    ControllerHarness h;
    h.start();

    // No job: only the status; the flag waits for the next job.
    h.send(controller::command::Cancel{});
    // With no job to wait for, the fence alone shows that Cancel has been handled and the flag is
    // set.
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{kCancelStatus}));

    h.recorder->mode = JobMode::UntilCancelled;
    h.send(controller::command::CheckFiles{false});
    ASSERT_TRUE(h.wait_jobs_started(1));
    {
        std::lock_guard lock(h.recorder->mutex);
        // The leftover flag is recorded and then cleared by the job. Without the clearing, this
        // UntilCancelled job would stop at once and the second Cancel would prove nothing.
        EXPECT_TRUE(h.recorder->prepare.at(0).cancel_set_at_start);
    }

    // A running job sees the flag and stops.
    h.send(controller::command::Cancel{});
    // The wait for the start above is what makes this dependable: the job had cleared the flag by
    // then, so this Cancel cannot be wiped out.
    ASSERT_TRUE(h.wait_jobs_ended(1));
    // The job came to its own end after seeing the flag; it was not aborted.
    EXPECT_EQ(h.recorder->jobs_returned, 1);
    h.wait_idle();
    // Once the flag is set, the job and the controller send from different tasks, so PatchComplete
    // may arrive before the cancel status.
    EXPECT_THAT(h.take_events(), ::testing::UnorderedElementsAre(controller::UiEvent(controller::ui::Busy{true}), kCancelStatus,
                                                                 controller::UiEvent(controller::ui::PatchComplete{})));
}

// One outcome of clearing the cache with the dialog and log line it must lead to. An empty
// log_line means that no cache line may be logged at all.
struct CacheCase {
    const char* name;
    std::string language;
    std::function<base::Result<files::CacheClearResult>()> outcome;
    controller::UiEvent modal;
    std::optional<std::string> log_line;
};

TEST(ControllerTest, ClearCacheReportsInADialogWithoutBusyEvents) {
    // A megabyte is 1048576 bytes with one decimal shown: 1572864 bytes give 1.5, and 104857 give
    // 0.09999, rounded to 0.1. The paths listed in the result are the files left behind; two of
    // them change the message and add the hint. The dialog follows the chosen language, the log
    // line stays Russian.
    const std::vector<CacheCase> cases = {
        {"freed", "ru", [] { return files::CacheClearResult{{}, 1572864}; },
         controller::ui::Modal{"Очистка кэша", "Кэш очищен. Освобождено 1.5 МБ.", std::nullopt},
         "Очистка кэша: освобождено 1572864 байт, не удалено 0"},
        {"nothing", "en", [] { return files::CacheClearResult{}; },
         controller::ui::Modal{"Clear cache", "Cache cleared. Freed 0.0 MB.", std::nullopt},
         "Очистка кэша: освобождено 0 байт, не удалено 0"},
        {"partial", "ru", [] { return files::CacheClearResult{{"/x/cas/ab", "/x/cas"}, 104857}; },
         controller::ui::Modal{"Очистка кэша", "Освобождено 0.1 МБ, но 2 файл(ов) удалить не удалось.",
                   "Закройте игру и другие копии лаунчера, затем повторите."},
         "Очистка кэша: освобождено 104857 байт, не удалено 2"},
        {"error", "ru", []() -> base::Result<files::CacheClearResult> { return base::Error("LOCALAPPDATA не определён"); },
         controller::ui::Modal{"Очистка кэша", "LOCALAPPDATA не определён", std::nullopt}, std::nullopt},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        settings::LauncherSettings settings = h.settings();
        settings.language = c.language;
        // Done before start(), so the controller has the case's language from the beginning.
        h.set_settings(settings);
        h.recorder->cache_outcome = c.outcome;
        h.start();

        h.send(controller::command::ClearCache{});
        h.fence();
        // The dialog is the sole event; a Busy event on either side of it would fail the
        // comparison.
        EXPECT_EQ(h.take_events(), (Events{c.modal}));
        EXPECT_EQ(h.recorder->cache_clears, 1);
        if (c.log_line) {
            EXPECT_TRUE(has_line(h.logs(), *c.log_line));
        } else {
            // Searches for the common beginning of the log lines, so that a line with any numbers
            // would be found.
            EXPECT_FALSE(has_line(h.logs(), "Очистка кэша"));
        }
    }
}

TEST(ControllerTest, ClearCacheDropsBothVerifiedFlags) {
    ControllerHarness h;
    h.start();
    verify_active_edition(h);

    // Play follows at once without a wait for idle: the clearing is finished when its command has
    // been handled and leaves no job behind.
    h.send(controller::command::ClearCache{});
    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    const Events events = h.take_events();
    // The dialog, then Busy and PatchComplete of the new check. The size is asserted first because
    // the next lines index into the list.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::Modal>(events[0]));
    EXPECT_EQ(events[1], controller::UiEvent(controller::ui::Busy{true}));
    // The edition was verified before the cache was cleared. An empty list shows that Play did not
    // rely on that old result.
    EXPECT_TRUE(h.recorder->launches.empty());
}

TEST(ControllerTest, InstallModRefusesWhileTheGameRunsAndClearsTheFlag) {
    ControllerHarness h;
    h.start();
    verify_active_edition(h);

    // The controller asks for this anew with each install, so the same harness can test both
    // answers.
    h.recorder->game_running = true;
    h.send(controller::command::InstallMod{"hd"});
    h.fence();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Error{base::notice_text("modsCloseGameInstall")}}));
    // The refusal comes before any job is started, and so no Busy event is expected above.
    EXPECT_TRUE(h.recorder->install.empty());

    h.recorder->game_running = false;
    h.send(controller::command::InstallMod{"hd"});
    // The second job of this harness; the refused install did not count.
    ASSERT_TRUE(h.wait_jobs_ended(2));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::Busy{false}}));
    {
        std::lock_guard lock(h.recorder->mutex);
        ASSERT_EQ(h.recorder->install.size(), 1u);
        EXPECT_EQ(h.recorder->install[0].mod_id, "hd");
        // The job gets the whole settings record as it is at that moment, not just the mod's name.
        EXPECT_EQ(h.recorder->install[0].settings, h.settings());
    }
    // The install cleared the edition's flag before it started.
    h.recorder->job_marks_verified = false;
    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_ended(3));
    h.wait_idle();
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, controller::ui::PatchComplete{}}));
}

// Removes hd, waits for its restore job to end, and checks what the page was told.
void remove_hd(ControllerHarness& h) {
    // Needs a harness that has run no job yet, because it waits for a total of one.
    h.send(controller::command::RemoveMod{"hd"});
    ASSERT_TRUE(h.wait_jobs_ended(1));
    h.wait_idle();
    EXPECT_EQ(h.take_events(),
              (Events{view_of("interlude"), controller::ui::Log{"Мод hd отключён. Восстанавливаются только его vanilla-файлы."},
                      controller::ui::Busy{true}, controller::ui::Busy{false}}));
}

TEST(ControllerTest, RemoveModTakesTheModOutThenRestoresItsReleaseFiles) {
    ControllerHarness h;
    h.start();

    // An ASSERT inside a helper leaves the helper alone. This wrapper also stops the test, so the
    // entries below are not read after a failed removal.
    ASSERT_NO_FATAL_FAILURE(remove_hd(h));

    std::lock_guard lock(h.recorder->mutex);
    EXPECT_EQ(h.recorder->removals, (std::vector<RemovalCall>{{settings::ClientKind::Interlude, h.game_dir, "hd"}}));
    ASSERT_EQ(h.recorder->remove.size(), 1u);
    // These are the paths the removal reported as replaced. They have to reach the restore job
    // unchanged and in order, since they decide which files are restored.
    EXPECT_EQ(h.recorder->remove[0].vanilla_paths, (std::vector<std::string>{"system/a.dat", "textures/b.utx"}));
    EXPECT_EQ(h.recorder->remove[0].edition, settings::ClientKind::Interlude);
}

TEST(ControllerTest, RemoveModWorksInACyrillicGameFolder) {
    // A user or game folder named in Cyrillic: the folder text is UTF-8 and must stay the same folder.
    ControllerHarness h;
    // Built from UTF-8 on purpose; the narrow path constructor would read the bytes in the
    // system's code page on Windows.
    const fs::path game = h.root / platform::utf8_path("Игры/Веснор «Хроники»");
    fs::create_directories(game);
    settings::LauncherSettings settings = h.settings();
    // The settings keep the folder as UTF-8 text, so it is stored with the matching conversion and
    // not with string().
    settings.interlude_game_path = platform::path_utf8_lossy(game);
    h.set_settings(settings);
    h.start();

    ASSERT_NO_FATAL_FAILURE(remove_hd(h));
    std::lock_guard lock(h.recorder->mutex);
    ASSERT_EQ(h.recorder->removals.size(), 1u);
    // Compared as paths: if the text had been read in another encoding on the way, this would be a
    // different folder.
    EXPECT_EQ(h.recorder->removals[0].folder, game);
}

// One way for a removal to fail: `arrange` sets the recorder up before the start, and `error` is
// the text the page must get.
struct RemoveFailure {
    const char* name;
    std::function<void(Recorder&)> arrange;
    std::string error;
};

TEST(ControllerTest, RemoveModFailuresEndWithAnErrorAndNoJob) {
    // Three cases differ in wording and letter case but share this notice, so the match must
    // ignore case, for Cyrillic letters as well. Text that fits none of the known phrases is
    // passed on as it is.
    const std::string in_use = base::notice_text("modsClientOpenRemove");
    const std::vector<RemoveFailure> cases = {
        {"game running", [](Recorder& r) { r.game_running = true; }, base::notice_text("modsCloseGameRemove")},
        {"os error 32", [](Recorder& r) { r.removal_failure = "The process cannot access the file (OS Error 32)"; },
         in_use},
        {"used by another process", [](Recorder& r) { r.removal_failure = "file is USED BY ANOTHER PROCESS"; }, in_use},
        {"Cyrillic capitals", [](Recorder& r) { r.removal_failure = "Файл ИСПОЛЬЗУЕТСЯ ДРУГИМ ПРОЦЕССОМ"; }, in_use},
        {"other failure", [](Recorder& r) { r.removal_failure = "мод 'hd' не установлен"; },
         "мод 'hd' не установлен"},
    };
    for (const RemoveFailure& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        c.arrange(*h.recorder);
        h.start();
        h.send(controller::command::RemoveMod{"hd"});
        // A failed removal starts no job, so there is no job count to wait for.
        h.fence();
        // A single error and no mod view or log line: the mod is still installed, and the page
        // must not be told otherwise.
        EXPECT_EQ(h.take_events(), (Events{controller::ui::Error{c.error}}));
        EXPECT_TRUE(h.recorder->remove.empty());
    }
}

TEST(ControllerTest, RemoveModLeavesTheModAloneWhileAnotherLauncherChangesTheFolder) {
    ControllerHarness h;
    h.start();
    {
        // Takes the same folder lock that the controller needs for a removal, in place of a second
        // launcher. It is freed at the end of this scope.
        base::Result<platform::FolderLock> held = files::lock_game_folder(h.game_dir);
        ASSERT_TRUE(held);
        h.send(controller::command::RemoveMod{"hd"});
        h.fence();
        EXPECT_EQ(h.take_events(),
                  (Events{controller::ui::Error{base::notice_text("gameFolderBusy", {{"folder", h.game_dir.string()}})}}));
    }
    {
        std::lock_guard lock(h.recorder->mutex);
        // The lock is tried before the mod is touched, so neither the removal nor the restore job
        // may have been called.
        EXPECT_TRUE(h.recorder->removals.empty());
        EXPECT_TRUE(h.recorder->remove.empty());
    }

    // Free again: the removal goes ahead.
    ASSERT_NO_FATAL_FAILURE(remove_hd(h));
    std::lock_guard lock(h.recorder->mutex);
    // One in total: the second attempt got through, and the first had not reached the removal.
    EXPECT_EQ(h.recorder->removals.size(), 1u);
}

TEST(ControllerTest, ExitAbortsAJobThatIgnoresTheCancelFlag) {
    ControllerHarness h;
    h.recorder->mode = JobMode::WaitForRelease;  // never released: only an abort ends it
    h.start();
    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_started(1));

    h.send(controller::command::Exit{});
    // Covers the time the controller gives the job to stop by itself, so that grace period has to
    // be shorter than the patience.
    ASSERT_TRUE(h.wait_controller_end());
    EXPECT_TRUE(h.wait_jobs_ended(1));
    // With the job ended but not returned, the end can only have been the abort.
    EXPECT_EQ(h.recorder->jobs_returned, 0);
    // A fence cannot be used once the controller has gone, as nobody would answer it. The leftover
    // events are read straight from the channel.
    h.drain();
    // PatchComplete is missing because the abort hit the job while it was waiting, before it could
    // send.
    EXPECT_EQ(h.take_events(), (Events{controller::ui::Busy{true}, kCancelStatus}));
    const auto lines = h.logs();
    EXPECT_TRUE(has_line(lines, "Пользователь завершил работу апдейтера"));
    EXPECT_TRUE(has_line(lines, "[WARN] Задача обновления не завершилась вовремя, выполняем abort"));
}

TEST(ControllerTest, ExitWaitsForAJobThatStopsOnCancel) {
    ControllerHarness h;
    h.recorder->mode = JobMode::UntilCancelled;
    h.start();
    h.send(controller::command::CheckFiles{false});
    // Waiting for the start matters: Exit sets the flag, and a job that began later would clear it
    // and not stop.
    ASSERT_TRUE(h.wait_jobs_started(1));

    h.send(controller::command::Exit{});
    ASSERT_TRUE(h.wait_controller_end());
    // Read right after the controller's end without another wait, since the controller must not
    // return before the job has.
    EXPECT_EQ(h.recorder->jobs_returned, 1);
    EXPECT_FALSE(has_line(h.logs(), "выполняем abort"));
    h.drain();
    // Both tasks may send after the flag is set, so the order of the last two events is open.
    EXPECT_THAT(h.take_events(), ::testing::UnorderedElementsAre(controller::UiEvent(controller::ui::Busy{true}), kCancelStatus,
                                                                 controller::UiEvent(controller::ui::PatchComplete{})));
}

TEST(ControllerTest, ExitWithoutAJobEndsAtOnceAndLaterCommandsAreRefused) {
    ControllerHarness h;
    h.start();
    h.send(controller::command::Exit{});
    ASSERT_TRUE(h.wait_controller_end());
    h.drain();
    // Exit sends the cancel status even though there was nothing to cancel.
    EXPECT_EQ(h.take_events(), (Events{kCancelStatus}));
    // The receiver is closed, so the send is refused. send() would turn that into a test failure,
    // hence try_send().
    EXPECT_FALSE(h.try_send(controller::command::Play{}));
}

TEST(ControllerTest, ClosedCommandChannelEndsTheControllerAndLeavesTheJobRunning) {
    ControllerHarness h;
    h.recorder->mode = JobMode::WaitForRelease;
    h.start();
    h.send(controller::command::Play{});
    ASSERT_TRUE(h.wait_jobs_started(1));

    // The harness holds the one sender, so dropping it closes the channel. No command is sent, and
    // in particular no Exit.
    h.close_commands();
    ASSERT_TRUE(h.wait_controller_end());
    // A closed channel neither cancels nor aborts the job; after an abort this count would be 1.
    EXPECT_EQ(h.recorder->jobs_ended, 0);
    h.recorder->release.notify_one();
    ASSERT_TRUE(h.wait_jobs_ended(1));
    // The job went on to its normal end after the controller had already returned.
    EXPECT_EQ(h.recorder->jobs_returned, 1);
}

TEST(ControllerTest, PreviewModeAnswersEveryCommandWithANotice) {
    ControllerHarness h(/*preview=*/true);
    // Has to happen before start(), which copies the pointer. Any call of a service in preview
    // mode would then go through null and crash the test.
    h.services = nullptr;  // nothing is needed in preview mode
    h.start();
    const std::vector<controller::ControllerCommand> commands = {
        controller::command::Play{},       controller::command::PlayWithAutologin{"hero", "pw"}, controller::command::CheckFiles{true},
        controller::command::SetUpdateSource{"https://b.example", true},             controller::command::SelectClient{settings::ClientKind::Classic},
        controller::command::RefreshModsCatalog{}, controller::command::InstallMod{"hd"},        controller::command::RemoveMod{"hd"},
        controller::command::Cancel{},     controller::command::ClearCache{},                    controller::command::Exit{},
    };
    // They are all queued before anything is read, with Exit last so that the controller handles
    // the others first.
    for (const controller::ControllerCommand& c : commands) h.send(c);
    ASSERT_TRUE(h.wait_controller_end());
    h.drain();
    // A status and a log line greet the user at the start. SelectClient, Cancel and Exit add no
    // event; the three mod commands share one text, and the refresh also ends the loading display.
    EXPECT_EQ(h.take_events(),
              (Events{controller::ui::Status{"Предпросмотр: только интерфейс"},
                      controller::ui::Log{"Режим предпросмотра — без сети и загрузок. «Полная проверка» и «Играть» отключены."},
                      controller::ui::Log{"Предпросмотр: запуск клиента отключён."},
                      controller::ui::Log{"Предпросмотр: запуск клиента отключён."},
                      controller::ui::Log{"Предпросмотр: «Полная проверка» недоступна."},
                      controller::ui::Log{"Предпросмотр: смена сервера обновлений недоступна."},
                      controller::ui::Log{"Предпросмотр: операции с модами отключены."}, controller::ui::ModsLoading{false},
                      controller::ui::Log{"Предпросмотр: операции с модами отключены."},
                      controller::ui::Log{"Предпросмотр: операции с модами отключены."},
                      controller::ui::Log{"Предпросмотр: очистка кэша отключена."}}));
    EXPECT_TRUE(has_line(h.logs(), "Выход из предпросмотра"));
    // SelectClient was accepted without an event, and it must not have changed the edition either.
    EXPECT_EQ(h.settings().active_client, settings::ClientKind::Interlude);
}

TEST(ControllerTest, PreviewModeEndsWhenTheChannelCloses) {
    ControllerHarness h(/*preview=*/true);
    h.start();
    // No Exit is sent, so the closed channel alone has to end the preview loop.
    h.close_commands();
    EXPECT_TRUE(h.wait_controller_end());
}

}  // namespace
}  // namespace vesnor::controller_test
