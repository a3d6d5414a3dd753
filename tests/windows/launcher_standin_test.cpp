// The whole launcher under Wine with the stand-in WebView2 runtime as its
// WebView2Loader.dll: start-up takes the stand-in's version 109 on Windows 7,
// the splash runs its task against a local update server and closes, and the
// main window's page, driven by the stand-in's scenario, is booted, sends
// commands to the window and the controller and gets their patches as
// scripts, has its process end and is loaded and booted again, and closes
// the launcher.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/env.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"
#include "windows/standin_log.hpp"

namespace vesnor::standin_launcher_test {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::StandInLog;
using testing::TempDir;
using testsupport::HttpTestServer;

// What the main page does, step by step (the stand-in's scenario.cpp): once
// booted and drawn, it opens the settings, then picks the other edition;
// when the controller's answer has come, its process crashes; booted again,
// it closes the launcher. The splash posts "page_drawn" too: the steps wait
// for the main page's boot first.
constexpr const char* kScenario =
    "script window.LauncherUI.boot( => wait\n"
    "posted page_drawn => report\n"
    "now => post {\"cmd\":\"open_settings\"}\n"
    "script window.LauncherUI.applyPatch({\"settings\":{ => "
    "post {\"cmd\":\"set_active_client\",\"client\":\"classic\"}\n"
    "script {\"modsSnapshot\": => fail render-exited crashed\n"
    "posted page_drawn => report\n"
    "now => post {\"cmd\":\"exit\"}\n";

// An update server whose release answers the probe, with no launcher update.
std::string test_bundle(const HttpTestServer& server) {
    const std::string source = server.url("/release");
    return "updater_version = \"1.0.0\"\n"
           "project_name = \"Stand-in\"\n"
           "site_url = \"\"\n"
           "home_hero_servers_url = \" \"\n"
           "update_server_url = \"" + source + "\"\n"
           "mirrors = []\n"
           "manifest_public_key = \"\"\n"
           "[[update_mirrors]]\n"
           "name = \"Local\"\n"
           "url = \"" + source + "\"\n";
}

// The launcher program in a folder of its own with the stand-in beside it as
// WebView2Loader.dll, and the user's folders of one run.
struct StandInRun {
    TempDir dir;
    fs::path program_dir = dir.path() / "program";
    fs::path program = program_dir / "launcher.exe";
    fs::path work = dir.path() / "work";
    fs::path roaming = dir.path() / "roaming";
    StandInLog log{dir.path() / "standin.log"};

    StandInRun() {
        for (const fs::path& folder : {program_dir, work, roaming, dir.path() / "local"})
            fs::create_directories(folder);
        fs::copy_file(VESNOR_TESTPROG_launcher, program);
        fs::copy_file(testing::standin_loader(), program_dir / "WebView2Loader.dll");
        std::ofstream(dir.path() / "scenario.txt") << kScenario;
        // No shortcut on the prefix's desktop.
        settings::LauncherSettings settings = settings::default_settings(settings::Config{}, "ru_RU");
        settings.create_desktop_shortcut = false;
        EXPECT_TRUE(settings::save_settings_to(settings, settings::settings_path_under(roaming)));
    }

    ChildResult run(const HttpTestServer& server) const {
        const fs::path bundle = dir.path() / "bundle.toml";
        std::ofstream(bundle) << test_bundle(server);
        ChildOptions options{work,
                             {{"APPDATA", roaming.string()},
                              {"LOCALAPPDATA", (dir.path() / "local").string()},
                              {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt},
                              {"VESNOR_STANDIN_LOG", log.file().string()},
                              {"VESNOR_STANDIN_SCENARIO", (dir.path() / "scenario.txt").string()},
                              {"VESNOR_STANDIN_REFUSE", std::nullopt}}};
        options.while_running = end_if_stuck;
        return testing::run_child(program, {"6.1.7601", "--bundle", bundle.string()}, options);
    }

