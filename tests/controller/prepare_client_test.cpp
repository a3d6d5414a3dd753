/*
 * Runs the job behind Play and CheckFiles inside a controller harness and compares the events it
 * sends, turned into lines of text, with the expected journal. The fixture signs a release, serves
 * it from a local HTTP server or a folder, sends a command and collects events up to the job's
 * end; the files on disk and the server's request counts then show what the run really touched.
 * Later parts hold the folder's lock from elsewhere, replace the mods steps with a script, and
 * break the server to see which failures offer another mirror.
 */
#include <gtest/gtest.h>

#include "release/mods_writer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "base/runtime.hpp"
#include "platform/folder_lock.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "support/child_processes.hpp"
#include "support/piped_child.hpp"
#include "platform/scoped_env.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "controller/controller_harness.hpp"
#include "controller/game_launch.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/game_folder_lock.hpp"
#include "controller/prepare_client.hpp"
#include "files/verify.hpp"
#include "settings/utils.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using controller_test::ControllerHarness;
using controller_test::JobEnds;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file_text;
using testsupport::BuiltRelease;
using testsupport::Ed25519TestKey;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::ReleaseFile;
using testsupport::ReleasePlace;
using testsupport::ReleaseSpec;
using Lines = std::vector<std::string>;

constexpr const char* kBadSignatureText = "Подпись манифеста НЕДЕЙСТВИТЕЛЬНА. Возможно, файлы были изменены.";

const std::vector<ReleaseFile>& sample_files() {
    static const std::vector<ReleaseFile> files = {{"system/engine.dll", std::string(70000, 'e') + "end"},
                                                   {"data/readme.txt", "hello"}};
    return files;
}

// "{path} {BLAKE3}" per file, by path.
Lines files_in(const std::vector<ReleaseFile>& files) {
    // Sorting makes two listings comparable whatever order they were read in. Equal lists mean the
    // same set of paths with the same content, so a file that is extra, missing or changed shows
    // up in the comparison.
    Lines out;
    for (const auto& f : files) out.push_back(f.path + " " + base::hash::blake3_hex(f.content));
    std::sort(out.begin(), out.end());
    return out;
}
// Lets a client folder be compared directly with a list of files, as in files_in(game_dir())
// against files_in(sample_files()).
Lines files_in(const fs::path& folder) { return files_in(testsupport::read_release_files(folder)); }

// One line per event, with the fields a reader of the journal would check; a
// marked text as the log writes it, in Russian.
std::string show(const controller::UiEvent& event) {
    // Marked texts are always put into Russian here, although the fixture sets the launcher's
    // language to English. Texts that arrive already translated, such as "Checking from Local",
    // keep their English words, which is why the expected journals mix both languages.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, controller::ui::Status>) return "Status: " + settings::localize_notice("ru", e.text);
            if constexpr (std::is_same_v<T, controller::ui::Log>) return "Log: " + settings::localize_notice("ru", e.text);
            if constexpr (std::is_same_v<T, controller::ui::Error>) return "Error: " + settings::localize_notice("ru", e.text);
            if constexpr (std::is_same_v<T, controller::ui::Progress>) {
                return fmt::format("Progress {}/{}", e.file_percent, e.total_percent);
            }
            // The two fields are joined without a separator. When both are empty, as at the start
            // of a run, the line is "DownloadStats " with a trailing space, and local_prelude()
            // expects exactly that.
            if constexpr (std::is_same_v<T, controller::ui::DownloadStats>) return "DownloadStats " + e.file_label + e.stats_text;
            if constexpr (std::is_same_v<T, controller::ui::FileStarted>) return "FileStarted " + e.path + " @" + e.server;
            if constexpr (std::is_same_v<T, controller::ui::FileFinished>) return "FileFinished " + e.path;
            if constexpr (std::is_same_v<T, controller::ui::FilesCount>) return fmt::format("FilesCount {}/{}", e.done, e.total);
            if constexpr (std::is_same_v<T, controller::ui::PatchComplete>) return "PatchComplete";
            if constexpr (std::is_same_v<T, controller::ui::Cancelled>) return "Cancelled";
            if constexpr (std::is_same_v<T, controller::ui::Busy>) return fmt::format("Busy {}", e.running);
            if constexpr (std::is_same_v<T, controller::ui::GameLaunched>) return "GameLaunched";
            if constexpr (std::is_same_v<T, controller::ui::ModsSnapshot>) return "ModsSnapshot";
            if constexpr (std::is_same_v<T, controller::ui::MirrorError>) {
                std::string choices;
                for (const auto& c : e.choices) choices += " [" + c.name + " " + c.url + "]";
                return "MirrorError: " + settings::localize_notice("ru", e.message) + choices;
            }
            // FileProgress has no branch above and ends up here as a number. The tests that
            // download files therefore compare the head and the tail of the journal, not the
            // middle.
            return fmt::format("event #{}", controller::UiEvent(e).index());
        },
        event);
}

Lines show_all(const std::vector<controller::UiEvent>& events) {
    Lines out;
    for (const auto& e : events) out.push_back(show(e));
    return out;
}

// The controller with the real prepare-client job, a release served by the
// fixture server, and a client folder of its own.
class PrepareClientTest : public ::testing::Test {
protected:
    // Sets everything up except the start: the controller is not running yet, so a test can still
    // change the config, the mirrors, the settings or the mods steps before it calls
    // harness_.start().
    PrepareClientTest() {
        env_.set("LOCALAPPDATA", (local_.path() / "local").string());
        harness_.config.server.manifest_public_key = key_.public_key_hex();
        // The source has the same address as the mirror entry named Local, and that name is what
        // the status lines show. Beta is there to be offered as an alternative when the server
        // fails.
        harness_.start_source = server_.base_url();
        harness_.mirror_entries = {{"Local", server_.base_url()}, {"Beta", "https://b.example"}};
        harness_.mirror_urls = {server_.base_url(), "https://b.example"};
        settings::LauncherSettings settings = harness_.settings();
        // The tests compare with translate("en", ...), so the language has to be fixed here.
        settings.language = "en";
        harness_.set_settings(settings);
        use_real_job();
    }

