// The main window on the real window system (Xvfb in CI): with the page built
// into the program it boots, shows itself, and the page's Play button puts
// `Play` on the command channel while a link click leaves the page where it
// is; the page's folder command opens the system's folder dialog; a saved
// design page reloads and is booted again; a page whose process was killed
// comes back booted and restored; the autologin panel shows only what the
// host saved.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "platform/path_text.hpp"
#include "support/folder_dialog.hpp"
#include "support/gtk_wait.hpp"
#include "support/page_clicks.hpp"
#include "support/page_process.hpp"
#include "support/test_files.hpp"
#include "support/x11_windows.hpp"
#include "autologin/account_list.hpp"
#include "autologin/store.hpp"
#include "gui/main_window.hpp"
#include "settings/i18n_launcher.hpp"

using namespace vesnor;
using namespace vesnor::gui;
namespace vt = vesnor::testing;
namespace fs = std::filesystem;

namespace {

// A link that would navigate the view if the host let it.
constexpr const char* kClickLink =
    "(function(){var a=document.createElement('a');a.href='https://example.invalid/away';"
    "document.body.appendChild(a);a.click();})();";

struct DisplayRun {
    vt::TempDir dir;
    vt::ScopedEnv env{"APPDATA", (dir.path() / "roaming").string()};
    std::pair<controller::UiEventSender, controller::UiEventReceiver> ui = base::rt::channel<controller::UiEvent>();
    std::pair<controller::CommandSender, controller::CommandReceiver> commands = base::rt::channel<controller::ControllerCommand>();
    MainWindowArgs args;
    MainWindowSeams seams;
    desktop::EventLoop* loop = nullptr;
    desktop::WebWindow* window = nullptr;
    std::vector<controller::ControllerCommand> received;
    std::optional<int> exit_code;
    int feeds_loads = 0;  // one per page-ready step

    DisplayRun() {
        env.set("LOCALAPPDATA", (dir.path() / "local").string());
        args.ui_events = ui.first;
        args.commands = commands.first;
        args.settings = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});
        args.bundle.project_name = "Vesnor Display Test";
        args.bundle.site_url = "";
        args.version_text = "v1.0.0";
        args.update_source = "";
        seams.window_state_file = dir.path() / "state.toml";
        seams.design_base = dir.path();
        seams.create_loop = [this]() -> base::Result<std::unique_ptr<desktop::EventLoop>> {
            auto made = desktop::create_event_loop();
            if (made) loop = made.value().get();
            return made;
        };
        seams.create_window = [this](desktop::EventLoop& l, const desktop::WebWindowAttributes& a)
            -> base::Result<std::unique_ptr<desktop::WebWindow>> {
            auto made = desktop::create_web_window(l, a);
            if (made) {
                window = made.value().get();
                drive();
            }
            return made;
        };
        seams.exit_process = [this](int code) { exit_code = code; };
        // No feeds address is set, so the loads end at once; inline keeps no thread past the test.
        seams.start_thread = [this](std::function<void()> body) {
            ++feeds_loads;
            body();
        };
    }

    // What the test pages said, through the update-source command, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> texts;
        for (const auto& c : received)
            if (auto* s = std::get_if<controller::command::SetUpdateSource>(&c)) texts.push_back(s->url);
        return texts;
    }

    bool has_play() const {
        for (const auto& c : received)
            if (std::holds_alternative<controller::command::Play>(c)) return true;
        return false;
    }
    bool has_exit() const {
        for (const auto& c : received)
            if (std::holds_alternative<controller::command::Exit>(c)) return true;
        return false;
    }

    // What the test does on each check of the loop's own timer while the
    // window is shown; by default the Play run below.
    std::function<void()> step;

    // Polls on the loop's own timer once the page has booted and shown the
    // window. A safety timer ends a run that would hang.
    void drive() {
        loop->call_every(50, [this] {
            while (auto r = commands.second.try_receive()) received.push_back(std::move(*r.value));
            if (!window->is_visible()) return;
            ++ticks_shown;
            step ? step() : play_step();
        });
        loop->call_after(90'000, [this] { loop->quit(99); });
    }
    // Click a link, later Play; once Play arrived, ask to exit.
    void play_step() {
        if (ticks_shown == 1) window->evaluate_script(kClickLink);
        // Well after the link click: a view that had navigated away has no Play button.
        // Again every half second until Play arrives: a page slow to boot (sanitizers,
        // a busy machine) has no button on screen yet at the first try.
        if (ticks_shown >= 10 && ticks_shown % 10 == 0 && !has_play()) window->evaluate_script(test::kClickPlay);
        if (has_play()) ask_exit();
    }
    void ask_exit() {
        if (exit_asked) return;
        window->evaluate_script(test::kPostExit);
        exit_asked = true;
    }

    base::Status run() {
        args.ui_events_rx = std::move(ui.second);
        auto status = run_main_window(std::move(args), seams);
        while (auto r = commands.second.try_receive()) received.push_back(std::move(*r.value));
        return status;
    }

    int ticks_shown = 0;
    bool exit_asked = false;
};

}  // namespace