    // A launcher that never ends (a step of the scenario that never came, a
    // message box) is ended, so that the case fails instead of hanging.
    static void end_if_stuck(std::uint64_t pid) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (process == nullptr) return;
        if (WaitForSingleObject(process, 90'000) == WAIT_TIMEOUT) TerminateProcess(process, 99);
        CloseHandle(process);
    }
};

// The name of the view whose page posted `message` ("view2").
std::string view_that_posted(const StandInLog& log, const std::string& message) {
    auto lines = log.matching(" event WebMessageReceived " + message);
    if (lines.empty()) return "";
    return lines.front().substr(0, lines.front().find(' '));
}

// How many objects whose name starts with `kind` were freed.
std::size_t freed(const StandInLog& log, const std::string& kind) {
    std::size_t n = 0;
    for (const std::string& line : log.matching(" freed"))
        if (line.starts_with(kind) && line.ends_with(" freed")) ++n;
    return n;
}

TEST(LauncherWithStandInRuntime, TheMainWindowIsBootedCarriesCommandsSurvivesAPageCrashAndCloses) {
    REQUIRE_STANDIN_DISPLAY();
    HttpTestServer server;
    server.serve("/release/game/interlude/current.json", testsupport::body_reply("{}"));
    StandInRun run;
    ChildResult result = run.run(server);

    ASSERT_TRUE(result.exited()) << result.out << result.err;
    EXPECT_EQ(result.exit_code(), 0) << result.err << "\n" << run.log.text();
    const auto lines = testing::log_lines(testing::lf_line_ends(result.out + result.err));
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("[INFO] WebView2 Runtime: 109.0.1518.140")) << result.out;
    EXPECT_TRUE(has("[INFO] Запуск окна WebView...")) << result.out;
    EXPECT_TRUE(has("[WARN] Процесс страницы WebView завершился (crashed), страница загружается заново"))
        << result.out << result.err;

    // The splash's view was closed and let go of entirely.
    const std::string main = view_that_posted(run.log, "{\"cmd\":\"open_settings\"}");
    ASSERT_FALSE(main.empty()) << run.log.text();
    EXPECT_EQ(run.log.count(" Close"), 1u) << "the splash's controller alone is closed: " << run.log.text();
    for (const std::string kind : {"environment", "controller", "view", "settings"})
        EXPECT_EQ(freed(run.log, kind), 1u) << kind << "\n" << run.log.text();
    EXPECT_EQ(freed(run.log, main), 0u) << "the main window ends with the process";

    // The main page: loaded, booted, drawn and shown; the window's and the
    // controller's answers to its commands; its crash, reload and new boot.
    EXPECT_EQ(run.log.first_missing_in_order({
                  main + " AddScriptToExecuteOnDocumentCreated (function () {",
                  main + " NavigateToString",
                  main + " navigation 1 to about:blank loaded",
                  main + " ExecuteScript window.LauncherUI.boot(",
                  main + " event WebMessageReceived {\"cmd\":\"page_drawn\"}",
                  main + " window shown 1, view visible 1, bounds fit the client area 1",
                  main + " event WebMessageReceived {\"cmd\":\"open_settings\"}",
                  main + " ExecuteScript window.LauncherUI.applyPatch({\"settings\":{",
                  main + " event WebMessageReceived {\"cmd\":\"set_active_client\",\"client\":\"classic\"}",
                  "{\"modsSnapshot\":",
                  main + " event ProcessFailed kind 1 reason 3",
                  main + " NavigateToString",
                  main + " navigation 2 to about:blank loaded",
                  main + " ExecuteScript window.LauncherUI.boot(",
                  main + " event WebMessageReceived {\"cmd\":\"page_drawn\"}",
                  main + " window shown 1, view visible 1, bounds fit the client area 1",
                  main + " event WebMessageReceived {\"cmd\":\"exit\"}",
              }),
              "")
        << run.log.text();
    // Windows 7: the view is opaque, in the window's colour.
    const std::string controller = "controller" + main.substr(std::string("view").size());
    EXPECT_TRUE(run.log.has(controller + " put_DefaultBackgroundColor a255 r25 g30 b40")) << run.log.text();
    EXPECT_FALSE(run.log.has(" unused ")) << "a slot the stand-in does not implement was called:\n" << run.log.text();
    EXPECT_FALSE(run.log.has("post dropped")) << run.log.text();

    // The controller saved the edition the page picked.
    const std::string settings = testing::read_file_text(settings::settings_path_under(run.roaming));
    EXPECT_NE(settings.find("active_client = \"classic\""), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(run.work / "fatal_error.txt"));
}

}  // namespace vesnor::standin_launcher_test