    // The real job; its manifest waits run in virtual time.
    void use_real_job(controller::PrepareClientModSteps mods = {}) {
        // Replaces the services as a whole, so a test with scripted mods calls it again before the
        // controller starts. ends_ is shared with the new object and keeps its count, and clock_
        // is passed by address, so it must outlive the job.
        harness_.services = std::make_shared<controller_test::RealPrepareJobServices>(
            harness_.recorder, ends_, controller::PrepareClientSeams{&clock_, mods});
    }

    ReleaseSpec spec() const { return testsupport::served_release_spec(server_, sample_files()); }

    // The release with an empty signed mods catalog beside it.
    BuiltRelease publish(const ReleaseSpec& s) {
        // The catalog goes into the release folder before that folder is served, and it is signed
        // with the same key. One test publishes several times: each call writes into the same cdn
        // folder and serves it again.
        BuiltRelease built = testsupport::write_release(local_.path() / "cdn", s, key_);
        release::ModsSpec mods;
        mods.base_url = server_.base_url();
        release::write_mods(built.root, mods, key_);
        testsupport::serve_folder(server_, built.root);
        return built;
    }

    // The client folder holding the release's files as published.
    void install_client() {
        // With these files in place a run finds nothing to download, which leaves a journal short
        // enough to compare line by line.
        for (const auto& file : sample_files()) testsupport::write_file(game_dir() / file.path, file.content);
    }

    // Sends the command and returns the events up to the end of the job run it starts.
    Lines run(controller::ControllerCommand command) {
        // The count is read before the command is sent, since a quick job could end before the
        // wait begins. With one job already ended, before is 1 and the wait is for 2, so several
        // runs can follow each other in one test.
        const int before = ends_->count;
        harness_.send(std::move(command));
        // For commands that start a job. If none starts, the wait runs out and the test fails
        // here; answer() is for commands handled without one.
        EXPECT_TRUE(ends_->wait_for(before + 1)) << "the job did not end";
        harness_.wait_idle();  // the controller has let go of the job, and its events are read
        return show_all(harness_.take_events());
    }

    // The events a command answers with at once, without a job.
    Lines answer(controller::ControllerCommand command) {
        // The fence returns once the controller has dealt with the command. Events of a job
        // started by it would not be waited for.
        harness_.send(std::move(command));
        harness_.fence();
        return show_all(harness_.take_events());
    }

    fs::path game_dir() const { return harness_.game_dir; }

    // The fake game as the client, the job starts it itself. Its name is this
    // test's own: a mod job of a test running beside it would take a "qx.exe"
    // for a running client.
    fs::path install_fake_game() {
        // The name goes into the config, so this must be called before the controller starts.
        harness_.config.game.game_exe = "system/" + testing::unique_program_name("vesnor-game-", ".exe");
        const fs::path exe = game_dir() / harness_.config.game.game_exe;
        fs::create_directories(exe.parent_path());
        // copy_file throws when the target already exists, so call this once per client folder.
        // The execute permission is added next because the job starts this very file.
        fs::copy_file(VESNOR_TESTPROG_fake_game, exe);
        fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
        return exe;
    }
    // What the fake game recorded once it ran: {"cwd", "args"}; null when it never ran.
    static nlohmann::json game_record(const fs::path& exe) {
        // This fixture names no record file in the environment, and the record is looked for
        // beside the executable. The wait covers the time the started process needs to write it.
        return testing::wait_for_json_record(exe.parent_path() / "fake_game_record.json").value_or(nullptr);
    }

    // Starts the controller on a source where nothing listens; an empty mirror
    // address stands for that source.
    std::string dead_source(std::vector<settings::UpdateMirrorEntry> mirrors) {
        // Takes a port without a listener, so connecting fails. It also starts the controller
        // itself; a test must not call start() again, and has to make its other changes
        // beforehand.
        const std::string dead = fmt::format("http://127.0.0.1:{}", HttpTestServer::unused_port());
        for (auto& m : mirrors) {
            if (m.url.empty()) m.url = dead;
        }
        harness_.start_source = dead;
        harness_.mirror_entries = std::move(mirrors);
        harness_.start();
        return dead;
    }
    static std::string unreachable_text(const std::string& source) {
        // The beginning of the failure text. The tests compare it with starts_with, because more
        // detail about the failed connection may follow.
        return fmt::format("сеть недоступна: error sending request for url ({}/game/interlude/current.json)", source);
    }

    static std::string checking(const std::string& path) {
        return fmt::format("Status: Checking from Local: {}...", path);
    }
    static Lines checked_two() {
        // The first number is the share of files checked so far, 50 after one of two and 100 after
        // both. The second one, the total, stays 0 during the check.
        return {checking("system/engine.dll"), "Progress 50/0", checking("data/readme.txt"), "Progress 100/0"};
    }
    // The start of a run from a local folder, and from a server, whose answer the run waits for first.
    static Lines local_prelude() { return {"Busy true", "Progress 0/0", "DownloadStats "}; }
    static Lines prelude(const std::string& server = "Local") {
        // Adds the waiting line as the fourth and last one. Tests that need just this line take
        // prelude(...).back(). The name in it is that of the mirror entry, so a source listed as
        // Dead reads Dead here.
        return concat({local_prelude(), {"Status: " + settings::localize_notice("ru", settings::i18n_marked("launcherWaitingForServer", {{"server", server}}))}});
    }
    static Lines release_logs() {
        // The pointer's signature is reported before the manifest it leads to. The number of files
        // in the second line is the size of sample_files().
        return {"Log: Подпись указателя current.json проверена",
                "Log: Манифест v3 (file-level CAS): v1.0.0 (2 файлов)"};
    }
    static Lines concat(std::initializer_list<Lines> parts) {
        // Joins the parts in order, so expected journals can be built from the shared pieces above
        // and single lines.
        Lines out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // The harness is declared last and so destroyed first, while the server, the clock and the
    // temporary folder its job works with still exist. The environment is restored at the very
    // end.
    ScopedEnv env_;
    TempDir local_;
    HttpTestServer server_;
    Ed25519TestKey key_ = Ed25519TestKey::generate();
    base::rt::ManualClock clock_;
    std::shared_ptr<JobEnds> ends_ = std::make_shared<JobEnds>();
    ControllerHarness harness_;
};

TEST_F(PrepareClientTest, UpToDateClientIsReportedVerifiedAndStarted) {
    publish(spec());
    install_client();
    const fs::path exe = install_fake_game();
    harness_.start();

    // The whole journal is compared, so the order is part of the test: the release is checked
    // before the mods, the mods before the files, and the game starts after PatchComplete.
    EXPECT_EQ(run(controller::command::Play{}), concat({prelude(),
                                            release_logs(),
                                            {"ModsSnapshot"},
                                            checked_two(),
                                            {"Status: Все файлы актуальны", "Status: Клиент уже актуален",
                                             "Progress 100/100", "PatchComplete", "GameLaunched"}}));
    const nlohmann::json started = game_record(exe);
    ASSERT_FALSE(started.is_null());
    // The started process reports its resolved working folder, so the expected one is resolved as
    // well.
    EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(game_dir()));
    EXPECT_EQ(started["args"], nlohmann::json::array());  // no autologin