TEST(MainWindowDisplay, BuiltInPageBootsShowsAndPlayReachesTheController) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the page never booted, or Play never arrived";
    EXPECT_TRUE(run.has_play());
    EXPECT_TRUE(run.has_exit());
}

TEST(MainWindowDisplay, ChooseGameDirOpensTheSystemDialogAndCancelKeepsEverything) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    const fs::path games = run.dir.path() / "games";
    fs::create_directories(games);
    settings::LauncherSettings start;
    start.interlude_game_path = platform::path_utf8_lossy(games);
    auto settings = std::make_shared<settings::SharedSettings>(start);
    run.args.settings = settings;
    // The real dialog; the test only sees what it answered.
    std::optional<base::Result<std::optional<std::string>>> answer;
    run.seams.adjust_host = [&answer](PageCommandHost& host) {
        host.pick_folder = [&answer, real = host.pick_folder](const std::optional<fs::path>& from) {
            auto picked = real(from);
            answer = picked;
            return picked;
        };
    };
    int ticks_in_dialog = 0;
    // Escape, once the dialog shows the edition's folder and the window's
    // loop has been seen turning while the dialog is open.
    test::FolderDialogAction escape(
        [&](GtkWidget* d) {
            if (test::dialog_folder(d) != games.string()) return false;
            return test::press_escape(d);
        },
        [&] { return ticks_in_dialog >= 3; });
    run.step = [&] {
        if (test::shown_folder_dialog()) ++ticks_in_dialog;
        if (run.ticks_shown == 1)
            run.window->evaluate_script("window.ipc.postMessage(JSON.stringify({cmd:'choose_game_dir'}));");
        if (answer) run.ask_exit();
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the dialog never opened or never closed";
    EXPECT_TRUE(escape.acted());
    EXPECT_FALSE(escape.timed_out());
    EXPECT_GE(ticks_in_dialog, 3);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(*answer) << answer->error().chain();
    EXPECT_EQ(**answer, std::nullopt);
    EXPECT_EQ(test::shown_folder_dialog(), nullptr);
    EXPECT_EQ(settings->snapshot().interlude_game_path, start.interlude_game_path);
    EXPECT_FALSE(fs::exists(run.dir.path() / "roaming" / "VesnorLauncher" / "launcher_settings.toml"));
}

namespace {

// A design page that reports its own load, its boot and every status text it
// is patched with through the page channel, as update-source commands the
// test can read back in order.
std::string design_page(const std::string& version) {
    return "<!doctype html><html><body><p>" + version + "</p><script>"
           "function say(t){window.ipc.postMessage(JSON.stringify({cmd:'set_update_server',url:t}));}"
           "window.LauncherUI={boot:function(){say('booted " + version + "');},"
           "applyPatch:function(p){if(p.statusText)say('status '+p.statusText);}};"
           "say('loaded " + version + "');"
           "</script></body></html>";
}

}  // namespace

TEST(MainWindowDisplay, SavedDesignPageReloadsAndIsBootedAgain) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    run.args.preview_mode = true;
    run.args.preview_assets = settings::PreviewAssets{std::nullopt, std::nullopt, std::string("neon")};
    const fs::path page = run.dir.write("designs/neon/index.html", design_page("v1"));
    run.seams.design_poll = std::chrono::milliseconds(20);
    auto has = [&](const std::string& text) { return std::ranges::count(run.said(), text) > 0; };
    bool saved = false;
    int ticks_after_v2 = 0;
    run.step = [&] {
        if (!saved && has("booted v1")) {
            // Saved as one change: written and dated aside, then renamed over the page,
            // so the watcher never sees the new text with its old date.
            const fs::path aside = page.parent_path() / "index.html.new";
            vt::write_file_text(aside, design_page("v2"));
            fs::last_write_time(aside, fs::last_write_time(page) + std::chrono::seconds(10));
            fs::rename(aside, page);
            saved = true;
        }
        // A few turns more, so a second boot of the new page would show.
        if (has("booted v2") && ++ticks_after_v2 == 5) run.ask_exit();
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the saved page never came back booted";
    EXPECT_EQ(run.said(), (std::vector<std::string>{"loaded v1", "booted v1", "loaded v2", "booted v2"}));
    EXPECT_EQ(run.feeds_loads, 1);
}

