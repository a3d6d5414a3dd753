// The demo as a player sees it: the main window on the test display with the
// built-in page, the real controller and update job, and the demo release
// served by the project's file server. Play brings the older client up to date
// and starts the demo client; the demo mod installs from its card and is
// removed again; the window is photographed for a person to look at.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/runtime.hpp"
#include "support/gtk_wait.hpp"
#include "support/page_clicks.hpp"
#include "support/test_files.hpp"
#include "support/window_shot.hpp"
#include "support/x11_windows.hpp"
#include "tools/demo_support.hpp"
#include "controller/controller.hpp"
#include "controller/launcher_services.hpp"
#include "gui/main_window.hpp"
#include "mods/detection.hpp"
#include "controller/mod_jobs.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using demo_test::FileServer;
using testing::read_file_text;
using testing::ScopedEnv;
using testing::TempDir;

// Serves twice: window_args() passes it as the project name, and photograph() looks the window up
// by it. It has to differ from kClientTitle, because close_client() closes windows by title alone.
constexpr const char* kTitle = "Vesnor demo window";
constexpr const char* kClientTitle = "Vesnor demo client";

// Runs the controller as a task on runtime_ and the window on the test's own thread, joined by the
// ui_ and commands_ channels and the shared settings_. Each receiver is moved out to its one
// reader, so start_controller() and window_args() can each be called once per test. A test fills
// steps_ before it enters run_main_window(), which returns only when the window's loop has ended.
class DemoWindow : public ::testing::Test {
protected:
    DemoWindow() {
        env_.set("APPDATA", (dir_.path() / "roaming").string());
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        // An ordinary path here, not a FIFO: play() and the tests read the whole file again and
        // again for the line "running".
        env_.set("VESNOR_DEMO_STARTED", started_.string());
        // Has to exist before a test starts its FileServer on it, since the server ends with an
        // error when the folder is missing.
        fs::create_directories(release_);
        fs::create_directories(game_ / "system");
    }

    // The controller as start-up starts it, against the served release.
    void start_controller(const std::string& source, const std::string& key) {
        controller::ControllerInputs inputs;
        // Copied, not moved: window_args() hands the same sender to the window.
        inputs.ui_events = ui_.first;
        inputs.update_source = source;
        inputs.config = settings::load_default_config();
        inputs.config.server.update_server_url = source;
        inputs.config.server.manifest_public_key = key;
        inputs.update_mirror_urls = {source};
        // Source, configured server, mirror list and active source all name the one served
        // address.
        inputs.active_update_source = std::make_shared<controller::ActiveUpdateSource>(source);
        inputs.commands = std::move(commands_.second);
        inputs.settings = settings_;
        inputs.update_mirrors = std::make_shared<const settings::UpdateMirrorList>(settings::UpdateMirrorList{{"Demo server", source}});
        inputs.servers_panel_wakeup = std::make_shared<controller::ServersPanelWakeup>();
        (void)runtime_.spawn([this, inputs = std::move(inputs)]() mutable {
            controller::run_controller(runtime_, std::move(inputs), std::make_shared<const controller::LauncherServices>());
        });
    }

    gui::MainWindowArgs window_args(const std::string& source) {
        gui::MainWindowArgs args;
        args.ui_events_rx = std::move(ui_.second);
        args.ui_events = ui_.first;
        args.commands = commands_.first;
        args.runtime = &runtime_;
        args.settings = settings_;
        args.bundle.project_name = kTitle;
        args.bundle.site_url = "";
        args.version_text = "v1.0.0";
        args.update_source = source;
        return args;
    }

    gui::MainWindowSeams window_seams() {
        gui::MainWindowSeams seams;
        seams.window_state_file = dir_.path() / "state.toml";
        seams.design_base = dir_.path();
        // Records the code instead of ending the process, so that the test goes on to its checks.
        seams.exit_process = [this](int code) { exit_code_ = code; };
        seams.create_window = [this](desktop::EventLoop& loop, const desktop::WebWindowAttributes& attributes)
            -> base::Result<std::unique_ptr<desktop::WebWindow>> {
            auto made = desktop::create_web_window(loop, attributes);
            // The timer set up here keeps a reference to the window. It stays good after the
            // return, because only the owning pointer moves and not the window itself.
            if (made) drive(loop, *made.value());
            return made;
        };
        return seams;
    }

    // What the player does, one step after the other on the window's own
    // timer: a step's action runs on every tick until its end is seen.
    struct Step {
        // May be null for a step that only waits or does its work in `done`. It can run many
        // times, so an action that must not repeat has to limit itself with ticks_in_step().
        std::function<void(desktop::WebWindow&)> act;
        // Asked before `act` on each tick and never again once it has returned true, so work
        // placed just before that return happens once.
        std::function<bool()> done;
    };