    // Verified: the next Play starts the game through the controller, without another run.
    EXPECT_EQ(answer(controller::command::Play{}),
              (Lines{"Log: " + settings::translate("en", "launcherPlaySkipRecheckLog"), "GameLaunched"}));
    // Still one: the second Play was answered without a job, which is what being verified means
    // for the controller.
    EXPECT_EQ(ends_->count, 1);
    // The game was started twice, but the job starts the fake game itself, and just the second
    // start, made by the controller, passes through the recorded services.
    ASSERT_EQ(harness_.recorder->launches.size(), 1u);
    EXPECT_EQ(harness_.recorder->launches[0].folder, game_dir());
}

TEST_F(PrepareClientTest, ModsViewOfAnEmptyCatalogHasNoEntriesAndNoMods) {
    publish(spec());
    install_client();
    harness_.start();
    // Play is not needed here: a check that starts no game already sends the mods view.
    harness_.send(controller::command::CheckFiles{false});
    ASSERT_TRUE(ends_->wait_for(1));
    harness_.drain();
    std::optional<base::json::Value> view;
    // The event list is a temporary that lives as long as the loop, so the view is copied out. If
    // several snapshots came, the last one would count.
    for (const auto& e : harness_.take_events()) {
        if (const auto* snapshot = std::get_if<controller::ui::ModsSnapshot>(&e)) view = snapshot->view;
    }
    // Without a snapshot the optional is empty, and reading it in the next lines would be
    // undefined.
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["catalog"]["client"], "interlude");
    // Having no mods must give an empty array, and having no blockers an empty object, not null or
    // a missing key, so that a reader of the view can walk them without special cases.
    EXPECT_EQ((*view)["catalog"]["mods"], base::json::Value::array());
    EXPECT_EQ((*view)["install_blockers"], base::json::Value::object());
    EXPECT_EQ((*view)["state"]["active"], base::json::Value::array());
    EXPECT_EQ((*view)["state"]["client"], "interlude");
}

TEST_F(PrepareClientTest, MissingAndChangedFilesAreDownloadedAndExtraFilesPruned) {
    ReleaseSpec s = spec();
    // The folder starts with engine.dll missing, readme.txt stale, one file the release does not
    // name and one half-finished download. The journal must account for each of the four.
    s.prune_extra_client_files = true;
    const BuiltRelease built = publish(s);
    testsupport::write_file(game_dir() / "data/readme.txt", "stale");
    testsupport::write_file(game_dir() / "old/leftover.bin", "x");
    testsupport::write_file(game_dir() / "system/engine.dll.download", "half");
    harness_.start();

    // Neither file can be kept, so the announced amount is the download size of both together,
    // formatted the way the job writes it.
    const std::uint64_t bytes = shared::download_size(built.expected_manifest.files[0]) +
                                shared::download_size(built.expected_manifest.files[1]);
    const std::string size = settings::format_byte_size(bytes);
    const Lines events = run(controller::command::CheckFiles{false});
    // The clean-up of temporary files reports between Busy and the first Progress, so prelude()
    // cannot be used whole; just its last line is taken. The count of 1 is engine.dll.download.
    const Lines head =
        concat({{"Busy true", "Log: Удалены старые временные файлы: 1", "Progress 0/0", "DownloadStats ",
                 prelude().back()},
                release_logs(),
                {"ModsSnapshot"},
                checked_two(),
                {"Status: " + fmt::format("Требуется обновление: 2 файлов ({})", size),
                 "Log: " + fmt::format("К загрузке: 2 файлов, {}", size)}});
    // Between them the download engine reports its own progress.
    const Lines tail = {"Progress 100/100", "PatchComplete", "Log: Удалены лишние файлы клиента: 1"};
    // Makes the iterator arithmetic below valid, and shows that head and tail are not the same
    // lines matched twice.
    ASSERT_GE(events.size(), head.size() + tail.size()) << ::testing::PrintToString(events);
    EXPECT_EQ(Lines(events.begin(), events.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(Lines(events.end() - static_cast<long>(tail.size()), events.end()), tail);
    EXPECT_EQ(std::count(events.begin(), events.end(), "PatchComplete"), 1);

    EXPECT_EQ(files_in(game_dir()), files_in(sample_files()));
    // The prune deleted the leftover file, and the folder that became empty went with it.
    EXPECT_FALSE(fs::exists(game_dir() / "old"));

    // The run marked the edition verified.
    EXPECT_EQ(answer(controller::command::Play{}),
              (Lines{"Log: " + settings::translate("en", "launcherPlaySkipRecheckLog"), "GameLaunched"}));
}

TEST_F(PrepareClientTest, CheckWithAutoStartStartsTheGame) {
    // Both are needed for the start: this setting and the true in CheckFiles.
    // CancelWhileIdleDoesNotStopTheNextRun sends the same command without the setting, and its run
    // ends with PatchComplete.
    harness_.config.game.auto_start_game = true;
    publish(spec());
    install_client();
    const fs::path exe = install_fake_game();
    harness_.start();

    const Lines events = run(controller::command::CheckFiles{true});
    EXPECT_EQ(Lines(events.end() - 2, events.end()), (Lines{"PatchComplete", "GameLaunched"}));
    EXPECT_FALSE(game_record(exe).is_null());
}

// Starting the game comes after the files were found right, so a missing executable is an error of
// the start alone and does not undo the check.
TEST_F(PrepareClientTest, FailedLaunchKeepsTheEditionVerified) {
    publish(spec());
    install_client();
    harness_.start();

    const Lines events = run(controller::command::Play{});  // no game executable in the folder
    ASSERT_FALSE(events.empty());
    // The rest of the line names the file looked for, so just the beginning is compared.
    EXPECT_TRUE(events.back().starts_with("Error: Файл игры не найден: ")) << events.back();
    EXPECT_EQ(answer(controller::command::Play{}),
              (Lines{"Log: " + settings::translate("en", "launcherPlaySkipRecheckLog"), "GameLaunched"}));
}

TEST_F(PrepareClientTest, UnreachableServerOffersTheMirrorList) {
    const std::string dead = dead_source({{"Dead", ""}, {"Beta", "https://b.example"}});
    const Lines events = run(controller::command::Play{});
    // Four lines of prelude and the failure, nothing else: the retries themselves are not
    // reported.
    ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
    EXPECT_EQ(Lines(events.begin(), events.begin() + 4), prelude("Dead"));
    EXPECT_TRUE(events[4].starts_with("MirrorError: " + unreachable_text(dead))) << events[4];
    // The failed mirror stays in the list next to the other one, so the same server can be tried
    // again.
    EXPECT_TRUE(events[4].ends_with(" [Dead " + dead + "] [Beta https://b.example]")) << events[4];
    // Five tries have four pauses between them. The manual clock records them and the test does
    // not really wait.
    EXPECT_EQ(clock_.sleeps().size(), 4u);  // the pointer was tried five times, in virtual time
}

// The same failure as above, with just one difference: the list holds no second mirror, so there
// is nothing to offer and the run ends with a plain error.
TEST_F(PrepareClientTest, UnreachableServerWithoutAnotherMirrorIsAnError) {
    const std::string dead = dead_source({{"Dead", ""}});
    const Lines events = run(controller::command::Play{});
    ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[3], prelude("Dead").back());
    EXPECT_TRUE(events[4].starts_with("Error: " + unreachable_text(dead))) << events[4];
}

TEST_F(PrepareClientTest, BrokenReleaseEndsWithItsErrorAndNothingChanges) {
    // Each case changes one property of a good release and gives the full error text the run must
    // end with.
    struct Case {
        const char* name;
        void (*apply)(ReleaseSpec&);
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bad signature", [](ReleaseSpec& s) { s.bad_pointer_signature = true; }, kBadSignatureText},
        {"wrong schema", [](ReleaseSpec& s) { s.pointer_schema = 3; },
         "несовместимая схема указателя: 3 (ожидалось 2)"},
    };
    harness_.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case starts empty, so a file written in spite of the error could not be
        // mistaken for one from the case before.
        TempDir game;
        ReleaseSpec s = spec();
        // The change is made before publishing, so the broken release is written and served in
        // place of the one from the previous case.
        c.apply(s);
        publish(s);
        settings::LauncherSettings settings = harness_.settings();
        settings.interlude_game_path = game.path().string();
        harness_.set_settings(settings);

        // The error follows the prelude directly: neither the manifest line nor a file check
        // appears, so a bad pointer stops the run before anything it leads to is used.
        EXPECT_EQ(run(controller::command::Play{}), concat({prelude(), {"Error: " + c.error}}));
        EXPECT_TRUE(fs::is_empty(game.path()));
    }
    // Not verified: Play runs the job again.
    EXPECT_EQ(run(controller::command::Play{}).front(), "Busy true");
}

