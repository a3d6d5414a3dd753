#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/assets.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "support/fake_web_window.hpp"
#include "support/http_server.hpp"
#include "support/jpeg_data_url.hpp"
#include "support/queued.hpp"
#include "support/test_files.hpp"
#include "gui/main_window.hpp"
#include "settings/i18n_launcher.hpp"
#include "splash/splash_window.hpp"

using namespace vesnor;
using namespace vesnor::gui;
namespace vt = vesnor::testing;
namespace fs = std::filesystem;
using vesnor::testsupport::body_reply;
using vesnor::testsupport::HttpTestServer;

namespace {

// One run of the main window on the fake backend. `script` schedules what
// the page, the user and the system do, in virtual time.
struct WindowRun {
    vt::TempDir dir;
    vt::ScopedEnv env{"APPDATA", (dir.path() / "roaming").string()};
    HttpTestServer server;
    std::pair<controller::UiEventSender, controller::UiEventReceiver> ui = base::rt::channel<controller::UiEvent>();
    std::pair<controller::CommandSender, controller::CommandReceiver> commands = base::rt::channel<controller::ControllerCommand>();
    std::shared_ptr<settings::SharedSettings> settings = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});
    MainWindowArgs args;
    MainWindowSeams seams;
    test::FakeEventLoop* loop = nullptr;
    test::FakeWebWindow* window = nullptr;
    std::function<void(test::FakeEventLoop&, test::FakeWebWindow&)> script;
    std::optional<int> exit_code;
    std::vector<std::string> calls, scripts, pages;
    std::string boot;
    std::string window_cover;  // the picture the window was made to show before its page

    WindowRun() {
        env.set("LOCALAPPDATA", (dir.path() / "local").string());
        server.serve("/updater/news.json", body_reply(R"({"n":1})"));
        server.serve("/updater/changelog.json", body_reply("[]"));
        server.serve("/updater/launcher-streams.json", body_reply(R"(["s"])"));
        args.ui_events = ui.first;
        args.commands = commands.first;
        args.settings = settings;
        args.bundle.project_name = "Vesnor Test";
        args.bundle.site_url = "";
        args.version_text = "v1.0.0";
        args.update_source = server.base_url() + "/";
        seams.page_html = "<p>test page</p>";
        seams.window_state_file = dir.path() / "state.toml";
        seams.design_base = dir.path();
        seams.feeds.site_streams = server.url("/api/launcher-streams");
        seams.feeds.timeout = std::chrono::milliseconds(2000);
        seams.start_thread = [](std::function<void()> body) { body(); };
        seams.create_loop = [this]() -> base::Result<std::unique_ptr<desktop::EventLoop>> {
            auto l = std::make_unique<test::FakeEventLoop>();
            loop = l.get();
            return std::unique_ptr<desktop::EventLoop>(std::move(l));
        };
        seams.create_window = [this](desktop::EventLoop&, const desktop::WebWindowAttributes& a)
            -> base::Result<std::unique_ptr<desktop::WebWindow>> {
            auto w = std::make_unique<test::FakeWebWindow>(a);
            window = w.get();
            window_cover = a.cover_picture;
            if (script) script(*loop, *window);
            return std::unique_ptr<desktop::WebWindow>(std::move(w));
        };
        seams.exit_process = [this](int code) {
            exit_code = code;
            calls = window->calls();
            scripts = window->scripts();
            pages = window->loaded_pages();
        };
    }

    base::Status run() {
        args.ui_events_rx = std::move(ui.second);
        return run_main_window(std::move(args), seams);
    }
    // The window made ahead, as start-up makes it while the splash runs.
    base::Result<PreparedMainWindow> prepare() { return prepare_main_window({args.bundle, std::nullopt, false}, seams); }
    base::Status run(PreparedMainWindow prepared) {
        args.ui_events_rx = std::move(ui.second);
        return run_main_window(std::move(args), std::move(prepared));
    }
    std::vector<controller::ControllerCommand> sent() { return vesnor::testing::drain(commands.second); }
    std::size_t count_calls(const std::string& call) const { return std::ranges::count(calls, call); }
    std::size_t count_scripts_starting(const std::string& prefix) const {
        return std::ranges::count_if(scripts, [&](const std::string& s) { return s.starts_with(prefix); });
    }
};

}  // namespace

