// The real splash under a display (Xvfb in CI): the built-in page in the
// system web view, driven by the real task, ended by a click on the page's
// Continue button; and screenshots of its states in the build's "shots".

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/assets.hpp"
#include "base/hash.hpp"
#include "support/gtk_wait.hpp"
#include "support/http_server.hpp"
#include "support/page_process.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/window_shot.hpp"
#include "settings/i18n_launcher.hpp"
#include "splash/splash_window.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testsupport::HttpReply;
using testsupport::HttpTestServer;

// Clicks the page's Continue button once it is on screen, as a player would;
// a click through the window system could land on another test's window on
// the shared display.
constexpr const char* kClickContinue =
    "(function(){var b=document.getElementById('continue-btn');"
    "if(b&&b.getClientRects().length&&getComputedStyle(b).visibility!=='hidden'){b.click();return true;}"
    "return false;})();";

// The real splash driven to its end by a click on Continue, which the task
// offers after the launcher update it found failed its digest check.
struct SplashEndedByContinue {
    bool shown = false;
    bool gave_up = false;
    base::Result<std::string> source = std::string();
};

SplashEndedByContinue run_splash_to_continue(HttpTestServer& server, splash::SplashSeams seams,
                                             std::chrono::milliseconds give_up_after = 60s) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", (dir.path() / "roaming").string());
    ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").string());
    server.serve("/health", HttpReply{});
    testsupport::LauncherVersionSpec spec;
    spec.version = "9.0.0";
    spec.sha256 = std::string(64, 'a');
    server.serve("/updater/version.json", HttpReply{200, testsupport::launcher_version_json(spec, nullptr)});
    server.serve("/updater/Launcher.exe", HttpReply{200, "not the published bytes"});

    settings::Config config;
    config.server.update_server_url = server.base_url();
    splash::SplashArguments args;
    args.config = &config;
    args.current_version = "1.0.0";
    args.language = "en";
    args.project_name = "Vesnor splash display test";
    args.mirror_urls = {server.base_url()};
    args.mirror_entries = {{"Primary", server.base_url()}};
    args.settings = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});

    SplashEndedByContinue run;
    seams.task.selector.doh_primary_url = fmt::format("https://127.0.0.1:{}/dns", HttpTestServer::unused_port());
    seams.task.selector.doh_secondary_url = seams.task.selector.doh_primary_url;
    seams.task.self_update.executable_path = [&] { return std::optional<fs::path>(dir.path() / "Launcher"); };
    seams.exit_process = [](int) { ADD_FAILURE() << "the window was closed"; };
    desktop::WebWindow* window = nullptr;
    seams.create_window = [&](desktop::EventLoop& loop, const desktop::WebWindowAttributes& attributes)
        -> base::Result<std::unique_ptr<desktop::WebWindow>> {
        auto made = desktop::create_web_window(loop, attributes);
        if (made) window = made.value().get();
        return made;
    };
    seams.create_event_loop = [&]() -> base::Result<std::unique_ptr<desktop::EventLoop>> {
        auto loop = desktop::create_event_loop();
        if (!loop) return loop;
        desktop::EventLoop* raw = loop->get();
        // Clicks Continue once the shown page has it; until then the script does nothing.
        raw->call_every(200, [&] {
            if (window == nullptr || !window->is_visible()) return;
            run.shown = true;
            window->evaluate_script(kClickContinue);
        });
        raw->call_after(static_cast<std::uint32_t>(give_up_after.count()), [&run, raw] {
            run.gave_up = true;
            raw->quit(1);
        });
        return loop;
    };

    base::rt::Runtime runtime;
    run.source = splash::run_splash(runtime, args, seams);
    return run;
}

TEST(SplashDisplayTest, RealSplashShowsThePageAndContinueOnItsErrorEndsIt) {
    REQUIRE_DISPLAY();
    HttpTestServer server;
    SplashEndedByContinue run = run_splash_to_continue(server, splash::SplashSeams{});
    ASSERT_TRUE(run.source.ok()) << run.source.error().chain();
    EXPECT_FALSE(run.gave_up) << "Continue never ended the splash";
    EXPECT_TRUE(run.shown);
    EXPECT_EQ(*run.source, server.base_url());
    EXPECT_EQ(server.request_count("/updater/Launcher.exe"), 1u);
}

// The web fonts' sheet is asked for after the page's load: a network that
// never answers it holds up neither the splash nor its task.
TEST(SplashDisplayTest, AFontSheetThatNeverAnswersHoldsNothingUp) {
    REQUIRE_DISPLAY();
    HttpTestServer server;
    HttpReply held;
    held.hold = true;
    server.serve("/fonts.css", held);
    std::string page(base::assets::splash_page_html);
    const std::string remote = "https://fonts.googleapis.com/css2?";
    const std::size_t at = page.find(remote);
    ASSERT_NE(at, std::string::npos);
    page.replace(at, page.find('"', at) - at, server.base_url() + "/fonts.css");
    splash::SplashSeams seams;
    seams.page_html = page;
    seams.page_load_limit = 120s;  // far beyond the test's own limit: no shortcut past the load

    SplashEndedByContinue run = run_splash_to_continue(server, seams, 20s);
    ASSERT_TRUE(run.source.ok()) << run.source.error().chain();
    EXPECT_FALSE(run.gave_up) << "the splash waited for the font sheet";
    EXPECT_TRUE(run.shown);
    EXPECT_EQ(server.request_count("/fonts.css"), 1u);
}