TEST_F(PrepareClientTest, CancelDuringDownloadEndsWithCancelled) {
    const BuiltRelease built = publish(spec());
    const std::string blob = "/" + built.blob_paths[0];
    HttpReply stalled{200, read_file_text(built.root / built.blob_paths[0])};
    // The server sends ten bytes and then goes quiet, which keeps the download open for as long as
    // the test needs to cancel it.
    stalled.stall_after = 10;
    server_.serve(blob, stalled);
    harness_.start();

    // Sent directly and not through run(), which would wait for a job that cannot end before the
    // cancel below.
    harness_.send(controller::command::Play{});
    const auto deadline = std::chrono::steady_clock::now() + controller_test::kPatience;
    // Waits until the server has seen the request, so the cancel really meets a transfer. The
    // deadline ends the loop if the request does not come, and the assertion after it reports
    // that.
    while (server_.request_count(blob) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(server_.request_count(blob), 1u);
    harness_.send(controller::command::Cancel{});
    ASSERT_TRUE(ends_->wait_for(1));
    // The job has ended at this point, but its last events may still be on their way to the list.
    harness_.drain();
    const Lines events = show_all(harness_.take_events());

    // The download run reports the cancellation; the job does not repeat it.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Cancelled");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Cancelled"), 1) << ::testing::PrintToString(events);
    // This line is the controller's answer to the command, and Cancelled is the end of the run;
    // both must appear exactly once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Status: Отмена обновления..."), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "PatchComplete"), 0);
    // What was received before the cancel must not stand under the file's final name, where a game
    // start could pick it up.
    EXPECT_FALSE(fs::exists(game_dir() / "system/engine.dll"));
}

TEST_F(PrepareClientTest, DownloadFailureNamingAFolderWithTheCancelWordIsAnError) {
    publish(spec());
    // The folder's name contains the very words a cancelled download could use. Error texts quote
    // paths, so a decision made by searching the text would take this failure for a cancel.
    const fs::path game = local_.path() / platform::utf8_path("Загрузка отменена");
    // A folder where the file belongs: putting the file in place fails, and the text names the folder.
    testsupport::write_file(game / "data/readme.txt/inner.txt", "in the way");
    harness_.start();
    settings::LauncherSettings settings = harness_.settings();
    settings.interlude_game_path = platform::path_to_utf8(game);
    harness_.set_settings(settings);

    const Lines events = run(controller::command::Play{});
    ASSERT_FALSE(events.empty());
    const std::string error_start = "Error: Ошибка замены файла ";
    // rfind with position 0 can match at the start alone, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(events.back().rfind(error_start, 0), 0u) << ::testing::PrintToString(events);
    // Proves that the misleading words are really in the error; without them the checks below
    // would show nothing.
    EXPECT_NE(events.back().find("Загрузка отменена"), std::string::npos) << events.back();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Cancelled"), 0) << ::testing::PrintToString(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "PatchComplete"), 0);
}

TEST_F(PrepareClientTest, CancelWhileIdleDoesNotStopTheNextRun) {
    publish(spec());
    install_client();
    harness_.start();
    // With no job running the command still gets its status line, but no Cancelled, because there
    // is no run to end.
    EXPECT_EQ(answer(controller::command::Cancel{}), (Lines{"Status: Отмена обновления..."}));

    // The request made while idle must not be remembered: if it were, this run would stop at once
    // and end with Cancelled.
    const Lines events = run(controller::command::CheckFiles{true});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "PatchComplete");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Cancelled"), 0);
}