TEST(MainWindow, BootShowPatchesCommandsAndExit) {
    WindowRun run;
    controller::UiEventSender events = run.ui.first;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(100, [&] {
            EXPECT_FALSE(w.is_visible());
            events.send(controller::ui::Busy{true});
            w.page_load(desktop::PageLoad::Started);
            w.page_load(desktop::PageLoad::Finished);
        });
        loop.call_after(130, [&] { EXPECT_TRUE(w.is_visible()); });
        loop.call_after(200, [&] { w.page_load(desktop::PageLoad::Finished); });  // a reload that slipped through
        loop.call_after(300, [&] {
            w.page_posts(R"({"cmd":"start_game"})");
            w.page_posts(R"({"cmd":"start_resize","direction":"se"})");
            w.page_posts(R"({"cmd":"start_drag"})");
            w.page_posts(R"({"cmd":"toggle_maximize"})");
            w.page_posts(R"({"cmd":"toggle_maximize"})");
            w.page_posts(R"({"cmd":"minimize"})");
            w.request_new_window("https://example.invalid/x");
        });
        loop.call_after(320, [&] { events.send(controller::ui::Status{"later"}); });
        loop.call_after(500, [&] { w.page_posts(R"({"cmd":"exit"})"); });
    };
    std::vector<std::string> opened;
    run.seams.adjust_host = [&](PageCommandHost& host) {
        host.open_uri = [&](const std::string& url) -> base::Status {
            opened.push_back(url);
            return {};
        };
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"<p>test page</p>"}));
    EXPECT_EQ(run.count_calls("show"), 1u);
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 2u);
    ASSERT_GE(run.scripts.size(), 4u);
    EXPECT_TRUE(run.scripts[0].starts_with("window.LauncherUI.boot({\"activeClient\":\"interlude\""));
    EXPECT_EQ(run.scripts[1], "try{window.LauncherUI.applyPatch({\"updateRunning\":true});}catch(e){console.error(e);}");
    EXPECT_TRUE(run.scripts[2].starts_with("requestAnimationFrame("));  // the page reports its first frame
    EXPECT_EQ(run.scripts[3], R"(window.LauncherUI && window.LauncherUI.applyPatch({"changelogFeedData":[],)"
                              R"("newsFeedData":{"n":1},"streamsFeedData":["s"]});)");
    auto has = [&](const std::string& s) { return std::ranges::find(run.scripts, s) != run.scripts.end(); };
    EXPECT_TRUE(has("window.LauncherUI && window.LauncherUI.applyPatch({\"windowMaximized\":true});"));
    EXPECT_TRUE(has("window.LauncherUI && window.LauncherUI.applyPatch({\"windowMaximized\":false});"));
    EXPECT_TRUE(has("try{window.LauncherUI.applyPatch({\"statusText\":\"later\"});}catch(e){console.error(e);}"));
    EXPECT_EQ(run.count_calls("begin_resize_drag 5"), 1u);
    EXPECT_EQ(run.count_calls("begin_move_drag"), 1u);
    EXPECT_EQ(run.count_calls("minimise"), 1u);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/x"}));
    EXPECT_EQ(run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Play{}, controller::command::Exit{}}));
    EXPECT_TRUE(fs::exists(run.dir.path() / "state.toml"));
}

TEST(MainWindow, ShownAfterTenSecondsWhenThePageNeverLoads) {
    WindowRun run;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(kShowAnywayMs - 1, [&] { EXPECT_FALSE(w.is_visible()); });
        loop.call_after(kShowAnywayMs + 1, [&] {
            EXPECT_TRUE(w.is_visible());
            w.request_close();
        });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 0u);
    EXPECT_EQ(run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Exit{}}));
    // The geometry was saved by the ticks before the page loaded, and at the close.
    EXPECT_EQ(vt::read_file_text(run.dir.path() / "state.toml").substr(0, 4), "x = ");
}