// Killing the page's process, as a crash would, leaves no blank window that
// cannot be closed: the page comes back booted and shown what it showed
// before, without a second page-ready step, and the window then closes as
// usual.
TEST(MainWindowDisplay, PageWhoseProcessWasKilledComesBackBootedAndRestored) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    vt::LogCapture logs;
    controller::UiEventSender events = run.ui.first;
    run.seams.page_html = design_page("v1");
    auto count = [&](const char* text) { return std::ranges::count(run.said(), std::string(text)); };
    bool status_sent = false;
    int killed = 0;
    run.step = [&] {
        if (!status_sent && count("booted v1") == 1) status_sent = events.send(controller::ui::Status{"mid-update"});
        if (killed == 0 && count("status mid-update") == 1) killed = test::kill_page_processes();
        if (count("status mid-update") == 2) run.ask_exit();
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the page never came back";
    EXPECT_GT(killed, 0);
    EXPECT_EQ(run.said(), (std::vector<std::string>{"loaded v1", "booted v1", "status mid-update", "loaded v1",
                                                    "booted v1", "status mid-update"}));
    EXPECT_EQ(run.feeds_loads, 1);
    EXPECT_TRUE(logs.contains("Процесс страницы WebView завершился"));
    EXPECT_TRUE(run.has_exit());
}

namespace {

// A flat green page whose boot keeps its process busy for four seconds, as
// the first layout of a large page can: only after that can it draw.
constexpr const char* kSlowGreenPage =
    "<!doctype html><html><body style=\"margin:0;background:#00c000\"><script>"
    "window.LauncherUI={boot:function(){var t=Date.now();while(Date.now()-t<4000){}},applyPatch:function(){}};"
    "</script></body></html>";

bool looks_green(const test::WindowPixels& p) { return p.green > 150 && p.red < 60 && p.blue < 60; }

}  // namespace

// While its page takes its time to draw, the window shows the launcher's
// backdrop (the built-in picture, dimmed), not an empty frame of one colour;
// the page takes its place once it has drawn.
TEST(MainWindowDisplay, ShowsTheBackdropAtOnceAndThePageOnceItHasDrawn) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    const std::string title = "Vesnor backdrop test";
    run.args.bundle.project_name = title;
    run.seams.page_html = kSlowGreenPage;
    // A machine so loaded that the page takes ten seconds to load would see
    // the window shown uncovered by that timer, before any look could be early.
    run.seams.show_anyway = std::chrono::minutes(5);
    vt::LogCapture logs;
    std::optional<test::WindowPixels> early, late;
    run.step = [&] {
        // A read takes the loop's time (much of it under the sanitizers): every fifth tick.
        if (run.ticks_shown % 5 != 0) return;
        auto shown = test::shown_windows_titled(title);
        if (shown.empty()) return;
        auto pixels = test::read_window_pixels(shown.front());
        if (!pixels) return;
        // Half a second after the window was shown the page is still busy; on a
        // loaded machine the loop's ticks may come late, so the early look counts
        // only while the window has not yet said the page drew.
        if (!early && run.ticks_shown >= 10 && !logs.contains("Страница отрисована")) early = pixels;
        if (early && looks_green(*pixels)) {
            late = pixels;
            run.ask_exit();
        }
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the page never showed";
    ASSERT_TRUE(early.has_value()) << "no look at the window before the page drew";
    EXPECT_GT(early->varied, early->count / 4) << "one flat colour: an empty frame";
    EXPECT_FALSE(looks_green(*early)) << "the page drew before its boot had returned";
    EXPECT_TRUE(late.has_value());
}