TEST_F(PrepareClientTest, NoFolderForTheEditionEndsAtOnceWithoutNetwork) {
    settings::LauncherSettings settings = harness_.settings();
    // The classic edition is chosen and its folder left empty, while the released files stay those
    // of the fixture. The answer must come from the settings alone.
    settings.active_client = settings::ClientKind::Classic;
    settings.classic_game_path = "";
    harness_.set_settings(settings);
    publish(spec());
    harness_.start();

    // Runs that stop before the first Progress line close with Busy false. The runs above that got
    // further and ended with an error or PatchComplete show no such line.
    EXPECT_EQ(run(controller::command::Play{}),
              (Lines{"Busy true", "Error: Сначала выберите папку клиента Classic в настройках.", "Busy false"}));
    EXPECT_EQ(server_.request_count("/game/classic/current.json"), 0u);
}

TEST_F(PrepareClientTest, LocalFolderReleaseIsInstalledAndTheGameStarted) {
    ReleaseSpec s = spec();
    // A folder source has no pointer; the job reads the legacy manifest instead, and its log lines
    // differ from release_logs().
    s.write_pointer = false;
    s.write_legacy = true;
    s.legacy_place = ReleasePlace::Game;
    s.mandatory_update = true;
    const BuiltRelease built = testsupport::write_release(local_.path() / "folder", s, key_);
    const fs::path exe = install_fake_game();
    harness_.start_source = built.root.string();
    // Neither address is the source, so no mirror name fits, and the status lines use the
    // translated label for a local source.
    harness_.mirror_entries = {{"Alpha", "https://a.example"}, {"Beta", "https://b.example"}};
    harness_.start();

    const std::string label = settings::translate("en", "launcherUpdateSourceLocalLabel");
    Lines events = run(controller::command::Play{});
    // The mods catalog is fetched over HTTP only: a local folder has none to offer.
    const std::string no_catalog = "Log: Каталог модов недоступен, используется проверенный snapshot: каталог модов: ";
    // The end of this line gives a reason whose wording is not the subject here. Replacing it by a
    // fixed text lets the whole beginning be compared at once.
    for (std::string& line : events) {
        if (line.starts_with(no_catalog)) line = "no catalog";
    }
    // local_prelude() has no waiting line, since no server is asked. Without a catalog there is no
    // ModsSnapshot either, and the note about a mandatory update stands before the first file
    // check.
    const Lines expected = concat(
        {local_prelude(),
         {"Log: Подпись манифеста проверена", "Log: Манифест: v1.0.0 (2 файлов)", "no catalog",
          "Log: Это обязательное обновление", fmt::format("Status: Checking from {}: system/engine.dll...", label),
          "Progress 50/0", fmt::format("Status: Checking from {}: data/readme.txt...", label), "Progress 100/0"}});
    // There must be more events than the expected beginning, which also keeps the iterators below
    // in range.
    ASSERT_GT(events.size(), expected.size());
    EXPECT_EQ(Lines(events.begin(), events.begin() + static_cast<long>(expected.size())), expected);
    // The fake game is not part of the release, and the download neither removed nor replaced it,
    // so it can be started at the end.
    EXPECT_EQ(Lines(events.end() - 3, events.end()), (Lines{"Progress 100/100", "PatchComplete", "GameLaunched"}));

    for (const auto& file : sample_files()) EXPECT_EQ(read_file_text(game_dir() / file.path), file.content) << file.path;
    const nlohmann::json started = game_record(exe);
    ASSERT_FALSE(started.is_null());
    EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(game_dir()));
}

// ---------------------------------------------------------------- the folder's lock

std::string busy_error(const fs::path& folder) {
    // The line show() makes from the busy error. It is the same whether the holder is another
    // process or a job in this one.
    return "Error: Папка игры уже обновляется другим лаунчером: " + folder.string();
}

// Looks through the whole tree for names the download uses for unfinished files, packed or not.
// The folder must exist, as the iterator throws otherwise.
bool has_temporary_files(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".download") || name.ends_with(".download.zst")) return true;
    }
    return false;
}

TEST_F(PrepareClientTest, FolderHeldByAnotherJobEndsTheRunAtOnceChangingNothing) {
    publish(spec());
    testsupport::write_file(game_dir() / "data/readme.txt", "stale");
    testsupport::write_file(game_dir() / "system/engine.dll.download", "half");
    // Taken before any run, to compare with afterwards. The stale file and the half download are
    // there because a run that ignored the lock would change them.
    const std::vector<ReleaseFile> before = testsupport::read_release_files(game_dir());
    harness_.start();

    {
        // Another job of this process holds the folder.
        base::Result<platform::FolderLock> held = lock_game_folder(game_dir());
        // The lock also keeps out other holders within the same process, so the job is refused
        // although the test itself holds the folder. The lock lives as long as `held`, which ends
        // with this block.
        ASSERT_TRUE(held);
        // Both commands must fail alike. The second one also shows that a refused run leaves the
        // controller free to start another.
        EXPECT_EQ(run(controller::command::Play{}), (Lines{"Busy true", busy_error(game_dir()), "Busy false"}));
        EXPECT_EQ(run(controller::command::CheckFiles{true}), (Lines{"Busy true", busy_error(game_dir()), "Busy false"}));
    }
    EXPECT_EQ(files_in(testsupport::read_release_files(game_dir())), files_in(before));
    // No request at all: the lock is tried before the network, so a busy folder costs the server
    // nothing.
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), 0u);

    // Released: the edition was never marked verified, so Play checks and brings the folder in line.
    const Lines events = run(controller::command::CheckFiles{false});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "PatchComplete");
    EXPECT_EQ(files_in(game_dir()), files_in(sample_files()));
}

TEST_F(PrepareClientTest, FolderThatCannotBeMadeEndsTheRunWithItsError) {
    publish(spec());
    // A plain file takes the place of the parent folder, so creating the game folder below it must
    // fail, whatever rights the test has. Error 20 is the system's code for a path part that is
    // not a directory.
    const fs::path blocker = local_.path() / "blocker";
    testsupport::write_file(blocker, "a file where a folder should be");
    harness_.start();
    settings::LauncherSettings settings = harness_.settings();
    settings.interlude_game_path = (blocker / "game").string();
    harness_.set_settings(settings);

    EXPECT_EQ(run(controller::command::Play{}),
              (Lines{"Busy true",
                     "Error: Не удалось создать папку игры " + (blocker / "game").string() +
                         ": Not a directory (os error 20)",
                     "Busy false"}));
    // The folder is prepared before the release is asked for, so this failure too ends the run
    // without a request.
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), 0u);
}