// The window made ahead loads its page while the splash runs, unseen and
// unbooted; once run, a page that has loaded is booted and shown at once,
// without loading it again.
TEST(MainWindow, PageLoadedAheadIsBootedAndShownAsSoonAsTheWindowRuns) {
    WindowRun run;
    bool shown_at_once = false;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(1, [&] { shown_at_once = w.is_visible(); });
        loop.call_after(10, [&w] { w.request_close(); });
    };
    auto prepared = run.prepare();
    ASSERT_TRUE(prepared);
    run.window->page_load(desktop::PageLoad::Started);
    run.window->page_load(desktop::PageLoad::Finished);
    run.window->page_posts(R"({"cmd":"start_game"})");  // nothing acts on the page before the run
    EXPECT_EQ(run.loop->run_pending(), 0u);
    EXPECT_FALSE(run.window->is_visible());
    EXPECT_TRUE(run.window->scripts().empty());

    ASSERT_TRUE(run.run(std::move(*prepared)));
    EXPECT_TRUE(shown_at_once);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"<p>test page</p>"}));
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 1u);
    EXPECT_EQ(run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Exit{}}));
}

// A page whose process ended before the window ran is loaded again, then
// booted and shown once that load has finished.
TEST(MainWindow, PageWhoseProcessEndedAheadIsLoadedAgainWhenTheWindowRuns) {
    WindowRun run;
    std::vector<bool> visible;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(1, [&] { visible.push_back(w.is_visible()); });
        loop.call_after(5, [&w] { w.page_load(desktop::PageLoad::Finished); });
        loop.call_after(6, [&] { visible.push_back(w.is_visible()); });
        loop.call_after(10, [&w] { w.request_close(); });
    };
    auto prepared = run.prepare();
    ASSERT_TRUE(prepared);
    run.window->page_load(desktop::PageLoad::Finished);
    run.window->end_page_process("crashed");

    ASSERT_TRUE(run.run(std::move(*prepared)));
    EXPECT_EQ(visible, (std::vector<bool>{false, true}));
    EXPECT_EQ(run.pages, (std::vector<std::string>{"<p>test page</p>", "<p>test page</p>"}));
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 1u);
}

// The ticks replace the state file only when the window has moved or changed
// size since their last write; the close writes it whatever happened.
TEST(MainWindow, TicksRewriteTheStateFileOnlyAfterAMove) {
    WindowRun run;
    const fs::path file = run.dir.path() / "state.toml";
    std::vector<std::string> seen;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(1, [&] { w.set_outer_position({10, 20}); });
        loop.call_after(1000, [&] {
            seen.push_back(vt::read_file_text(file).substr(0, 14));
            vt::write_file_text(file, "left alone");
        });
        loop.call_after(3000, [&] {
            seen.push_back(vt::read_file_text(file));
            w.set_outer_position({40, 30});
        });
        loop.call_after(4000, [&] {
            seen.push_back(vt::read_file_text(file).substr(0, 14));
            vt::write_file_text(file, "left alone");
            w.request_close();
        });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(seen, (std::vector<std::string>{"x = 10\ny = 20\n", "left alone", "x = 40\ny = 30\n"}));
    EXPECT_EQ(vt::read_file_text(file).substr(0, 14), "x = 40\ny = 30\n");
}

TEST(MainWindow, AfterGameLaunchActions) {
    struct Case {
        std::string action;
        bool closes;
        std::size_t minimised;
    } cases[] = {{"close", true, 0}, {"Close", false, 1}, {"none", false, 0}, {"", false, 1}, {"minimize", false, 1}};
    for (const auto& c : cases) {
        WindowRun run;
        settings::LauncherSettings s;
        s.after_game_launch = c.action;
        run.settings->replace(s);
        controller::UiEventSender events = run.ui.first;
        run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
            loop.call_after(10, [&] {
                // Drained in the page-ready turn: no action.
                events.send(controller::ui::GameLaunched{});
                w.page_load(desktop::PageLoad::Finished);
            });
            loop.call_after(200, [&] { events.send(controller::ui::GameLaunched{}); });
            loop.call_after(1000, [&] { w.page_posts(R"({"cmd":"exit"})"); });
        };
        ASSERT_TRUE(run.run());
        EXPECT_EQ(run.count_calls("minimise"), c.minimised) << c.action;
        // One Exit either way: from the after-launch action, or from the page's exit.
        EXPECT_EQ(run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Exit{}})) << c.action;
        (void)c.closes;
    }
}