// A page whose process is killed again and again is loaded again after the
// first two ends; the third within a minute asks the user instead. Retry
// loads it again and the count starts over; Close ends the launcher.
TEST(MainWindowDisplay, PageKilledThreeTimesInAMinuteAsksTheUser) {
    REQUIRE_DISPLAY();
    DisplayRun run;
    run.seams.page_html = design_page("v1");
    std::vector<std::string> asked;
    run.seams.ask_after_crashes = [&](const CrashMessage& m) {
        asked.push_back(m.caption);
        return asked.size() == 1;  // Retry, then Close
    };
    auto boots = [&] { return static_cast<int>(std::ranges::count(run.said(), std::string("booted v1"))); };
    int kills = 0;
    run.step = [&] {
        if (boots() > kills && test::kill_page_processes() > 0) ++kills;
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the page never came back, or the user was never asked";
    EXPECT_EQ(asked, (std::vector<std::string>{settings::translate("en", "pageCrashTitle"), settings::translate("en", "pageCrashTitle")}));
    EXPECT_EQ(kills, 6);
    EXPECT_EQ(boots(), 6);  // the first page, two reloads, the one on Retry, two more
    EXPECT_TRUE(run.has_exit());
}

namespace {

// Report `n` of the autologin panel, through the page channel as JSON:
// whether the host's store is shown (accounts can be added), the editor, its
// error, the cards.
std::string report_autologin(int n) {
    return "(function(){var q=function(s){return document.querySelector(s);};"
           "var err=q('#autologin-editor .al-editor-error');"
           "var cards=[].map.call(document.querySelectorAll('#autologin-accounts .al-account-title'),"
           "function(c){return c.textContent;});"
           "window.ipc.postMessage(JSON.stringify({cmd:'set_update_server',url:JSON.stringify({n:" +
           std::to_string(n) +
           ",ready:!q('#v2-autologin-panel').hidden&&!q('#autologin-add-account').disabled,"
           "editor:!q('#autologin-editor').hidden,error:err&&!err.hidden?err.textContent:'',cards:cards})}));})();";
}

// Types an account into the editor (opening it first when it is closed) and saves it.
std::string type_account(const std::string& login, const std::string& password) {
    return "(function(){var q=function(s){return document.querySelector(s);};"
           "if(q('#autologin-editor').hidden)q('#autologin-add-account').click();"
           "q('#al-login').value='" + login + "';q('#al-password').value='" + password + "';"
           "q('#autologin-editor [data-action=editor-save]').click();})();";
}

// The panel's reports in order, read from the page channel.
std::vector<base::json::Value> autologin_reports(const std::vector<std::string>& said) {
    std::vector<base::json::Value> out;
    for (const std::string& text : said) {
        if (auto report = base::json::parse(text); report && report->is_object() && report->contains("cards")) {
            out.push_back(std::move(*report));
        }
    }
    return out;
}

// One launcher run on the real page and store: opens the panel, waits for the
// host's store, then types each account in turn, each once the page settled
// on the answer to the one before; the reports it settled on.
std::vector<base::json::Value> run_autologin_panel(const std::vector<std::pair<std::string, std::string>>& accounts) {
    DisplayRun run;
    std::size_t typed = 0;
    std::size_t seen = 0;  // reports read
    int asked = 0;         // reports asked for
    int fresh = 0;         // the first report asked for after the last typing
    std::vector<base::json::Value> settled;
    run.step = [&] {
        if (run.ticks_shown == 1) run.window->evaluate_script("document.getElementById('auto-login-btn').click();");
        const auto reports = autologin_reports(run.said());
        for (; seen < reports.size(); ++seen) {
            const base::json::Value& report = reports[seen];
            // Settled: the host's store is shown and no save is left waiting.
            const bool waiting = report["editor"] == true && report["error"] == "";
            if (report["n"] < fresh || report["ready"] != true || waiting || run.exit_asked) continue;
            settled.push_back(report);
            if (typed == accounts.size()) {
                run.ask_exit();
                continue;
            }
            run.window->evaluate_script(type_account(accounts[typed].first, accounts[typed].second));
            ++typed;
            fresh = asked + 1;  // the page runs scripts in order: later reports see the typing
        }
        run.window->evaluate_script(report_autologin(++asked));
    };
    EXPECT_TRUE(run.run());
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << "99: the panel never settled";
    return settled;
}

}  // namespace

TEST(MainWindowDisplay, AutologinShowsOnlyWhatTheHostSaved) {
    REQUIRE_DISPLAY();
    vt::TempDir data;
    vt::ScopedEnv env("ProgramData", (data.path() / "programdata").string());
    env.set("LOCALAPPDATA", (data.path() / "local").string());
    autologin::forget_known_accounts_for_testing();

    const auto first = run_autologin_panel({{"semi;user", "pw-semi"}, {"amy", "pw-amy"}});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]["cards"], base::json::Value::array());
    // Refused: the editor stays with the host's reason, in the window's language, and no card appears.
    EXPECT_EQ(first[1]["error"], "Account #1: the login cannot contain spaces or “;”");
    EXPECT_EQ(first[1]["cards"], base::json::Value::array());
    // The next account is saved alone, and the editor closes.
    EXPECT_EQ(first[2]["editor"], false);
    EXPECT_EQ(first[2]["cards"], base::json::Value::array({"amy"}));
    const auto paths = autologin::resolve_autologin_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(vt::read_file_text(paths->accounts_file), "[Account]\r\naccount0=amy;pw-amy\r\n");

    // After a restart the panel holds the saved account and nothing else.
    autologin::forget_known_accounts_for_testing();
    const auto second = run_autologin_panel({});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["cards"], base::json::Value::array({"amy"}));
}

#endif