TEST_F(PrepareClientTest, MissingFolderIsMadeAndFilledUnderItsLock) {
    publish(spec());
    // Two levels are missing, new and client, so the job has to create the whole path before it
    // can lock the folder and fill it.
    const fs::path fresh = local_.path() / "new" / "client";
    harness_.start();
    settings::LauncherSettings settings = harness_.settings();
    settings.interlude_game_path = fresh.string();
    harness_.set_settings(settings);

    const Lines events = run(controller::command::CheckFiles{false});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "PatchComplete");
    EXPECT_EQ(files_in(fresh), files_in(sample_files()));
}

TEST_F(PrepareClientTest, SecondLauncherOnTheSameFolderEndsAtOnceAndAKilledOneFreesIt) {
    // The other launcher is a process of its own running the same job; every
    // file it fetches (all at once) stalls after a few bytes, so it holds the
    // folder in the middle of its transfers. Later requests are answered in full.
    const BuiltRelease built = publish(spec());
    // One entry per released file. The list serves to count the requests and to know how many
    // transfers must be open.
    std::vector<std::string> blobs;
    for (const std::string& path : built.blob_paths) {
        const std::string content = read_file_text(built.root / path);
        HttpReply stalled{200, content};
        stalled.stall_after = 10;
        blobs.push_back("/" + path);
        // The first request for a file gets the stalling answer and later ones the full content.
        // The first goes to the other launcher; the run after the kill then succeeds without a
        // change to the server.
        server_.serve_sequence(blobs.back(), {stalled, HttpReply{200, content}});
    }
    // Sums the requests for the files' contents. When the sum reaches the number of blobs, the
    // other launcher has asked for each one and waits in the middle of them.
    const auto blob_requests = [&] {
        std::size_t n = 0;
        for (const std::string& blob : blobs) n += server_.request_count(blob);
        return n;
    };
    testsupport::write_file(game_dir() / "data/readme.txt", "stale");

    // It gets a LOCALAPPDATA of its own, so the two launchers have just the game folder and the
    // server in common, and the refusal must come from the folder's lock.
    testing::PipedChild other(VESNOR_TESTPROG_prepare_client,
                              {server_.base_url(), game_dir().string(), key_.public_key_hex()},
                              {{"LOCALAPPDATA", (local_.path() / "other").string()}});
    ASSERT_TRUE(other.started());
    const auto deadline = std::chrono::steady_clock::now() + controller_test::kPatience;
    while (blob_requests() < blobs.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(blob_requests(), blobs.size()) << "the other launcher did not start every transfer";

    // What this launcher's run would change if it ran: a leftover its clean-up
    // deletes, the stale file, the release pointer it fetches first.
    testsupport::write_file(game_dir() / "old/leftover.bin.download", "left");
    // The other launcher has fetched the pointer already, so the count is not zero. What matters
    // is that it does not grow during the refused run.
    const std::size_t pointer_requests = server_.request_count("/game/interlude/current.json");
    harness_.start();

    EXPECT_EQ(run(controller::command::Play{}), (Lines{"Busy true", busy_error(game_dir()), "Busy false"}));
    // The leftover was put there after the other launcher's transfers began, so its clean-up was
    // over by then. If the file is gone now, this launcher deleted it.
    EXPECT_EQ(read_file_text(game_dir() / "old/leftover.bin.download"), "left");
    EXPECT_EQ(read_file_text(game_dir() / "data/readme.txt"), "stale");
    // The other launcher's transfers are unfinished, and an unfinished file is not visible under
    // its final name.
    EXPECT_FALSE(fs::exists(game_dir() / "system/engine.dll"));
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), pointer_requests);

    // Killed in the middle of its transfers, the other launcher leaves the folder free.
    other.kill_hard();
    // The system drops a process's lock when the process dies, so no stale mark has to be cleared
    // and the next run gets the folder.
    const Lines events = run(controller::command::CheckFiles{false});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "PatchComplete") << ::testing::PrintToString(events);
    EXPECT_EQ(files_in(game_dir()), files_in(sample_files()));
    // The killed launcher had no chance to tidy up; its partial downloads must have been used or
    // removed by this run.
    EXPECT_FALSE(has_temporary_files(game_dir()));
}

// ---------------------------------------------------------------- mods steps

struct ModsScript {
    // The fields from here to `overlaid` are the answers a test prepares; the two at the end are
    // filled in by the steps and read after the run.
    bool catalog_fails = false;
    std::vector<mods::ModCatalogEntry> catalog;
    std::vector<mods::InstalledMod> installed;
    std::vector<std::string> manifest_fails;  // ids whose mod manifest cannot be fetched
    std::vector<std::string> disabled;
    // When set, the overlay step fails with this text; when empty, it succeeds and returns
    // `overlaid`.
    std::optional<std::string> overlay_error;
    std::vector<std::string> overlaid;
    // What the job did.
    std::vector<std::string> updated;
    // The ids the job asked the overlay step to leave out, stored even when that step then fails.
    std::vector<std::string> left_out;
};

// The script the running job's mods steps play: the steps are plain
// functions, so they find it here; one test sets it at a time.
std::shared_ptr<ModsScript>& playing_mods_script() {
    // Returned by reference, so scripted_mods() can put in the next script. The shared pointer
    // keeps a script alive for the steps as well as for the test that reads it.
    static std::shared_ptr<ModsScript> script;
    return script;
}