TEST(MainWindow, ViewThatCannotBeBuiltIsReturned) {
    WindowRun run;
    run.seams.create_window = [](desktop::EventLoop&, const desktop::WebWindowAttributes&)
        -> base::Result<std::unique_ptr<desktop::WebWindow>> { return base::Error("no view host"); };
    base::Status status = run.run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().chain(), "no view host");
    EXPECT_FALSE(run.exit_code);
}

TEST(MainWindow, DesignReloadBootsAgainWhenTheLoadFinished) {
    WindowRun run;
    run.args.preview_mode = true;
    run.args.preview_assets = settings::PreviewAssets{std::nullopt, std::nullopt, std::string("neon")};
    fs::path page = run.dir.write("designs/neon/index.html", "<p>v1</p>");
    run.seams.design_poll = std::chrono::milliseconds(5);
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(10, [&] { w.page_load(desktop::PageLoad::Finished); });
        loop.call_after(100, [&] {
            // The new text and its later time arrive in one step (a rename), so
            // the watcher cannot see the write and the time change as two saves.
            const fs::path next = run.dir.write("designs/neon/index.html.next", "<p>v2</p>");
            fs::last_write_time(next, fs::last_write_time(page) + std::chrono::seconds(10));
            fs::rename(next, page);
            // Wait (in real time) for the watcher's event to reach the loop.
            loop.run_posted_until([&] { return w.loaded_pages().size() >= 2; }, std::chrono::seconds(20));
            ASSERT_EQ(w.loaded_pages().size(), 2u);
            EXPECT_EQ(w.loaded_pages()[1], "<p>v2</p>");
            // No boot until the new page has finished loading.
            EXPECT_EQ(std::ranges::count_if(w.scripts(), [](auto& s) { return s.starts_with("window.LauncherUI.boot("); }),
                      1);
            w.page_load(desktop::PageLoad::Finished);
        });
        loop.call_after(200, [&] { w.request_close(); });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.pages.front(), "<p>v1</p>");
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 2u);
    EXPECT_EQ(run.count_calls("show"), 1u);
}

namespace {

// The payload of the first boot call the page got.
base::json::Value first_boot_payload(const std::vector<std::string>& scripts) {
    const std::string prefix = "window.LauncherUI.boot(";
    for (const auto& s : scripts)
        if (s.starts_with(prefix) && s.ends_with(");"))
            return base::json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2)).value();
    return {};
}

}  // namespace

// Outside preview mode, and in it when the preview picture cannot be used,
// the page gets the picture built into the program.
TEST(MainWindow, BootCarriesTheBuiltInBackgroundJpeg) {
    struct Case {
        const char* name;
        bool preview;
        std::optional<std::string> background;  // a file in the run's folder
        bool exists;
    } cases[] = {{"normal run", false, std::nullopt, false},
                 {"preview without a picture", true, std::nullopt, false},
                 {"preview picture of another kind", true, "art.tiff", true},
                 {"missing preview picture", true, "missing.jpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run;
        run.args.preview_mode = c.preview;
        if (c.preview) {
            std::optional<std::string> path;
            if (c.background) path = (run.dir.path() / *c.background).string();
            if (c.exists) run.dir.write(*c.background, "II*");
            run.args.preview_assets = settings::PreviewAssets{path, std::nullopt, std::nullopt};
        }
        run.script = [](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
            loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
            loop.call_after(100, [&w] { w.request_close(); });
        };
        ASSERT_TRUE(run.run());
        base::json::Value payload = first_boot_payload(run.scripts);
        ASSERT_TRUE(payload.is_object());
        EXPECT_TRUE(test::is_jpeg_data_url(payload["backgroundDataUrl"].get<std::string>()));
    }
}

// While minimised the view is hidden; only a change of the minimised state
// counts, not every state report (a maximise reports one too).
TEST(MainWindow, MinimiseHidesTheViewAndRestoreShowsItOnlyOnChange) {
    WindowRun run;
    std::vector<std::vector<std::string>> steps;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        auto step = [&](std::uint32_t at, std::function<void()> act) {
            loop.call_after(at, [&w, &steps, act] {
                w.clear_calls();
                act();
                std::vector<std::string> view;
                for (const auto& call : w.calls())
                    if (call.starts_with("set_view_visible")) view.push_back(call);
                steps.push_back(view);
            });
        };
        loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
        step(100, [&w] { w.minimise(); });
        step(200, [&w] { w.restore(); });
        step(300, [&w] { w.restore(); });
        step(400, [&w] { w.set_maximised(true); });
        step(500, [&w] { w.minimise(); });
        step(600, [&w] { w.restore(); });
        loop.call_after(700, [&w] { w.request_close(); });
    };
    ASSERT_TRUE(run.run());
    using V = std::vector<std::string>;
    EXPECT_EQ(steps, (std::vector<V>{V{"set_view_visible false"}, V{"set_view_visible true"}, V{}, V{},
                                     V{"set_view_visible false"}, V{"set_view_visible true"}}));
}