// Killing the page's process, as a crash would, leaves no blank splash that
// cannot be closed: the page comes back booted with the error it showed, and
// its Continue ends the splash.
TEST(SplashDisplayTest, PageWhoseProcessWasKilledComesBackAndContinueEndsIt) {
    REQUIRE_DISPLAY();
    TempDir dir;
    testing::LogCapture logs;
    auto created_loop = desktop::create_event_loop();
    ASSERT_TRUE(created_loop) << created_loop.error().chain();
    desktop::EventLoop& loop = **created_loop;

    const splash::SplashTexts texts = splash::translate_splash_texts("en");
    splash::SplashTaskContext context;
    context.texts = texts;
    context.chosen_source = std::make_shared<settings::SharedText>();
    context.pending_pick = std::make_shared<splash::PendingPick>();
    int tasks = 0;
    splash::SplashHost host(loop,
                    splash::splash_boot_script(splash::splash_boot_payload("en", splash::splash_brand("Vesnor"), splash::built_in_splash_images(), texts)),
                    context, [&tasks](splash::SplashTaskContext) { ++tasks; },
                    [](int) { ADD_FAILURE() << "the window was closed"; });
    auto attributes = splash::splash_window_attributes("Vesnor splash process test");
    attributes.user_data_folder = dir.path() / "WebView2Splash";
    auto window = desktop::create_web_window(loop, attributes);
    ASSERT_TRUE(window) << window.error().chain();
    host.attach(std::move(window).value(), std::string(base::assets::splash_page_html), splash::kSplashPageLoadLimit);

    // Shown: an error with Continue; then the process is killed; once the
    // host has seen that, Continue is clicked as soon as the new page shows it.
    enum class Phase { WaitShown, Kill, WaitEnded, Continue } phase = Phase::WaitShown;
    int killed = 0;
    loop.call_every(100, [&] {
        desktop::WebWindow* view = host.view();
        if (view == nullptr || !view->is_visible()) return;
        switch (phase) {
            case Phase::WaitShown:
                (void)host.proxy().post(splash::ShowError{"m", texts.continue_label});
                phase = Phase::Kill;
                break;
            case Phase::Kill:
                killed = test::kill_page_processes();
                phase = Phase::WaitEnded;
                break;
            case Phase::WaitEnded:
                if (logs.contains("Процесс страницы сплэша завершился")) phase = Phase::Continue;
                break;
            case Phase::Continue: view->evaluate_script(kClickContinue); break;
        }
    });
    loop.call_after(60000, [&loop] { loop.quit(1); });
    EXPECT_EQ(loop.run(), 0) << "1: the page never came back with its Continue";
    EXPECT_GT(killed, 0);
    EXPECT_EQ(tasks, 1);
}

// The built-in page in the system view, in each state the host shows.
class SplashShots : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        auto created_loop = desktop::create_event_loop();
        ASSERT_TRUE(created_loop) << created_loop.error().chain();
        loop_ = std::move(created_loop).value();
        auto attributes = splash::splash_window_attributes(kTitle);
        attributes.user_data_folder = dir_.path() / "WebView2Splash";
        auto created = desktop::create_web_window(*loop_, attributes);
        ASSERT_TRUE(created) << created.error().chain();
        window_ = std::move(created).value();
        window_->set_callbacks({.on_message = [this](const std::string& m) { messages_.push_back(m); },
                                .on_page_load = [this](desktop::PageLoad k) {
                                    if (k == desktop::PageLoad::Finished) ++loaded_;
                                }});
        window_->load_html(std::string(base::assets::splash_page_html));
        ASSERT_TRUE(test::pump_until([&] { return loaded_ > 0; }));
        const splash::SplashTexts texts = splash::translate_splash_texts("en");
        window_->evaluate_script(
            splash::splash_boot_script(splash::splash_boot_payload("en", splash::splash_brand("Vesnor"), splash::built_in_splash_images(), texts)));
        window_->show();
    }

    // Waits for two page frames: a round trip through the page's rendering.
    void next_frames() {
        const std::string tag = "frame:" + std::to_string(++frames_);
        window_->evaluate_script("requestAnimationFrame(() => requestAnimationFrame(() => window.ipc.postMessage('" +
                                 tag + "')));");
        ASSERT_TRUE(test::pump_until(
            [&] { return std::find(messages_.begin(), messages_.end(), tag) != messages_.end(); }));
    }

    // Runs the state's script, lets the page draw it, and saves the view's snapshot.
    void shoot(const std::string& name, const std::string& script) {
        window_->evaluate_script(script);
        ASSERT_NO_FATAL_FAILURE(next_frames());
        const fs::path file = fs::path(VESNOR_SHOTS_DIR) / ("splash_" + name + ".png");
        ASSERT_TRUE(test::save_window_png(kTitle, file)) << file;
        EXPECT_GT(fs::file_size(file), 10000u) << "a picture, not an empty window";
    }

    static constexpr const char* kTitle = "Vesnor splash shots";
    TempDir dir_;
    std::unique_ptr<desktop::EventLoop> loop_;
    std::unique_ptr<desktop::WebWindow> window_;
    std::vector<std::string> messages_;
    int loaded_ = 0;
    int frames_ = 0;
};

TEST_F(SplashShots, CheckingPickerUpdateOfferAndError) {
    const splash::SplashTexts t = splash::translate_splash_texts("en");
    shoot("checking", splash::splash_event_script(splash::SetStatus{t.checking}));
    shoot("picker", splash::splash_event_script(splash::ShowServerPicker{
                        t.choose_server, t.choose_server_intro, t.auto_pick,
                        {{"Primary", "https://cdn.example"}, {"Mirror 1", "https://mirror.example"}}}));
    shoot("update_offer", splash::splash_event_script(splash::SetStatus{t.downloading}));
    shoot("error", splash::splash_event_script(splash::ShowError{
                       t.update_failed + "\n" + "Ошибка проверки целостности файла (SHA256 mismatch)", t.continue_label}));
}

}  // namespace
}  // namespace vesnor

#endif