// The job's mods steps playing `script`; the mods view stays the module's.
controller::PrepareClientModSteps scripted_mods(std::shared_ptr<ModsScript> script) {
    // The script must be in place before a job runs, because the steps read through this pointer
    // without checking it for null.
    playing_mods_script() = std::move(script);
    controller::PrepareClientModSteps m;
    m.fetch_mods_catalog = [](const std::string&, const settings::Config&, settings::ClientKind edition,
                              const std::optional<base::rt::CancelFlag>&) -> base::Result<mods::ModCatalog> {
        const ModsScript& script = *playing_mods_script();
        // Plays a server without a catalog. The text reappears at the end of the job's log line,
        // so the test can recognise it.
        if (script.catalog_fails) return base::Error("HTTP status 404 Not Found for url (catalog.json)");
        return mods::ModCatalog{1, edition, 0, script.catalog};
    };
    m.load_mods_state = [](settings::ClientKind edition) { return mods::ModsState{1, edition, playing_mods_script()->installed}; };
    m.fetch_mod_manifest = [](const std::string&, const settings::Config&, settings::ClientKind, const std::string& id,
                              const std::optional<base::rt::CancelFlag>&) -> base::Result<mods::FetchedModManifest> {
        const ModsScript& script = *playing_mods_script();
        // Fails for the listed ids alone, so one run can show a skipped update beside one that
        // works.
        if (std::count(script.manifest_fails.begin(), script.manifest_fails.end(), id)) return base::Error("нет сети");
        return mods::FetchedModManifest{mods::ModManifest{1, id, settings::ClientKind::Interlude, "new", {}}, script.catalog};
    };
    m.run_mod_transaction = [](const mods::FetchedModManifest& fetched, const std::string&,
                               const shared::Manifest&, const mods::TransactionEnv&) -> base::Status {
        // Just notes the id and reports success; no files are touched, so the folder stays as the
        // release has it.
        playing_mods_script()->updated.push_back(fetched.manifest.id);
        return {};
    };
    m.disable_mods = [](settings::ClientKind, const std::vector<mods::ModCatalogEntry>&,
                        const std::vector<shared::FileEntry>&,
                        const fs::path&) -> base::Result<std::vector<std::string>> { return playing_mods_script()->disabled; };
    m.build_mod_overlay = [](settings::ClientKind, shared::Manifest&, const std::string&,
                             const std::vector<std::string>& leave_out) -> base::Result<std::vector<std::string>> {
        ModsScript& script = *playing_mods_script();
        // Stored before the failure is returned, so the request is known in either case. A later
        // call would overwrite it.
        script.left_out = leave_out;
        if (script.overlay_error) return base::Error(*script.overlay_error);
        return script.overlaid;
    };
    return m;
}

// The events that tell what the mod steps did, and the end of the run.
Lines mods_journal(const Lines& events) {
    // Keeps what the mods steps say and the fixed points around them: the file checks, the
    // snapshot, an error, the end. Signature and manifest logs are dropped, as are Progress and
    // the other Status lines, so "Log: Обновление мода a..." stays while "Status: Все файлы
    // актуальны" goes.
    Lines out;
    for (const auto& line : events) {
        if ((line.starts_with("Log: ") && !line.starts_with("Log: Подпись") && !line.starts_with("Log: Манифест")) ||
            line == "ModsSnapshot" || line.starts_with("Error") || line == "PatchComplete" ||
            line.starts_with("Status: Checking")) {
            out.push_back(line);
        }
    }
    return out;
}

// Sets just the id and the revision, the two fields these tests vary; the rest keeps its defaults.
mods::ModCatalogEntry catalog_entry(std::string id, std::string revision) {
    mods::ModCatalogEntry entry;
    entry.id = std::move(id);
    entry.revision = std::move(revision);
    return entry;
}

mods::InstalledMod installed(std::string id, std::string revision) {
    // The id is needed twice, for the mod and for its manifest, so it is copied, while the
    // revision can be moved.
    return mods::InstalledMod{id, std::move(revision), 0, mods::ModManifest{1, id, settings::ClientKind::Interlude, "", {}}};
}

TEST_F(PrepareClientTest, ModsAreUpdatedSkippedAndLeftOutOfTheOverlay) {
    auto script = std::make_shared<ModsScript>();
    // Four situations in one run: a has a newer revision, b differs in letter case alone, c is
    // current, and the installed mod gone is not in the catalog.
    script->catalog = {catalog_entry("a", "2"), catalog_entry("b", "R1"), catalog_entry("c", "1")};
    script->installed = {installed("a", "1"), installed("b", "r1"), installed("c", "1"), installed("gone", "1")};
    script->manifest_fails = {"a"};
    // What the disable step returns is logged as it is: old appears in the log though it is not
    // among the installed mods.
    script->disabled = {"gone", "old"};
    script->overlaid = {"x.dll", "y.dll"};
    use_real_job(scripted_mods(script));
    publish(spec());
    install_client();
    harness_.start();

    // c appears nowhere, as there is nothing to do for it. The overlay comes before the file
    // checks, so those already compare with the list the mods have changed.
    EXPECT_EQ(mods_journal(run(controller::command::CheckFiles{false})),
              concat({{"Log: Обновление мода a...", "Log: Автообновление мода a пропущено: нет сети",
                       "Log: Обновление мода b...", "Log: Отключены удалённые или несовместимые моды: gone, old",
                       "ModsSnapshot", "Log: Устаревшие моды временно без overlay (файлы вернутся к оригиналу): a",
                       "Log: Активен mod overlay: 2 файлов"},
                      {checking("system/engine.dll"), checking("data/readme.txt")},
                      {"PatchComplete"}}));
    EXPECT_EQ(script->updated, (std::vector<std::string>{"b"}));  // revision texts compare byte for byte
    // The update of a failed, so its installed revision is outdated and is kept out. b was updated
    // and stays in.
    EXPECT_EQ(script->left_out, (std::vector<std::string>{"a"}));
}

TEST_F(PrepareClientTest, UnavailableCatalogStillOverlaysInstalledMods) {
    auto script = std::make_shared<ModsScript>();
    script->catalog_fails = true;
    script->installed = {installed("a", "1")};
    script->overlaid = {"x.dll"};
    use_real_job(scripted_mods(script));
    publish(spec());
    install_client();
    harness_.start();

    // Compared with a run that has a catalog, there is no update and no ModsSnapshot. The
    // installed mod is still laid over the release, so a missing catalog does not turn mods off.
    EXPECT_EQ(mods_journal(run(controller::command::CheckFiles{false})),
              (Lines{"Log: Каталог модов недоступен, используется проверенный snapshot: HTTP status 404 Not Found for "
                     "url (catalog.json)",
                     "Log: Активен mod overlay: 1 файлов", checking("system/engine.dll"), checking("data/readme.txt"),
                     "PatchComplete"}));
    EXPECT_TRUE(script->updated.empty());
}