// Without LOCALAPPDATA the view's storage goes where the platform keeps the
// user's local data, beside the splash's, not into the working directory.
TEST(MainWindow, UserDataFolderFollowsThePlatformLocalDataFolder) {
    WindowRun run;
    run.env.set("LOCALAPPDATA", std::nullopt);
    run.env.set("APPDATA", std::nullopt);
    run.env.set("XDG_DATA_HOME", (run.dir.path() / "xdg").string());
    fs::path folder;
    run.script = [&folder](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        folder = w.attributes().user_data_folder;
        loop.call_after(10, [&w] { w.request_close(); });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(folder, run.dir.path() / "xdg" / "VesnorLauncher" / "WebView2");
    EXPECT_EQ(folder.parent_path(), splash::splash_user_data_folder().parent_path());
    EXPECT_TRUE(fs::is_directory(folder));
}

// A saved design page that is not UTF-8 text is not shown; the next good save is.
TEST(MainWindow, DesignPageThatIsNotUtf8IsNotLoaded) {
    WindowRun run;
    run.args.preview_mode = true;
    run.args.preview_assets = settings::PreviewAssets{std::nullopt, std::nullopt, std::string("neon")};
    fs::path page = run.dir.write("designs/neon/index.html", "<p>v1</p>");
    run.seams.design_poll = std::chrono::milliseconds(5);
    // One save: the new text and its later time arrive in one step (a rename).
    auto save = [&run, &page](const std::string& text, int seconds_later) {
        const fs::path next = run.dir.write("designs/neon/index.html.next", text);
        fs::last_write_time(next, fs::last_write_time(page) + std::chrono::seconds(seconds_later));
        fs::rename(next, page);
    };
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
        loop.call_after(100, [&] {
            const std::size_t before = loop.posted_runs();
            save("<p>\xC3\x28 broken</p>", 10);
            // The watcher is the only one posting now: its event has been handled.
            ASSERT_TRUE(loop.run_posted_until([&] { return loop.posted_runs() > before; }, std::chrono::seconds(20)));
            EXPECT_EQ(w.loaded_pages().size(), 1u);
            save("<p>v3</p>", 20);
            loop.run_posted_until([&] { return w.loaded_pages().size() >= 2; }, std::chrono::seconds(20));
        });
        loop.call_after(200, [&w] { w.request_close(); });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.pages, (std::vector<std::string>{"<p>v1</p>", "<p>v3</p>"}));
}