    void drive(desktop::EventLoop& loop, desktop::WebWindow& window) {
        loop.call_every(50, [this, &window] {
            // Ticks count only while the window is visible, so every wait measured in ticks stands
            // still while it is hidden.
            if (!window.is_visible()) return;
            ++ticks_;
            // At 50 ms a tick, the first step is looked at about a quarter of a second after the
            // window shows.
            if (ticks_ < 5 || step_ >= steps_.size()) return;
            if (steps_[step_].done()) {
                ++step_;
                // The next step is first looked at on the following tick, where ticks_in_step() is
                // 1. That is why the throttled actions test for a remainder of 1.
                step_began_ = ticks_;
                return;
            }
            if (steps_[step_].act) steps_[step_].act(window);
        });
        // Gives up after four minutes whatever step is running, visible window or not.
        loop.call_after(240'000, [&loop] { loop.quit(99); });
    }

    int ticks_in_step() const { return ticks_ - step_began_; }

    // Plays, and ends once the demo client runs. One click, tried again only
    // after ten seconds: every click the page takes starts another client.
    Step play() {
        return {[this](desktop::WebWindow& w) {
                    // 200 ticks of 50 ms make the ten seconds: a step that follows another clicks
                    // on its ticks 1, 201, 401. The very first step counts from tick 0 and is
                    // first looked at on tick 5, so its first click falls on tick 201.
                    if (ticks_in_step() % 200 == 1) w.evaluate_script(test::kClickPlay);
                },
                [this] { return read_file_text(started_).starts_with("running\n"); }};
    }
    // Closes the demo client and waits until no client program runs.
    Step close_client() {
        // Repeats the request on each tick. The end needs both checks, since a client can be
        // running with no window shown, before it opens or after it closes.
        return {[](desktop::WebWindow&) {
                    for (const auto& client : test::shown_windows_titled(kClientTitle)) test::ask_window_to_close(client);
                },
                [] { return test::shown_windows_titled(kClientTitle).empty() && !mods::is_game_running("system/qx.exe"); }};
    }
    // Gives the page time to show what happened.
    Step pause() {
        return {nullptr, [this] { return ticks_in_step() >= 10; }};
    }
    Step photograph(std::string name) {
        // The picture is taken inside `done`, which returns true even when saving fails: the steps
        // go on, and the count in shots_saved_ shows the failure at the end.
        return {nullptr, [this, name] {
                    shots_saved_ += test::save_window_png(kTitle, fs::path(VESNOR_SHOTS_DIR) / name) ? 1 : 0;
                    return true;
                }};
    }
    Step exit_launcher() {
        // Sent once: on tick 1 the step is not done and the script runs, on tick 2 it is done.
        return {[](desktop::WebWindow& w) { w.evaluate_script(test::kPostExit); }, [this] { return ticks_in_step() > 1; }};
    }

    ScopedEnv env_;
    TempDir dir_;
    fs::path release_ = dir_.path() / "release";
    fs::path game_ = dir_.path() / "game";
    fs::path started_ = dir_.path() / "started";
    // The initializer reads game_, so this member has to stay declared after it.
    std::shared_ptr<settings::SharedSettings> settings_ = std::make_shared<settings::SharedSettings>([this] {
        settings::LauncherSettings s;
        s.language = "en";
        s.interlude_game_path = game_.string();
        return s;
    }());
    std::pair<controller::UiEventSender, controller::UiEventReceiver> ui_ = base::rt::channel<controller::UiEvent>();
    std::pair<controller::CommandSender, controller::CommandReceiver> commands_ = base::rt::channel<controller::ControllerCommand>();
    // Declared after the channels, settings and folders its task uses, so it is destroyed before
    // them.
    base::rt::Runtime runtime_;
    std::vector<Step> steps_;
    std::size_t step_ = 0;
    int ticks_ = 0;
    int step_began_ = 0;
    // Empty until the launcher asks to exit, and an empty value does not equal 0 in the checks.
    std::optional<int> exit_code_;
    int shots_saved_ = 0;
};

TEST_F(DemoWindow, PlayUpdatesTheOlderClientAndStartsTheDemoClient) {
    REQUIRE_DISPLAY();
    FileServer server({release_.string()});
    ASSERT_GT(server.port(), 0);
    // The server comes first because the release is made with its address, and the port is known
    // only once it listens. The release is then written into the folder already being served.
    const std::string key = demo_test::make_demo_release(dir_.path(), release_, server.url());
    ASSERT_EQ(key.size(), 64u);
    const fs::path exe = game_ / "system/qx.exe";
    demo_test::write_older_client(exe);

    steps_ = {play(), pause(), photograph("demo_main_window_after_update.png"), close_client(), exit_launcher()};
    start_controller(server.url(), key);
    ASSERT_TRUE(gui::run_main_window(window_args(server.url()), window_seams()));

    EXPECT_EQ(exit_code_, 0) << "99: the page never booted, or the client never ran";
    EXPECT_EQ(read_file_text(started_), "running\n");
    EXPECT_EQ(base::hash::blake3_hex(read_file_text(exe)), base::hash::blake3_hex(read_file_text(VESNOR_DEMO_GAME)));
    EXPECT_EQ(read_file_text(game_ / "system/demo.dat"), "demo data");
    EXPECT_EQ(shots_saved_, 1);
}

// Clicks the demo mod's action button when it offers `action` and can be
// clicked, opening the mods panel first; at most every two seconds, so that
// one click is one command.
std::string click_mod_action(const char* action) {
    // With the panel hidden, a call only opens it, and the button is left to a later call. The
    // selector matches the action too, so a button that already offers the opposite one is not
    // clicked. A button without client rects is not laid out and is skipped.
    return std::string("(function(){var p=document.getElementById('v2-mods-panel');"
                       "if(p&&p.hidden){document.getElementById('mods-toggle-btn').click();return;}"
                       "var b=document.querySelector('.mod-action[data-id=\"demo-hd\"][data-action=\"") +
           action + "\"]');if(b&&!b.disabled&&b.getClientRects().length)b.click();})();";
}

TEST_F(DemoWindow, TheDemoModInstallsFromItsCardRemovesAndTheClientStillStarts) {
    REQUIRE_DISPLAY();
    const std::string mod_data = "demo data, HD mod";
    const fs::path mods = dir_.path() / "mods";
    // One file replaces a file of the client and the next adds a new one, so removal has to both
    // restore and delete. The folder name is the mod id that click_mod_action() looks for.
    testing::write_file_text(mods / "demo-hd/system/demo.dat", mod_data);
    testing::write_file_text(mods / "demo-hd/system/demo-hd.dat", "HD textures");
    testing::write_file_text(mods / "demo-hd/mod.json", R"({"title": {"en": "Demo HD"}})");
    fs::copy_file(fs::path(VESNOR_SOURCE_DIR) / "demo/mods/demo-hd-card.png", mods / "demo-hd/card.png");
    FileServer server({release_.string()});
    ASSERT_GT(server.port(), 0);
    const std::string key = demo_test::make_demo_release(dir_.path(), release_, server.url(), mods);
    ASSERT_EQ(key.size(), 64u);
    demo_test::write_older_client(game_ / "system/qx.exe");
    const fs::path data = game_ / "system/demo.dat";
    const fs::path added = game_ / "system/demo-hd.dat";

    // Holds the script by value, as the returned action outlives this call. 40 ticks of 50 ms are
    // two seconds: it runs on ticks 1, 41, 81, so a panel opened on tick 1 gets its button click
    // on tick 41.
    auto each_two_seconds = [this](std::string script) {
        return [this, script](desktop::WebWindow& w) {
            if (ticks_in_step() % 40 == 1) w.evaluate_script(script);
        };
    };
    const Step install{each_two_seconds(click_mod_action("install_mod")),
                       [&] { return read_file_text(data) == mod_data && fs::exists(added); }};
    const Step remove{each_two_seconds(click_mod_action("remove_mod")), [&] {
                          const bool restored = read_file_text(data) == "demo data" && !fs::exists(added);
                          // Drops the line the first client wrote. Otherwise the second play()
                          // would find it and end before a new client had started.
                          if (restored) fs::remove(started_);
                          return restored;
                      }};
    // Clicks on ticks 1 to 4 and ends on tick 5, whether or not the panel closed.
    const Step close_panel{[](desktop::WebWindow& w) { w.evaluate_script("document.getElementById('mods-close-btn').click();"); },
                           [this] { return ticks_in_step() >= 5; }};
    // The first play() brings in the release's demo.dat, which the mod then replaces. The client
    // is closed before the mod's files change.
    steps_ = {play(),  close_client(), install, pause(),       photograph("demo_mod_installed.png"),
              remove,  close_panel,    play(),  pause(),       photograph("demo_client_after_mod_removed.png"),
              close_client(), exit_launcher()};
    start_controller(server.url(), key);
    ASSERT_TRUE(gui::run_main_window(window_args(server.url()), window_seams()));

    // The step number counts from 0 in the list above: 2 is the install, 5 the removal, 7 the
    // second play.
    EXPECT_EQ(exit_code_, 0) << "99: the page never booted, or a step never ended (step " << step_ << ")";
    EXPECT_EQ(read_file_text(data), "demo data");
    EXPECT_FALSE(fs::exists(added));
    EXPECT_EQ(read_file_text(started_), "running\n");
    EXPECT_EQ(shots_saved_, 2);
}

}  // namespace
}  // namespace vesnor

#endif