TEST_F(PrepareClientTest, FailedOverlayEndsTheRunBeforeTheCheck) {
    auto script = std::make_shared<ModsScript>();
    script->overlay_error = "конфликт модов 'a' и 'b' для x.dll";
    use_real_job(scripted_mods(script));
    publish(spec());
    install_client();
    harness_.start();

    // No Checking line and no PatchComplete: checking the files without the right overlay would
    // compare them with the wrong list, so the run stops first.
    EXPECT_EQ(mods_journal(run(controller::command::CheckFiles{false})),
              (Lines{"ModsSnapshot", "Error: Ошибка состояния модов: конфликт модов 'a' и 'b' для x.dll"}));
}

// ---------------------------------------------------------------- failure classification

// A fault of the update server, put on the release as published; a fresh
// server for each, since an answer set for a path stays.
struct ServerFault {
    const char* name;
    void (*apply)(HttpTestServer&, const BuiltRelease&);
    // Tells the test which end to expect when a second mirror is configured: true for the offer,
    // false for a plain error.
    bool mirror;  // another update server may cure it
};

const std::vector<ServerFault>& server_faults() {
    static const std::vector<ServerFault> faults = {
        {"pointer answers 503",
         [](HttpTestServer& s, const BuiltRelease& b) { s.serve("/" + b.pointer_path, HttpReply{503, ""}); }, true},
        {"manifest missing",
         [](HttpTestServer& s, const BuiltRelease& b) { s.serve("/" + b.manifest_path, HttpReply{404, ""}); }, true},
        {"manifest cut short",
         [](HttpTestServer& s, const BuiltRelease& b) {
             // The answer starts as a good one, status 200 with the real body, but the connection
             // ends after ten bytes. This is a fault of the transfer, so a mirror is offered.
             HttpReply cut{200, b.manifest_body};
             cut.cut_after = 10;
             s.serve("/" + b.manifest_path, cut);
         },
         true},
        {"manifest of other bytes",
         [](HttpTestServer& s, const BuiltRelease& b) { s.serve("/" + b.manifest_path, HttpReply{200, "{}"}); },
         false},
    };
    return faults;
}

// A release with the fault put on it, served as the update server.
class FaultyServer {
public:
    // The fault is applied last, after the folder is served, because it replaces the answer for
    // one path. It needs built_ for the paths and the body of the published release.
    explicit FaultyServer(const ServerFault& fault) {
        env_.set("LOCALAPPDATA", (local_.path() / "local").string());
        built_ = testsupport::write_release(local_.path() / "cdn",
                                            testsupport::served_release_spec(server_, sample_files()), key_);
        release::ModsSpec mods;
        mods.base_url = server_.base_url();
        release::write_mods(built_.root, mods, key_);
        testsupport::serve_folder(server_, built_.root);
        fault.apply(server_, built_);
    }

    // The last event of a Play, the update mirror list being this server and,
    // when `two`, another one.
    std::string failed_play_end(bool two) {
        // Each call builds a controller of its own, so the second run does not see anything the
        // first one left in it. clock and ends are declared before the harness and so outlive it.
        base::rt::ManualClock clock;
        auto ends = std::make_shared<JobEnds>();
        ControllerHarness harness;
        harness.config.server.manifest_public_key = key_.public_key_hex();
        harness.start_source = server_.base_url();
        harness.mirror_entries = {{"Local", server_.base_url()}};
        // Beta is just offered, not contacted: the runs start from the faulty server either way.
        if (two) harness.mirror_entries.push_back({"Beta", "https://b.example"});
        harness.services = std::make_shared<controller_test::RealPrepareJobServices>(
            harness.recorder, ends, controller::PrepareClientSeams{&clock, {}});
        harness.start();
        harness.send(controller::command::Play{});
        EXPECT_TRUE(ends->wait_for(1)) << "the job did not end";
        harness.wait_idle();
        const Lines events = show_all(harness.take_events());
        // An empty text stands for a run without events and fails the first check of the caller.
        return events.empty() ? "" : events.back();
    }

    std::string base_url() const { return server_.base_url(); }

private:
    ScopedEnv env_;
    TempDir local_;
    HttpTestServer server_;
    Ed25519TestKey key_ = Ed25519TestKey::generate();
    BuiltRelease built_;
};

// What decides is the text the failing step itself wrote: each fault is run
// for real, and its end told apart by the words of that text.
TEST(PrepareClientFailure, ServerFaultsOfferAnotherMirrorOnlyWhenOneMayCureThem) {
    for (const ServerFault& fault : server_faults()) {
        SCOPED_TRACE(fault.name);
        // Both runs use the same server object, so the address inside the two error texts is the
        // same and the texts can be compared.
        FaultyServer server(fault);
        const std::string alone = server.failed_play_end(false);
        ASSERT_TRUE(alone.starts_with("Error: ")) << alone;
        // Cuts off "Error: " and keeps the message. The second run must end with this message
        // again, either behind "MirrorError: " with the two choices after it, or unchanged.
        const std::string text = alone.substr(std::string_view("Error: ").size());

        const std::string with_beta = server.failed_play_end(true);
        if (fault.mirror) {
            EXPECT_EQ(with_beta,
                      "MirrorError: " + text + " [Local " + server.base_url() + "] [Beta https://b.example]");
        } else {
            // With a body that does not match the release, a second mirror makes no difference:
            // the end is the same plain error as with one.
            EXPECT_EQ(with_beta, alone);
        }
    }
}

TEST(PrepareClientFailure, ACancelIsTheErrorsKindWhateverTheWords) {
    // A cancel is marked by the way the error is made. Its text is the same as that of the
    // ordinary error at the end of the test, so just the kind can tell the two apart.
    const base::Error cancel = base::Error::cancelled("Операция отменена");
    EXPECT_EQ(controller::classify_failure(cancel, 1), controller::FailureKind::Cancelled);
    // A cancel deep in the chain is still a cancel, whatever words the outer texts have.
    EXPECT_EQ(controller::classify_failure(base::Error::wrap("Ошибка загрузки манифеста: x", base::Error::wrap("x", cancel)), 3),
              controller::FailureKind::Cancelled);
    // The word alone is no cancel.
    EXPECT_EQ(controller::classify_failure(base::Error("Операция отменена"), 1), controller::FailureKind::Error);
}

}  // namespace
}  // namespace vesnor::files