// The page's process ending leaves no blank window behind: the page is loaded
// again and booted once that load has finished, from the settings as they are
// now, and gets back what it had been shown (feeds, status, busy state,
// journal); the page-ready steps are not repeated, and the window still closes
// as before.
TEST(MainWindow, PageProcessEndLoadsThePageAgainAndRestoresIt) {
    WindowRun run;
    vt::LogCapture logs;
    controller::UiEventSender events = run.ui.first;
    int feeds_loads = 0;
    run.seams.start_thread = [&feeds_loads](std::function<void()> body) {
        ++feeds_loads;
        body();
    };
    std::size_t scripts_before_end = 0;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
        loop.call_after(20, [&] {
            events.send(controller::ui::Busy{true});
            events.send(controller::ui::Log{"first line"});
            events.send(controller::ui::Status{"downloading"});
            events.send(controller::ui::Log{"second line"});
        });
        loop.call_after(100, [&] {
            settings::LauncherSettings changed = run.settings->snapshot();
            changed.language = "ru";
            run.settings->replace(changed);
            scripts_before_end = w.scripts().size();
            w.end_page_process("crashed");
            EXPECT_EQ(w.loaded_pages().size(), 2u);
            EXPECT_EQ(w.scripts().size(), scripts_before_end);  // nothing before the new page has loaded
            w.page_load(desktop::PageLoad::Started);
            w.page_load(desktop::PageLoad::Finished);
        });
        loop.call_after(200, [&w] { w.page_posts(R"({"cmd":"exit"})"); });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"<p>test page</p>", "<p>test page</p>"}));
    EXPECT_EQ(run.count_scripts_starting("window.LauncherUI.boot("), 2u);
    EXPECT_EQ(run.count_calls("show"), 1u);
    EXPECT_EQ(feeds_loads, 1);
    EXPECT_TRUE(logs.contains("Процесс страницы WebView завершился (crashed)"));
    EXPECT_EQ(run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Exit{}}));

    ASSERT_GE(run.scripts.size(), scripts_before_end + 2);
    const std::string& boot = run.scripts[scripts_before_end];
    EXPECT_TRUE(boot.starts_with("window.LauncherUI.boot("));
    EXPECT_NE(boot.find(R"("langCode":"ru")"), std::string::npos);
    EXPECT_EQ(run.scripts[scripts_before_end + 1],
              R"(window.LauncherUI && window.LauncherUI.applyPatch({"changelogFeedData":[],)"
              R"("logText":"first line\nsecond line","newsFeedData":{"n":1},"statusText":"downloading",)"
              R"("streamsFeedData":["s"],"updateRunning":true});)");
}

// The window shows the built-in backdrop at once, not an empty frame: it is
// shown at page-ready under its cover, and the page replaces the cover once
// it has drawn a frame; a page loaded again after its process ended is
// covered until it has drawn; a page that never reports is uncovered by the
// time the window would be shown anyway.
TEST(MainWindow, BackdropCoversThePageUntilItHasDrawn) {
    struct Seen {
        bool visible, covered;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    WindowRun run;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        auto look = [&](std::uint32_t at) { loop.call_after(at, [&] { seen.push_back({w.is_visible(), w.is_covered()}); }); };
        look(1);
        loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
        look(20);
        loop.call_after(30, [&w] { w.page_posts(R"({"cmd":"page_drawn"})"); });
        look(40);
        loop.call_after(50, [&w] {
            w.end_page_process("crashed");
            w.page_load(desktop::PageLoad::Finished);
        });
        look(60);
        loop.call_after(70, [&w] { w.page_posts(R"({"cmd":"page_drawn"})"); });
        look(80);
        loop.call_after(90, [&w] { w.request_close(); });
    };
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.window_cover, std::string(base::assets::background_jpeg));
    EXPECT_EQ(seen, (std::vector<Seen>{{false, true}, {true, true}, {true, false}, {true, true}, {true, false}}));
    EXPECT_EQ(run.count_scripts_starting("requestAnimationFrame("), 2u);  // after each boot call
}

TEST(MainWindow, PageThatNeverReportsIsUncoveredWhenShownAnyway) {
    WindowRun run;
    bool covered_before = false, covered_after = true;
    run.script = [&](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
        loop.call_after(10, [&w] { w.page_load(desktop::PageLoad::Finished); });
        loop.call_after(kShowAnywayMs - 1, [&] { covered_before = w.is_covered(); });
        loop.call_after(kShowAnywayMs + 1, [&] {
            covered_after = w.is_covered();
            w.request_close();
        });
    };
    ASSERT_TRUE(run.run());
    EXPECT_TRUE(covered_before);
    EXPECT_FALSE(covered_after);
}

