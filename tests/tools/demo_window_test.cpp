// The demo as a player sees it: the main window on the test display with the
// built-in page, the real controller and update job, and the demo release
// served by the project's file server. Play brings the older client up to date
// and starts the demo client; the window is photographed for a person to look at.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/hash.hpp"
#include "core/runtime.hpp"
#include "support/gtk_wait.hpp"
#include "support/page_clicks.hpp"
#include "support/test_files.hpp"
#include "support/window_shot.hpp"
#include "support/x11_windows.hpp"
#include "tools/demo_support.hpp"
#include "user/controller/controller.hpp"
#include "user/controller/services.hpp"
#include "user/gui/main_window.hpp"
#include "user/mods/jobs.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using demo_test::FileServer;
using testing::read_file_text;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kTitle = "Vesnor demo window";
constexpr const char* kClientTitle = "Vesnor demo client";

class DemoWindow : public ::testing::Test {
protected:
    DemoWindow() {
        env_.set("APPDATA", (dir_.path() / "roaming").string());
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        env_.set("VESNOR_DEMO_STARTED", started_.string());
        fs::create_directories(release_);
        fs::create_directories(game_ / "system");
    }

    // The controller as start-up starts it, against the served release.
    void start_controller(const std::string& source, const std::string& key) {
        ControllerInputs inputs;
        inputs.ui_events = ui_.first;
        inputs.update_source = source;
        inputs.config = load_default_config();
        inputs.config.server.update_server_url = source;
        inputs.config.server.manifest_public_key = key;
        inputs.update_mirror_urls = {source};
        inputs.active_update_source = std::make_shared<ActiveUpdateSource>(source);
        inputs.commands = std::move(commands_.second);
        inputs.settings = settings_;
        inputs.update_mirrors = std::make_shared<const UpdateMirrorList>(UpdateMirrorList{{"Demo server", source}});
        inputs.servers_panel_wakeup = std::make_shared<ServersPanelWakeup>();
        ControllerServices services = default_controller_services();
        mods::fill_controller_services(services);
        (void)runtime_.spawn([this, inputs = std::move(inputs), services]() mutable {
            run_controller(runtime_, std::move(inputs), services);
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
        seams.exit_process = [this](int code) { exit_code_ = code; };
        seams.create_window = [this](platform::EventLoop& loop, const platform::WebWindowAttributes& attributes)
            -> Result<std::unique_ptr<platform::WebWindow>> {
            auto made = platform::create_web_window(loop, attributes);
            if (made) drive(loop, *made.value());
            return made;
        };
        return seams;
    }

    // On the window's own timer: Play once the page shows, then, once the
    // client runs and the page had time to show the result, the photo and the exit.
    void drive(platform::EventLoop& loop, platform::WebWindow& window) {
        loop.call_every(50, [this, &window] {
            if (!window.is_visible()) return;
            ++ticks_;
            if (ticks_ == 5) window.evaluate_script(test::kClickPlay);
            if (!client_ran_at_ && read_file_text(started_) == "running\n") client_ran_at_ = ticks_;
            if (client_ran_at_ && ticks_ == *client_ran_at_ + 10) finish(window);
        });
        loop.call_after(120'000, [&loop] { loop.quit(99); });
    }

    void finish(platform::WebWindow& window) {
        shot_saved_ = test::save_window_png(kTitle, fs::path(VESNOR_SHOTS_DIR) / "demo_main_window_after_update.png");
        for (const auto& client : test::shown_windows_titled(kClientTitle)) test::ask_window_to_close(client);
        window.evaluate_script(test::kPostExit);
    }

    ScopedEnv env_;
    TempDir dir_;
    fs::path release_ = dir_.path() / "release";
    fs::path game_ = dir_.path() / "game";
    fs::path started_ = dir_.path() / "started";
    std::shared_ptr<SharedSettings> settings_ = std::make_shared<SharedSettings>([this] {
        LauncherSettings s;
        s.language = "en";
        s.interlude_game_path = game_.string();
        return s;
    }());
    std::pair<UiEventSender, UiEventReceiver> ui_ = rt::channel<UiEvent>();
    std::pair<CommandSender, CommandReceiver> commands_ = rt::channel<ControllerCommand>();
    rt::Runtime runtime_;
    int ticks_ = 0;
    std::optional<int> client_ran_at_;
    std::optional<int> exit_code_;
    bool shot_saved_ = false;
};

TEST_F(DemoWindow, PlayUpdatesTheOlderClientAndStartsTheDemoClient) {
    REQUIRE_DISPLAY();
    FileServer server({release_.string()});
    ASSERT_GT(server.port(), 0);
    const std::string key = demo_test::make_demo_release(dir_.path(), release_, server.url());
    ASSERT_EQ(key.size(), 64u);
    const fs::path exe = game_ / "system/qx.exe";
    demo_test::write_older_client(exe);

    start_controller(server.url(), key);
    ASSERT_TRUE(gui::run_main_window(window_args(server.url()), window_seams()));

    EXPECT_EQ(exit_code_, 0) << "99: the page never booted, or the client never ran";
    EXPECT_EQ(read_file_text(started_), "running\n");
    EXPECT_EQ(hash::blake3_hex(read_file_text(exe)), hash::blake3_hex(read_file_text(VESNOR_DEMO_GAME)));
    EXPECT_EQ(read_file_text(game_ / "system/demo.dat"), "demo data");
    EXPECT_TRUE(shot_saved_);
}

}  // namespace
}  // namespace vesnor

#endif