namespace {

// Ends of the page's process at the given virtual times (ms), each followed by
// the new page's load; what the user was asked and answered.
struct CrashRun {
    WindowRun run;
    std::vector<std::string> asked;  // the captions of the messages shown
    std::vector<bool> answers;       // what the user answers, in turn (then Close)

    explicit CrashRun(std::vector<std::uint32_t> ends, std::uint32_t close_at) {
        run.seams.now = [this] {
            return PageCrashes::Clock::time_point(std::chrono::milliseconds(run.loop ? run.loop->now_ms() : 0));
        };
        run.seams.ask_after_crashes = [this](const CrashMessage& m) {
            asked.push_back(m.caption + " | " + m.text + " | " + m.retry + " | " + m.close);
            const bool retry = asked.size() <= answers.size() && answers[asked.size() - 1];
            return retry;
        };
        run.script = [ends = std::move(ends), close_at](test::FakeEventLoop& loop, test::FakeWebWindow& w) {
            loop.call_after(1, [&w] { w.page_load(desktop::PageLoad::Finished); });
            for (std::uint32_t at : ends) {
                loop.call_after(at, [&w] {
                    w.end_page_process("crashed");
                    w.page_load(desktop::PageLoad::Finished);
                });
            }
            loop.call_after(close_at, [&w] { w.request_close(); });
        };
    }
    std::size_t loads() const { return run.pages.size(); }
};

}  // namespace

// A page whose process keeps ending is loaded again after each of the first
// two ends of a minute; after the third the user is asked, in the window's
// language, and the page is loaded again only on Retry, which starts the count
// over. Ends a minute apart never ask.
TEST(MainWindow, PageThatKeepsCrashingAsksTheUserInsteadOfLoadingForEver) {
    {
        SCOPED_TRACE("three ends within a minute, then Retry, then three more: Close");
        CrashRun c({1'000, 20'000, 50'000, 51'000, 52'000, 53'000}, 200'000);
        c.answers = {true};
        ASSERT_TRUE(c.run.run());
        ASSERT_EQ(c.asked.size(), 2u);
        EXPECT_EQ(c.asked[0], settings::translate("en", "pageCrashTitle") + " | " + settings::translate("en", "pageCrashText") + " | " +
                                  settings::translate("en", "pageCrashRetry") + " | " + settings::translate("en", "pageCrashClose"));
        // The first page, two reloads, the one on Retry, two more: none after the sixth end.
        EXPECT_EQ(c.loads(), 6u);
        EXPECT_EQ(c.run.exit_code, 0);
        EXPECT_EQ(c.run.sent(), (std::vector<controller::ControllerCommand>{controller::command::Exit{}}));  // Close ends the launcher
    }
    {
        SCOPED_TRACE("ends more than a minute apart");
        CrashRun c({1'000, 40'000, 70'000, 100'000, 130'000}, 200'000);
        ASSERT_TRUE(c.run.run());
        EXPECT_TRUE(c.asked.empty());
        EXPECT_EQ(c.loads(), 6u);
    }
    {
        SCOPED_TRACE("the window's language");
        CrashRun c({1'000, 2'000, 3'000}, 10'000);
        settings::LauncherSettings ru;
        ru.language = "ru";
        c.run.settings->replace(ru);
        ASSERT_TRUE(c.run.run());
        ASSERT_EQ(c.asked.size(), 1u);
        EXPECT_TRUE(c.asked[0].starts_with(settings::translate("ru", "pageCrashTitle") + " | "));
    }
}

// Where the log is, said in every language: the terminal's two streams.
TEST(MainWindow, CrashMessageSaysWhereTheLogIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "standard output"}, {"ru", "стандартный вывод"}, {"uk", "стандартний вивід"},
        {"el", "τυπική έξοδος"},   {"es", "salida estándar"},   {"pt", "saída padrão"},
    };
    for (const auto& [language, words] : cases) {
        SCOPED_TRACE(language);
        EXPECT_NE(page_crash_message(language).text.find(words), std::string::npos);
    }
}
